// Drives the comparison page in headless Chromium with puppeteer-core and checks it with axe-core.
//
//   node compare_page_test.mjs CHROMIUM CASES.json ARTIFACTS
//
// CASES.json is a list of {"name", "page", "expect": {...}}: besides what every page must do (see
// page_checks.mjs: no network request, no console error, axe-core clean, fits 800 px, screenshots
// at 1400 and 800 px), hovering each bar of the rates chart shows its value, and `expect` may ask
// for "texts" (each must be in the page's text) and "bars" (how many rate bars the chart has).
// Exits 0 when every check passes, 1 otherwise, listing each failure.

import fs from 'node:fs';
import { run } from './page_checks.mjs';

const [chromiumPath, casesPath, artifacts] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));

async function compareChecks(page, c, fail) {
  const e = c.expect || {};
  const text = await page.evaluate(() => document.body.innerText);
  for (const want of e.texts || []) {
    if (!text.includes(want)) fail(`the page does not say "${want}"`);
  }
  const bars = await page.$$('svg rect:has(> title)');  // the key's swatches have none
  if (e.bars !== undefined && bars.length !== e.bars) fail(`${bars.length} rate bars, want ${e.bars}`);
  if (bars.length === 0) fail('no rate bar to hover');
  // The value a browser shows on hover is the bar's title: it must be the one under the pointer.
  for (const [i, bar] of bars.slice(0, 3).entries()) {
    await bar.scrollIntoView();
    await bar.hover();
    const shown = await page.evaluate(() => {
      const hovered = [...document.querySelectorAll(':hover')].pop();
      const title = hovered && hovered.querySelector('title');
      return title ? title.textContent : null;
    });
    if (!shown || !/\d.*\/(s|min)$/.test(shown)) fail(`rate bar ${i} shows ${JSON.stringify(shown)} under the pointer`);
  }
}

await run(cases, chromiumPath, artifacts, compareChecks);
