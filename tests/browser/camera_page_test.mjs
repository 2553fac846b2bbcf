// Drives the camera timeline page in headless chromium over the DevTools protocol (through
// --remote-debugging-pipe, so no WebSocket client is needed); axe-core (npm, tests/browser) checks
// the page against WCAG 2 A and AA when it is installed.
//
//   node camera_page_test.mjs CHROMIUM ROOT SCREENSHOT
//
// Beside SCREENSHOT go camera_page-1400.png and camera_page-800.png, the page at those widths.
// ROOT holds fleet/camera.html (two robots' cameras, see camera_page_test.cpp) and, when the
// recorded sample was there, sample/camera.html with sample/expected.json (each camera's centre
// pixel as decoded from the bag). The pages are served from ROOT over loopback. Exits 0 when
// every check passes, 1 otherwise, listing each failure.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const [chromiumPath, root, screenshotPath] = process.argv.slice(2);
let axeSource = null;
try {
  axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
} catch {
  console.log('axe-core is not installed (npm ci in tests/browser): accessibility not checked');
}
const HOSTILE_NAME =
  '</script><script>window.pwned=1</script><img src=x onerror="window.pwned=2">\'&"';

const failures = [];
function check(what, actual, expected) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) failures.push(`${what}: got ${a}, want ${e}`);
}

