// Drives vantrel's pages in headless Chromium with puppeteer-core and checks them with axe-core.
//
//   node gap_page_test.mjs CHROMIUM CASES.json ARTIFACTS
//
// CASES.json is a list of {"name", "page", "expect": {...}}: each page is opened from disk, must
// make no network request and log no console error, must show its verdict, pass axe-core's WCAG
// AA rules, and every chart must show a value under the cursor, zoom on a drag and reset on a
// double-click. `expect` may ask for "verdict" (text inside .verdict), "longestStall" (seconds the
// stall chart's axis must reach), "reversalMarked" (the reversal chart marks a step back) and
// "xSpanAtMost" (the widest any chart's x axis may span, in its own units).
// Screenshots at 1400 and 800 px go to ARTIFACTS/<name>-<width>.png. Exits 0 when every check
// passes, 1 otherwise, listing each failure.

import fs from 'node:fs';
import { run } from './page_checks.mjs';

const [chromiumPath, casesPath, artifacts] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));

// What a gap report page must show beyond what every page does.
async function gapChecks(page, c, fail) {
  const e = c.expect || {};
  const verdict = await page.$eval('.verdict', (v) => v.textContent).catch(() => null);
  if (verdict === null) fail('no verdict on the page');
  else if (e.verdict && !verdict.includes(e.verdict)) fail(`verdict "${verdict}" lacks "${e.verdict}"`);
  if (e.longestStall !== undefined) {
    const top = await page.evaluate(() => {
      const k = window.vantrelCharts.find((x) => x.chart.title === 'Time between command messages');
      return k ? k.plot.scales.y.max : null;
    });
    if (top === null) fail('no stall chart');
    else if (!(top >= e.longestStall)) fail(`stall axis ends at ${top}, below the ${e.longestStall} s stall`);
  }
  if (e.xSpanAtMost !== undefined) {
    const spans = await page.evaluate(() => window.vantrelCharts.map((k) => k.plot.scales.x.max - k.plot.scales.x.min));
    spans.forEach((span, i) => {
      if (!(span > 0 && span <= e.xSpanAtMost)) fail(`chart ${i + 1}'s x axis spans ${span}, not within (0, ${e.xSpanAtMost}]`);
    });
  }
  if (e.reversalMarked) {
    const marked = await page.evaluate(() => {
      const k = window.vantrelCharts.find((x) => x.chart.title === 'Message time stamps in recording order');
      if (!k) return 'no reversal chart';
      const xs = k.chart.series[0].x, ys = k.chart.series[0].y;
      const m = k.chart.marks[0];
      if (!m) return 'no mark';
      const i = xs.indexOf(m.x);
      return i > 0 && ys[i] < ys[i - 1] ? 'ok' : `mark at ${m.x} is not a step back`;
    });
    if (marked !== 'ok') fail(marked);
  }
}

await run(cases, chromiumPath, artifacts, gapChecks);
