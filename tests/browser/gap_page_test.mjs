// Drives vantrel's pages in headless Chromium with puppeteer-core and checks them with axe-core.
//
//   node gap_page_test.mjs CHROMIUM CASES.json ARTIFACTS
//
// CASES.json is a list of {"name", "page", "expect": {...}}: each page is opened from disk, must
// make no network request and log no console error, must show its verdict, pass axe-core's WCAG
// AA rules, and every chart must show a value under the cursor, zoom on a drag and reset on a
// double-click. `expect` may ask for "verdict" (text inside .verdict), "longestStall" (seconds the
// stall chart's axis must reach) and "reversalMarked" (the reversal chart marks a step back).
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

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-pages-'));
const browser = await puppeteer.launch({
  executablePath: chromiumPath,
  headless: true,
  userDataDir,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
});

async function checkPage(c) {
  const page = await browser.newPage();
  const url = pathToFileURL(c.page).href;
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    if (r.url() !== url && !r.url().startsWith('data:')) fail(c.name, `network request ${r.url()}`);
    if (r.url() === url || r.url().startsWith('data:')) r.continue(); else r.abort();
  });
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto(url, { waitUntil: 'load' });
  const e = c.expect || {};

  const verdict = await page.$eval('.verdict', (v) => v.textContent).catch(() => null);
  if (verdict === null) fail(c.name, 'no verdict on the page');
  else if (e.verdict && !verdict.includes(e.verdict)) fail(c.name, `verdict "${verdict}" lacks "${e.verdict}"`);

  // Charts: a value under the cursor, drag to zoom, double-click to reset.
  const charts = await page.evaluate(() => (window.vantrelCharts || []).length);
  if (e.charts !== undefined && charts !== e.charts) fail(c.name, `${charts} charts, want ${e.charts}`);
  for (let i = 0; i < charts; ++i) {
    const over = (await page.$$('.uplot .u-over'))[i];
    await over.scrollIntoView();
    const box = await over.boundingBox();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    const shown = await page.evaluate((k) => {
      const vals = [...window.vantrelCharts[k].el.querySelectorAll('.u-legend .u-value')].map((v) => v.textContent);
      return vals;
    }, i);
    if (!shown.some((v, k) => k > 0 && v && v !== '–' && v !== '--')) {
      fail(c.name, `chart ${i} shows no value under the cursor: ${JSON.stringify(shown)}`);
    }
    const before = await page.evaluate((k) => {
      const s = window.vantrelCharts[k].plot.scales.x; return [s.min, s.max];
    }, i);
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.45, box.y + box.height * 0.5, { steps: 5 });
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.5, { steps: 5 });
    await page.mouse.up();
    const zoomed = await page.evaluate((k) => {
      const s = window.vantrelCharts[k].plot.scales.x; return [s.min, s.max];
    }, i);
    if (!(zoomed[1] - zoomed[0] < (before[1] - before[0]) * 0.8)) {
      fail(c.name, `chart ${i} did not zoom: ${before} -> ${zoomed}`);
    }
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.5, { clickCount: 2 });
    const reset = await page.evaluate((k) => {
      const s = window.vantrelCharts[k].plot.scales.x; return [s.min, s.max];
    }, i);
    if (Math.abs(reset[0] - before[0]) > 1e-9 || Math.abs(reset[1] - before[1]) > 1e-9) {
      fail(c.name, `chart ${i} did not reset: ${before} -> ${reset}`);
    }
  }
  // The cursor is shared: hovering one chart moves the others' cursors.
  if (charts > 1) {
    const synced = await page.evaluate(() => window.vantrelCharts.slice(1)
      .some((c) => c.plot.cursor.left != null && c.plot.cursor.left >= 0));
    if (!synced) fail(c.name, 'charts do not share their cursor');
  }
  if (e.longestStall !== undefined) {
    const top = await page.evaluate(() => {
      const c = window.vantrelCharts.find((k) => k.spec.title === 'Time between command messages');
      return c ? c.plot.scales.y.max : null;
    });
    if (top === null) fail(c.name, 'no stall chart');
    else if (!(top >= e.longestStall)) fail(c.name, `stall axis ends at ${top}, below the ${e.longestStall} s stall`);
  }
  if (e.reversalMarked) {
    const marked = await page.evaluate(() => {
      const c = window.vantrelCharts.find((k) => k.spec.title === 'Message time stamps in recording order');
      if (!c) return 'no reversal chart';
      const xs = c.spec.series[0].x, ys = c.spec.series[0].y;
      const m = c.spec.marks[0];
      if (!m) return 'no mark';
      const i = xs.indexOf(m.x);
      return i > 0 && ys[i] < ys[i - 1] ? 'ok' : `mark at ${m.x} is not a step back`;
    });
    if (marked !== 'ok') fail(c.name, marked);
  }

  // Accessibility: WCAG 2 A and AA rules, contrast and labels among them.
  await page.addScriptTag({ content: axeSource });
  const axe = await page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] } });
    return r.violations.map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
  });
  for (const v of axe) fail(c.name, `axe ${v}`);

  for (const width of [1400, 800]) {
    await page.setViewport({ width, height: 900 });
    await new Promise((r) => setTimeout(r, 400));
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    if (wide > width) fail(c.name, `page is ${wide} px wide in a ${width} px window`);
    await page.screenshot({ path: path.join(artifacts, `${c.name}-${width}.png`), fullPage: true });
  }
  for (const err of errors) fail(c.name, `console: ${err}`);
  await page.close();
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