// ---- static file server that records what it was asked -------------------------------------
const requests = [];
const server = http.createServer((req, res) => {
  const urlPath = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
  requests.push(`${req.method} ${urlPath}`);
  const file = path.join(root, urlPath);
  fs.stat(file, (err, st) => {
    if (err || !st.isFile() || !file.startsWith(root)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const type = file.endsWith('.html') ? 'text/html; charset=utf-8' : 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': st.size });
    if (req.method === 'HEAD') {
      res.end();
    } else {
      fs.createReadStream(file).pipe(res);
    }
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

// ---- the browser and a minimal protocol client -----------------------------------------------
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-chromium-'));
const browser = spawn(
  chromiumPath,
  [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${userDataDir}`, '--remote-debugging-pipe', '--window-size=1280,1100',
    'about:blank',
  ],
  { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] },
);
let browserErr = '';
browser.stderr.on('data', (d) => { browserErr += d; });

const watchdog = setTimeout(() => {
  console.error('timed out; chromium said:\n' + browserErr.slice(-2000));
  finish(1);
}, 90_000);

let nextId = 1;
const pending = new Map();
const listeners = new Set();
let partial = [];
browser.stdio[4].on('data', (chunk) => {
  let start = 0;
  for (let end = chunk.indexOf(0); end !== -1; end = chunk.indexOf(0, start)) {
    partial.push(chunk.subarray(start, end));
    const msg = JSON.parse(Buffer.concat(partial).toString('utf8'));
    partial = [];
    start = end + 1;
    if (msg.id !== undefined) {
      const p = pending.get(msg.id);
      pending.delete(msg.id);
      if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
      else p.resolve(msg.result);
    } else {
      for (const l of listeners) l(msg);
    }
  }
  partial.push(chunk.subarray(start));
});

function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  const msg = { id, method, params };
  if (sessionId) msg.sessionId = sessionId;
  browser.stdio[3].write(JSON.stringify(msg) + '\0');
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject, method }));
}

function waitForEvent(method, sessionId) {
  return new Promise((resolve) => {
    const l = (msg) => {
      if (msg.method === method && msg.sessionId === sessionId) {
        listeners.delete(l);
        resolve(msg.params);
      }
    };
    listeners.add(l);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Records every playback wait the page asks for and every key event after the page saw it.
const INSTRUMENT = `
  window.__timeouts = [];
  const realSetTimeout = window.setTimeout.bind(window);
  window.setTimeout = (fn, ms, ...rest) => { window.__timeouts.push(ms); return realSetTimeout(fn, ms, ...rest); };
  window.__keys = [];
  window.addEventListener('keydown', (e) => window.__keys.push([e.code, e.defaultPrevented]));
`;

async function openPage(folder) {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Page.enable', {}, sessionId);
  await send('Runtime.enable', {}, sessionId);
  await send('Network.enable', {}, sessionId);
  // What the page logs as an error or throws, and every request it makes.
  const errors = [];
  const pageRequests = [];
  listeners.add((msg) => {
    if (msg.sessionId !== sessionId) return;
    if (msg.method === 'Runtime.consoleAPICalled' && msg.params.type === 'error') {
      errors.push(msg.params.args.map((a) => a.value ?? a.description).join(' '));
    } else if (msg.method === 'Runtime.exceptionThrown') {
      errors.push(msg.params.exceptionDetails.exception?.description ?? msg.params.exceptionDetails.text);
    } else if (msg.method === 'Network.requestWillBeSent') {
      pageRequests.push(msg.params.request.url);
    }
  });
  await send('Page.addScriptToEvaluateOnNewDocument', { source: INSTRUMENT }, sessionId);
  const loaded = waitForEvent('Page.loadEventFired', sessionId);
  await send('Page.navigate', { url: `${base}/${folder}/camera.html` }, sessionId);
  await loaded;

  const page = {
    sessionId,
    errors,
    pageRequests,
    async eval(expression) {
      const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
      if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description}`);
      return r.result.value;
    },
    async until(expression, what) {
      for (let i = 0; i < 300; i++) {
        if (await page.eval(expression)) return true;
        await sleep(20);
      }
      failures.push(`${folder}: never true: ${what}`);
      return false;
    },
    async click(id) {
      const [x, y] = await page.eval(
        `(() => { const e = document.getElementById(${JSON.stringify(id)}); e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
      for (const type of ['mousePressed', 'mouseReleased']) {
        await send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 }, sessionId);
      }
    },
    async key(code) {
      const keys = {
        Space: [' ', 32], ArrowRight: ['ArrowRight', 39], ArrowLeft: ['ArrowLeft', 37],
        Home: ['Home', 36], End: ['End', 35], KeyA: ['a', 65],
      };
      const [key, vk] = keys[code] ?? [code.slice(-1), code.charCodeAt(code.length - 1)];
      await page.eval('document.activeElement && document.activeElement.blur()');
      await send('Input.dispatchKeyEvent', { type: 'rawKeyDown', code, key, windowsVirtualKeyCode: vk }, sessionId);
      await send('Input.dispatchKeyEvent', { type: 'keyUp', code, key, windowsVirtualKeyCode: vk }, sessionId);
    },
    async camera(topic) {
      await page.eval(`cameraSelect.value = ${JSON.stringify(topic)}; cameraSelect.dispatchEvent(new Event('change'))`);
    },
    state() {
      return page.eval(`({
        current: document.getElementById('currentFrame').textContent,
        counter: document.getElementById('frameCounter').textContent,
        slider: document.getElementById('frameSlider').value,
        timestamp: document.getElementById('frameTimestamp').textContent,
        topic: document.getElementById('frameTopic').textContent,
        size: document.getElementById('displaySize').textContent,
        encoding: document.getElementById('encodingDisplay').textContent,
        placeholder: frameImage.hidden ? [...document.querySelectorAll('#framePlaceholder p')].map((p) => p.textContent) : null,
        play: document.getElementById('playBtn').textContent,
      })`);
    },
    // The shown frame's centre colour, once the image has decoded; null when no image is shown.
    async centre() {
      if (!(await page.until('frameImage.hidden || frameImage.complete', 'the frame image decodes'))) return null;
      return page.eval(`(() => {
        if (frameImage.hidden || !frameImage.naturalWidth) return null;
        const c = document.createElement('canvas');
        c.width = frameImage.naturalWidth;
        c.height = frameImage.naturalHeight;
        const ctx = c.getContext('2d');
        ctx.drawImage(frameImage, 0, 0);
        // The mean of the 5×5 pixels around the centre, as the test computes it from the source.
        const x0 = Math.max((c.width >> 1) - 2, 0), y0 = Math.max((c.height >> 1) - 2, 0);
        const w = Math.min(5, c.width - x0), h = Math.min(5, c.height - y0);
        const d = ctx.getImageData(x0, y0, w, h).data;
        const sum = [0, 0, 0];
        for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k];
        return sum.map((v) => Math.round(v / (w * h)));
      })()`);
    },
  };
  return page;
}

// JPEG keeps a flat colour within a few levels.
function checkColour(what, got, want, tolerance = 6) {
  if (!got || got.some((v, i) => Math.abs(v - want[i]) > tolerance)) {
    failures.push(`${what}: centre pixel ${JSON.stringify(got)}, want ${JSON.stringify(want)} ±${tolerance}`);
  }
}

const RAW = '/robot_a/camera/image_raw';
const JPEG = '/robot_b/camera/image/compressed';
const T = '2023-11-14T22:13:20';

function rawFrame(n, extra = {}) {
  return {
    current: String(n), counter: `${n} / 10`, slider: String(n - 1),
    timestamp: `${T}${n === 1 ? '' : `.${n - 1}00`}+00:00 (+${(0.05 + (n - 1) * 0.1).toFixed(3)} s)`,
    topic: `robot_a · ${RAW}`, size: '32×24px', encoding: 'bgr8', placeholder: null, play: '▶ Play', ...extra,
  };
}

async function checkFleet() {
  const page = await openPage('fleet');
  const p = 'fleet: ';
  check(p + 'title', await page.eval('document.title'), 'Camera Timeline - ' + HOSTILE_NAME);
  check(p + 'manifest name', await page.eval('manifest.mission_name'), HOSTILE_NAME);
  check(p + 'script elements', await page.eval('document.scripts.length'), 1);
  check(p + 'shown line', await page.eval(`document.getElementById('shownLine').textContent`), 'showing all 20 frames');
  check(p + 'cameras by robot', await page.eval(
    `[...cameraSelect.querySelectorAll('optgroup')].map((g) => [g.label, [...g.children].map((o) => o.value)])`),
    [['robot_a', [RAW]], ['robot_b', [JPEG]]]);
  const text = (selector) => page.eval(
    `[...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent.replace(/\\s+/g, ' ').trim())`);
  check(p + 'buttons', await text('.controls button'), ['← Previous', '▶ Play', 'Next →', 'First', 'Last']);
  check(p + 'no setup notice', await page.eval(`document.querySelectorAll('.warning').length`), 0);

  check(p + 'first frame', await page.state(), rawFrame(1));
  checkColour(p + 'first frame pixels', await page.centre(), [10, 100, 200]);
  await page.click('nextBtn');
  check(p + 'after Next', await page.state(), rawFrame(2));
  checkColour(p + 'second frame pixels', await page.centre(), [11, 100, 200]);
  for (const [code, want] of [['End', 10], ['ArrowRight', 10], ['ArrowLeft', 9], ['KeyA', 9], ['Home', 1], ['ArrowLeft', 1]]) {
    await page.key(code);
    check(`${p}after key ${code}`, await page.state(), rawFrame(want));
  }
  await page.eval(`frameSlider.value = '6'; frameSlider.dispatchEvent(new Event('input'))`);
  check(p + 'after moving the slider', await page.state(), rawFrame(7));
  check(p + 'strip', await page.eval(`[thumbStrip.children.length, [...thumbStrip.children].findIndex((t) => t.classList.contains('current'))]`), [10, 6]);

  // Playback follows the frame times: 100 ms apart, at speed 2 every wait is 50 ms.
  await page.key('Home');
  await page.eval(`speedSelect.value = '2'; speedSelect.dispatchEvent(new Event('change'))`);
  await page.eval('window.__timeouts = []');
  await page.key('Space');
  check(p + 'Space suppressed', (await page.eval('window.__keys')).find((k) => k[0] === 'Space'), ['Space', true]);
  await page.until(`document.getElementById('playBtn').textContent === '▶ Play'`, 'play pauses at the last frame');
  check(p + 'waits', [...new Set((await page.eval('window.__timeouts')).map((ms) => ms.toFixed(1)))], ['50.0']);
  check(p + 'after Play', await page.state(), rawFrame(10));

  // The other camera: the truncated frame shows its reason, the rest still plays.
  await page.camera(JPEG);
  check(p + 'jpeg camera', (await page.state()).topic, `robot_b · ${JPEG}`);
  checkColour(p + 'jpeg frame pixels', await page.centre(), [50, 50, 50]);
  await page.eval(`frameSlider.value = '3'; frameSlider.dispatchEvent(new Event('input'))`);
  check(p + 'placeholder', (await page.state()).placeholder, ['Frame 4 cannot be shown', 'JPEG data is truncated or damaged']);
  check(p + 'broken thumbnail', await page.eval(`thumbStrip.children[3].classList.contains('broken')`), true);
  const shot = await send('Page.captureScreenshot', { format: 'png' }, page.sessionId);
  fs.writeFileSync(screenshotPath, Buffer.from(shot.data, 'base64'));
  await page.click('nextBtn');
  check(p + 'after the broken frame', (await page.state()).counter, '5 / 10');
  checkColour(p + 'next jpeg pixels', await page.centre(), [54, 54, 54]);
  check(p + 'nothing ran', await page.eval('typeof window.pwned'), 'undefined');

  // Keys 1–9 set the speed to a tenth of the digit, and the selector shows the speed in use.
  for (let d = 1; d <= 9; d++) {
    await page.key(`Digit${d}`);
    const shown = await page.eval(`[speedSelect.value, speedSelect.options[speedSelect.selectedIndex].textContent]`);
    if (parseFloat(shown[0]) !== d / 10 || parseFloat(shown[1]) !== d / 10 || !shown[1].endsWith('x')) {
      failures.push(`${p}speed selector after key ${d} shows ${JSON.stringify(shown)}, want ${d / 10}x`);
    }
  }
  await checkPageWide(page, p, 'camera_page');
}

// What every page must do: no console error, no request beyond the page (data: URLs are its own
// frames), axe-core clean, and no horizontal scrolling from 800 px up; screenshots at 1400 and
// 800 px beside SCREENSHOT.
async function checkPageWide(page, p, shotName) {
  // The browser asks for a favicon of its own accord; the page asks for nothing.
  const own = page.pageRequests.filter((u) => !u.startsWith('data:') && !u.endsWith('/camera.html') &&
    !u.endsWith('/favicon.ico'));
  check(p + 'requests beyond the page', own, []);
  check(p + 'console errors', page.errors, []);
  if (axeSource !== null) {
    await page.eval(axeSource + '; true');
    const violations = await page.eval(`axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] } })
      .then((r) => r.violations.map((v) => v.id + ': ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')))`);
    for (const v of violations) failures.push(`${p}axe ${v}`);
  }
  for (const width of [1400, 800]) {
    await send('Emulation.setDeviceMetricsOverride', { width, height: 900, deviceScaleFactor: 1, mobile: false }, page.sessionId);
    await sleep(300);
    const wide = await page.eval('document.documentElement.scrollWidth');
    if (wide > width) failures.push(`${p}page is ${wide} px wide in a ${width} px window`);
    const shot = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true }, page.sessionId);
    fs.writeFileSync(path.join(path.dirname(screenshotPath), `${shotName}-${width}.png`), Buffer.from(shot.data, 'base64'));
  }
}

// A page whose cameras have no frame to show (see write_undecodable_bag): each camera still has
// its timeline, and the viewer says once why none of its frames can be shown.
async function checkOdd() {
  if (!fs.existsSync(path.join(root, 'odd', 'camera.html'))) return;
  const page = await openPage('odd');
  const p = 'odd: ';
  await page.camera('/dvs/camera/events');
  const state = await page.state();
  check(p + 'event camera counter', state.counter, '1 / 5');
  check(p + 'event camera placeholder', state.placeholder,
    ['No frame of this camera can be shown', "dvs_msgs/EventArray messages are an event camera's events, not images"]);
  check(p + 'measured rate', await page.eval(`document.getElementById('frameRate').textContent`), '5 /s');
  await page.key('End');
  check(p + 'timeline end', (await page.state()).counter, '5 / 5');
  await checkPageWide(page, p, 'camera_page_no_image');
}

async function checkSample() {
  const expectedPath = path.join(root, 'sample', 'expected.json');
  if (!fs.existsSync(expectedPath)) return;
  const expected = JSON.parse(fs.readFileSync(expectedPath, 'utf8'));
  const page = await openPage('sample');
  check('sample: cameras', await page.eval(`[...cameraSelect.options].map((o) => o.value)`), Object.keys(expected));
  for (const [topic, colour] of Object.entries(expected)) {
    await page.camera(topic);
    checkColour(`sample ${topic}`, await page.centre(), colour, topic.endsWith('compressed') ? 3 : 12);
  }
}

let exitCode = 0;
try {
  await send('Target.setDiscoverTargets', { discover: false });
  await checkFleet();
  await checkOdd();
  await checkSample();
} catch (e) {
  failures.push(`error: ${e.stack ?? e}`);
}
if (failures.length > 0) {
  console.error(failures.join('\n'));
  exitCode = 1;
} else {
  console.log('camera page: all checks passed');
}
await finish(exitCode);

async function finish(code) {
  clearTimeout(watchdog);
  if (browser.exitCode === null && browser.signalCode === null) {
    const exited = new Promise((resolve) => browser.once('exit', resolve));
    browser.kill('SIGKILL');
    await exited;
  }
  server.closeAllConnections?.();
  server.close();
  try {
    fs.rmSync(userDataDir, { recursive: true, force: true, maxRetries: 5 });
  } catch (e) {
    console.error(`could not remove ${userDataDir}: ${e.message}`);
  }
  process.exit(code);
}
