// Drives `vantrel view` pages in headless Chromium with puppeteer-core and checks them with
// axe-core.
//
//   node view_page_test.mjs CHROMIUM CASES.json ARTIFACTS
//
// CASES.json is a list of {"name", "page", "expect": {...}}. Each page is opened from disk and
// must make no network request, log no console error and pass axe-core's WCAG AA rules. Then:
// clicking each finding's marker moves the cursor to its time, every plot's cursor line and every
// camera panel (the last frame at or before the cursor) follow; `#t=T` opens at T; a typed
// "m:ss.s" and an RFC 3339 time move the cursor; Home/End/f keys; play advances at the recorded
// pace on a clock the test drives (window.__viewClock). `expect` may ask for "findings" (at least
// one), "cameras", "minLanes", "plotTitles" (substrings some plot title must hold) and "hashAt"
// (the T to open at). What the message panels showed at each cursor position is written to
// ARTIFACTS/<name>-messages.json for the caller to check against `vantrel cat --decode`.
// Screenshots at 1400 and 800 px go to ARTIFACTS/<name>-<width>.png. Exits 0 when every check
// passes, 1 otherwise, listing each failure.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const [chromiumPath, casesPath, artifacts] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
fs.mkdirSync(artifacts, { recursive: true });

const failures = [];
function fail(name, what) { failures.push(`${name}: ${what}`); }

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-view-'));
const browser = await puppeteer.launch({
  executablePath: chromiumPath,
  headless: true,
  userDataDir,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
});

async function open(c, hash, errors) {
  const page = await browser.newPage();
  const url = pathToFileURL(c.page).href;
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    const local = r.url().split('#')[0] === url || r.url().startsWith('data:');
    if (!local) fail(c.name, `network request ${r.url()}`);
    if (local) r.continue(); else r.abort();
  });
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto(url + (hash || ''), { waitUntil: 'load' });
  return page;
}

// Where every panel stands: the cursor, each plot's cursor line, each camera's frame and whether
// it is the right one, each message panel's topic, time and fields.
async function panels(page) {
  return page.evaluate(() => {
    const v = window.__view;
    const t = v.time();
    const cameras = [...document.querySelectorAll('.view-camera')].map((fig) => {
      const c = Number(fig.dataset.camera);
      const mine = v.frames.filter((f) => f.c === c);
      const want = mine.filter((f) => f.t <= t + 1e-9).pop();
      return { shown: fig.dataset.time === '' ? null : Number(fig.dataset.time), want: want ? want.t : null };
    });
    const spans = (window.vantrelCharts || []).map(({ plot }) => {
      const s = plot.scales.x; return (s.max - s.min) / Math.max(1, plot.over.clientWidth);
    });
    const messages = [...document.querySelectorAll('.view-message')].map((m) => ({
      topic: m.dataset.topic,
      t: m.dataset.time === undefined ? null : Number(m.dataset.time),
      data: m.querySelector('.view-fields') ? JSON.parse(m.querySelector('.view-fields').textContent) : null,
      cut: !!m.querySelector('.view-note'),
    }));
    return { t, plots: v.plotCursorTimes(), spans, cameras, messages };
  });
}

function checkPanels(c, where, p, want) {
  if (Math.abs(p.t - want) > 1e-6) fail(c.name, `${where}: cursor at ${p.t}, want ${want}`);
  p.plots.forEach((x, i) => {
    if (x === null) fail(c.name, `${where}: plot ${i} shows no cursor`);
    else if (Math.abs(x - p.t) > 2 * p.spans[i] + 1e-6) fail(c.name, `${where}: plot ${i} cursor at ${x}, not ${p.t}`);
  });
  p.cameras.forEach((cam, i) => {
    if (cam.shown !== cam.want) fail(c.name, `${where}: camera ${i} shows the frame at ${cam.shown}, want ${cam.want}`);
    if (cam.shown !== null && cam.shown > p.t + 1e-9) fail(c.name, `${where}: camera ${i} frame after the cursor`);
  });
  for (const m of p.messages) {
    if (m.t !== null && m.t > p.t + 1e-9) fail(c.name, `${where}: ${m.topic} message after the cursor`);
  }
}

