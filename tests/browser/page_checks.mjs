// What every vantrel page must do in headless Chromium, driven by puppeteer-core and checked by
// axe-core: load from disk with no network request and no console error, show a value under the
// cursor of each chart, zoom on a drag and reset on a double-click, share the cursor between its
// charts, pass axe-core's WCAG 2 A and AA rules (contrast and labels among them) and fit an
// 800 px window. Screenshots at 1400 and 800 px go to ARTIFACTS/<name>-<width>.png.
//
// A page test gives its cases ({"name", "page", "expect"}) and a function checking what is its
// own: run(cases, chromiumPath, artifacts, ownChecks) exits 0 when every check passes, 1 otherwise,
// listing each failure.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

async function checkCharts(page, c, fail) {
  const charts = await page.evaluate(() => (window.vantrelCharts || []).length);
  const e = c.expect || {};
  if (e.charts !== undefined && charts !== e.charts) fail(`${charts} charts, want ${e.charts}`);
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
      fail(`chart ${i} shows no value under the cursor: ${JSON.stringify(shown)}`);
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
      fail(`chart ${i} did not zoom: ${before} -> ${zoomed}`);
    }
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.5, { clickCount: 2 });
    const reset = await page.evaluate((k) => {
      const s = window.vantrelCharts[k].plot.scales.x; return [s.min, s.max];
    }, i);
    if (Math.abs(reset[0] - before[0]) > 1e-9 || Math.abs(reset[1] - before[1]) > 1e-9) {
      fail(`chart ${i} did not reset: ${before} -> ${reset}`);
    }
  }
  // The cursor is shared: hovering one chart moves the others' cursors.
  if (charts > 1) {
    const synced = await page.evaluate(() => window.vantrelCharts.slice(1)
      .some((k) => k.plot.cursor.left != null && k.plot.cursor.left >= 0));
    if (!synced) fail('charts do not share their cursor');
  }
}

async function checkPage(browser, c, artifacts, ownChecks, failures) {
  const fail = (what) => failures.push(`${c.name}: ${what}`);
  const page = await browser.newPage();
  const url = pathToFileURL(c.page).href;
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    if (r.url() !== url && !r.url().startsWith('data:')) fail(`network request ${r.url()}`);
    if (r.url() === url || r.url().startsWith('data:')) r.continue(); else r.abort();
  });
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto(url, { waitUntil: 'load' });

  await ownChecks(page, c, fail);
  await checkCharts(page, c, fail);

  await page.addScriptTag({ content: axeSource });
  const axe = await page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] } });
    return r.violations.map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
  });
  for (const v of axe) fail(`axe ${v}`);

  for (const width of [1400, 800]) {
    await page.setViewport({ width, height: 900 });
    await new Promise((r) => setTimeout(r, 400));
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    if (wide > width) fail(`page is ${wide} px wide in a ${width} px window`);
    await page.screenshot({ path: path.join(artifacts, `${c.name}-${width}.png`), fullPage: true });
  }
  for (const err of errors) fail(`console: ${err}`);
  await page.close();
}

export async function run(cases, chromiumPath, artifacts, ownChecks) {
  fs.mkdirSync(artifacts, { recursive: true });
  const failures = [];
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-pages-'));
  const browser = await puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    userDataDir,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    for (const c of cases) await checkPage(browser, c, artifacts, ownChecks, failures);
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
}