async function checkPage(c) {
  const errors = [];
  const e = c.expect || {};
  const page = await open(c, '', errors);
  const facts = await page.evaluate(() => ({
    findings: window.__view.data.findings.map((f) => f.t),
    lanes: window.__view.data.lanes.length,
    cameras: window.__view.data.cameras.length,
    start: window.__view.data.start,
    end: window.__view.data.end,
    clock: window.__view.data.clock_start_ms,
    plotTitles: [...document.querySelectorAll('.view-plot .chart-title')].map((t) => t.textContent),
    drawn: (window.vantrelCharts || []).length,
  }));
  if (e.findings && facts.findings.length === 0) fail(c.name, 'no findings on the page');
  if (e.cameras !== undefined && facts.cameras !== e.cameras) fail(c.name, `${facts.cameras} cameras, want ${e.cameras}`);
  if (e.minLanes && facts.lanes < e.minLanes) fail(c.name, `${facts.lanes} lanes, want at least ${e.minLanes}`);
  for (const want of e.plotTitles || []) {
    if (!facts.plotTitles.some((t) => t.includes(want))) fail(c.name, `no plot titled like "${want}": ${facts.plotTitles}`);
  }
  if (facts.drawn === 0) fail(c.name, 'no plot drawn');
  const seen = [];

  // Each finding's marker moves the cursor and every panel with it.
  for (let i = 0; i < facts.findings.length; ++i) {
    const marker = await page.$(`.view-marker[data-finding="${i}"]`);
    if (!marker) { fail(c.name, `finding ${i} has no marker`); continue; }
    // Markers of findings moments apart overlap, so the click goes to this marker itself.
    await marker.evaluate((m) => { m.scrollIntoView({ block: 'center' }); m.click(); });
    await new Promise((r) => setTimeout(r, 50));
    const want = Math.min(facts.end, Math.max(facts.start, facts.findings[i]));
    const p = await panels(page);
    checkPanels(c, `finding ${i}`, p, want);
    seen.push(...p.messages.filter((m) => m.t !== null && !m.cut).map((m) => ({ topic: m.topic, t: m.t, data: m.data })));
    const hash = await page.evaluate(() => location.hash);
    if (!hash.startsWith('#t=')) fail(c.name, `finding ${i}: the fragment is "${hash}"`);
  }

  // Typed times: seconds as m:ss.s, and an RFC 3339 time.
  const typed = async (text) => {
    await page.$eval('#view-time', (el, v) => { el.value = v; }, text);
    await page.$eval('#view-goto', (f) => f.requestSubmit());
    return page.evaluate(() => window.__view.time());
  };
  const mid = Math.round((facts.start + facts.end) / 2 * 10) / 10;
  const mmss = `${Math.floor(mid / 60)}:${(mid % 60).toFixed(1).padStart(4, '0')}`;
  let t = await typed(mmss);
  if (Math.abs(t - mid) > 1e-6) fail(c.name, `typed ${mmss} gave ${t}, want ${mid}`);
  const rfc = new Date(facts.clock + mid * 1000 + 500).toISOString();
  t = await typed(rfc);
  if (Math.abs(t - (mid + 0.5)) > 1e-3) fail(c.name, `typed ${rfc} gave ${t}, want ${mid + 0.5}`);
  checkPanels(c, 'typed time', await panels(page), t);

  // Keys.
  await page.focus('body');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('End');
  if (Math.abs(await page.evaluate(() => window.__view.time()) - facts.end) > 1e-6) fail(c.name, 'End does not go to the end');
  await page.keyboard.press('Home');
  if (Math.abs(await page.evaluate(() => window.__view.time()) - facts.start) > 1e-6) fail(c.name, 'Home does not go to the start');
  if (facts.findings.length) {
    await page.keyboard.press('f');
    const first = Math.min(...facts.findings.filter((x) => x > facts.start + 1e-9));
    const now = await page.evaluate(() => window.__view.time());
    if (Number.isFinite(first) && Math.abs(now - first) > 1e-6) fail(c.name, `f went to ${now}, want ${first}`);
  }
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowLeft');

  // Play at the recorded pace, on a clock the test drives: 3 s of its time, 3 s of the mission.
  const played = await page.evaluate(() => {
    let now = 1000;
    window.__viewClock = () => now;
    window.__view.setTime(window.__view.data.start);
    const from = window.__view.time();
    document.getElementById('view-play').click();
    now += 3000;
    window.__view.tick();
    const moved = window.__view.time() - from;
    document.getElementById('view-play').click();
    return moved;
  });
  const room = facts.end - facts.start;
  if (room >= 3 && Math.abs(played - 3) > 0.3) fail(c.name, `3 s of play moved the cursor ${played} s`);

  // Accessibility: WCAG 2 A and AA rules, contrast and labels among them.
  await page.addScriptTag({ content: axeSource });
  const axe = await page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] } });
    return r.violations.map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
  });
  for (const v of axe) fail(c.name, `axe ${v}`);

  for (const width of [1400, 800]) {
    await page.setViewport({ width, height: 900 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await new Promise((r) => setTimeout(r, 400));
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    if (wide > width) fail(c.name, `page is ${wide} px wide in a ${width} px window`);
    await page.screenshot({ path: path.join(artifacts, `${c.name}-${width}.png`), fullPage: false });
  }
  await page.close();

  // A link with #t=T opens at T.
  if (e.hashAt !== undefined) {
    const linked = await open(c, `#t=${e.hashAt}`, errors);
    const p = await panels(linked);
    checkPanels(c, `#t=${e.hashAt}`, p, e.hashAt);
    seen.push(...p.messages.filter((m) => m.t !== null && !m.cut).map((m) => ({ topic: m.topic, t: m.t, data: m.data })));
    await linked.close();
  }
  fs.writeFileSync(path.join(artifacts, `${c.name}-messages.json`), JSON.stringify(seen));
  for (const err of errors) fail(c.name, `console: ${err}`);
}

try {
  for (const c of cases) await checkPage(c);
} catch (e) {
  failures.push(`the run stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
if (failures.length) {
  console.log(failures.join('\n'));
  process.exit(1);
}
console.log(`${cases.length} pages passed`);
