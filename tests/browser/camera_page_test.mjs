// Drives the camera timeline page in headless chromium over the DevTools protocol (through
// --remote-debugging-pipe, so no WebSocket client and no npm package is needed).
//
//   node camera_page_test.mjs CHROMIUM ROOT SCREENSHOT
//
// ROOT holds with/camera.html (a mission.db3 beside it), without/camera.html (no mission file)
// and single/camera.html (one frame, a test.bag beside it); the pages are served from ROOT over
// loopback. Exits 0 when every check passes, 1 otherwise, listing each failure.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const [chromiumPath, root, screenshotPath] = process.argv.slice(2);
const HOSTILE_NAME =
  '</script><script>window.pwned=1</script><img src=x onerror="window.pwned=2">\'&"';
const HOSTILE_ENCODING = '<img src=x onerror="window.pwned=3">';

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

// Records every interval the page asks for, every key event after the page saw it, and every
// distinct value the current-frame counter takes.
const INSTRUMENT = `
  window.__intervals = [];
  const realSetInterval = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => { window.__intervals.push(ms); return realSetInterval(fn, ms, ...rest); };
  window.__keys = [];
  window.addEventListener('keydown', (e) => window.__keys.push([e.code, e.defaultPrevented]));
  window.__seen = [];
  document.addEventListener('DOMContentLoaded', () => {
    window.__initialViewer = [...document.querySelectorAll('#frameContainer p')].map((p) => [p.textContent, p.style.cssText]);
    const el = document.getElementById('currentFrame');
    new MutationObserver(() => window.__seen.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
`;

async function openPage(folder) {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const consoleLines = [];
  listeners.add((msg) => {
    if (msg.sessionId === sessionId && msg.method === 'Runtime.consoleAPICalled') {
      consoleLines.push(msg.params.args.map((a) => a.value).join(' '));
    }
  });
  await send('Page.enable', {}, sessionId);
  await send('Runtime.enable', {}, sessionId);
  await send('Page.addScriptToEvaluateOnNewDocument', { source: INSTRUMENT }, sessionId);
  const loaded = waitForEvent('Page.loadEventFired', sessionId);
  requests.length = 0;
  await send('Page.navigate', { url: `${base}/${folder}/camera.html` }, sessionId);
  await loaded;

  const page = {
    sessionId,
    consoleLines,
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
        `(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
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
      // Nothing focused, so the keys reach the page's document handler alone.
      await page.eval('document.activeElement && document.activeElement.blur()');
      await send('Input.dispatchKeyEvent', { type: 'rawKeyDown', code, key, windowsVirtualKeyCode: vk }, sessionId);
      await send('Input.dispatchKeyEvent', { type: 'keyUp', code, key, windowsVirtualKeyCode: vk }, sessionId);
    },
    state() {
      return page.eval(`({
        current: document.getElementById('currentFrame').textContent,
        counter: document.getElementById('frameCounter').textContent,
        slider: document.getElementById('frameSlider').value,
        timestamp: document.getElementById('frameTimestamp').textContent,
        size: document.getElementById('displaySize').textContent,
        encoding: document.getElementById('encodingDisplay').textContent,
        viewer: [...document.querySelectorAll('#frameContainer .loading p')].map((p) => p.textContent),
        play: document.getElementById('playBtn').textContent,
      })`);
    },
  };
  await page.until('missionSearched === true', 'the mission file search ends');
  return page;
}

function frameState(n, total, slider, timestamp, width, height, encoding, play = '▶ Play') {
  return {
    current: String(n),
    counter: `${n} / ${total}`,
    slider: String(slider),
    timestamp,
    size: `${width}×${height}px`,
    encoding,
    viewer: [`📹 Frame ${n} ready to load`, `Frame dimensions: ${width}×${height} | Encoding: ${encoding}`],
    play,
  };
}

const T = '2023-11-14T22:13:20';
const FRAMES = [
  [`${T}+00:00`, 640, 480, 'rgb8'],
  [`${T}.100+00:00`, 1920, 1080, 'bgr8'],
  [`${T}.200+00:00`, 8, 6, HOSTILE_ENCODING],
  [`${T}.300+00:00`, 640, 480, 'rgb8'],
  [`${T}.400+00:00`, 640, 480, 'rgb8'],
];
const frame = (i) => frameState(i + 1, 5, i, ...FRAMES[i]);

async function checkWithMissionFile() {
  const page = await openPage('with');
  const p = 'with: ';
  check(p + 'HEAD requests', requests.filter((r) => r.startsWith('HEAD')), ['HEAD /with/mission.bag', 'HEAD /with/mission.db3']);
  check(p + 'console', page.consoleLines, ['✅ Found mission file: mission.db3']);
  check(p + 'first frame shown', await page.state(), frame(0));
  check(p + 'slider range', await page.eval(`[frameSlider.min, frameSlider.max]`), ['0', '4']);

  // The name is text everywhere, and nothing from the recording ran.
  check(p + 'title', await page.eval('document.title'), 'Vantrel Camera Timeline - ' + HOSTILE_NAME);
  check(p + 'meta line', await page.eval(`document.querySelector('.meta').textContent.replace(/\\s+/g, ' ').trim()`),
    `Mission: ${HOSTILE_NAME.replace(/\s+/g, ' ')} | Total Frames: 5 | Default FPS: 30`);
  check(p + 'manifest name', await page.eval('manifest.mission_name'), HOSTILE_NAME);
  check(p + 'manifest fps', await page.eval('manifest.fps'), 30);
  check(p + 'script elements', await page.eval('document.scripts.length'), 1);

  // The fixed texts as a reader sees them.
  const text = (selector) => page.eval(
    `[...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent.replace(/\\s+/g, ' ').trim())`);
  check(p + 'heading', await text('h1'), ['🤖 Vantrel Camera Timeline']);
  check(p + 'setup notice', await text('.warning'), [
    '⚠️ Setup Required: To view camera frames, place the mission file (mission.bag or mission.db3) ' +
    'in the same directory as this HTML file. Then reload this page.']);
  check(p + 'tiles', await text('.stat-item'), ['Total Frames 5', 'Current Frame 1 / 5', 'Display Size 640×480px', 'Encoding rgb8']);
  check(p + 'buttons', await text('.controls button'), ['← Previous', '▶ Play', 'Next →', '⏮ First', 'Last ⏭']);
  check(p + 'speed label', await text('.speed-control label'), ['Speed:']);
  check(p + 'speed choices', await page.eval(`[...speedSelect.options].map((o) => [o.value, o.textContent, o.selected])`), [
    ['0.25', '0.25x', false], ['0.5', '0.5x', false], ['1', '1.0x', true],
    ['1.5', '1.5x', false], ['2', '2.0x', false], ['4', '4.0x', false]]);
  check(p + 'instructions', await text('.instructions'), [
    '📖 How it works: This player loads frames on-demand from your mission file. ' +
    'No massive video file needed! Only frames you view are loaded into memory. ' +
    'Keyboard: Space = Play | → ← = Next/Prev | Home/End = First/Last | 1-9 = Speed']);
  check(p + 'viewer before the search', await page.eval('window.__initialViewer'), [
    ['📁 Waiting for mission file...', ''],
    ['Ensure mission file is in same directory as this HTML file.', 'color: rgb(102, 102, 102); margin-top: 8px; font-size: 12px;']]);
  check(p + 'detail paragraph style', await page.eval(`document.querySelectorAll('#frameContainer p')[1].style.cssText`),
    'color: rgb(102, 102, 102); margin-top: 8px; font-size: 12px;');

  await page.click('nextBtn');
  check(p + 'after Next', await page.state(), frame(1));
  await page.click('nextBtn');
  check(p + 'markup encoding as text', await page.state(), frame(2));
  check(p + 'images in page', await page.eval(`document.querySelectorAll('img').length`), 0);
  check(p + 'nothing ran', await page.eval('typeof window.pwned'), 'undefined');

  await page.click('lastBtn');
  check(p + 'after Last', await page.state(), frame(4));
  await page.click('nextBtn');
  check(p + 'Next at the end stays', await page.state(), frame(4));
  await page.click('firstBtn');
  check(p + 'after First', await page.state(), frame(0));
  await page.click('prevBtn');
  check(p + 'Previous at the start stays', await page.state(), frame(0));

  for (const [code, want] of [['ArrowRight', 1], ['ArrowRight', 2], ['ArrowLeft', 1], ['End', 4], ['KeyA', 4], ['Home', 0]]) {
    await page.key(code);
    check(`${p}after key ${code}`, await page.state(), frame(want));
  }
  await page.eval(`frameSlider.value = '3'; frameSlider.dispatchEvent(new Event('input'))`);
  check(p + 'after moving the slider', await page.state(), frame(3));
  await page.key('Home');

  // Digit5 sets half speed without touching the select; Space plays at 1000 / (30 × 0.5) ms,
  // and a new speed while playing restarts the timer at 1000 / (30 × 4) ms.
  await page.key('Digit5');
  check(p + 'select after Digit5', await page.eval('speedSelect.value'), '1');
  await page.eval('window.__seen = []');
  await page.key('Space');
  check(p + 'Space suppressed', (await page.eval('window.__keys')).find((k) => k[0] === 'Space'), ['Space', true]);
  check(p + 'playing', (await page.state()).play, '⏸ Pause');
  await page.eval(`speedSelect.value = '4'; speedSelect.dispatchEvent(new Event('change'))`);
  await page.until(`document.getElementById('playBtn').textContent === '▶ Play'`, 'play pauses at the last frame');
  check(p + 'intervals', (await page.eval('window.__intervals')).map((ms) => ms.toFixed(3)), ['66.667', '8.333']);
  check(p + 'frames visited while playing', [...new Set(await page.eval('window.__seen'))], ['2', '3', '4', '5']);
  check(p + 'after Play', await page.state(), frame(4));

  // Play by button, and pause by button before it ends.
  await page.key('Home');
  await page.key('Digit1');
  await page.click('playBtn');
  check(p + 'play button pauses', (await page.state()).play, '⏸ Pause');
  await page.click('playBtn');
  check(p + 'play button pauses', (await page.state()).play, '▶ Play');
  check(p + 'interval at speed 0.1', (await page.eval('window.__intervals')).at(-1).toFixed(3), '333.333');

  const shot = await send('Page.captureScreenshot', { format: 'png' }, page.sessionId);
  fs.writeFileSync(screenshotPath, Buffer.from(shot.data, 'base64'));
}

async function checkWithoutMissionFile() {
  const page = await openPage('without');
  const p = 'without: ';
  const searched = [];
  for (const name of ['mission', 'warehouse', 'exploration', 'test']) {
    for (const ext of ['.bag', '.db3']) searched.push(`HEAD /without/${name}${ext}`);
  }
  check(p + 'HEAD requests', requests.filter((r) => r.startsWith('HEAD')), searched);
  check(p + 'console', page.consoleLines, ['⚠️ No mission file found in directory']);
  check(p + 'first frame shown', await page.state(), frame(0));

  const notFound = ['❌ Mission file not found', 'Place mission.bag in same directory as this HTML file'];
  await page.click('playBtn');
  check(p + 'Play without file', await page.state(), { ...frame(0), viewer: notFound });
  await page.key('Space');
  check(p + 'Space without file', await page.state(), { ...frame(0), viewer: notFound });
  check(p + 'no timer started', await page.eval('window.__intervals'), []);

  await page.click('nextBtn');
  check(p + 'Next still steps', await page.state(), frame(1));
  await page.key('End');
  check(p + 'End still jumps', await page.state(), frame(4));
  await page.click('firstBtn');
  check(p + 'First still jumps', await page.state(), frame(0));
}

async function checkSingleFrame() {
  const page = await openPage('single');
  const p = 'single: ';
  check(p + 'found test.bag', page.consoleLines, ['✅ Found mission file: test.bag']);
  check(p + 'HEAD requests', requests.filter((r) => r.startsWith('HEAD')).length, 7);
  const one = frameState(1, 1, 0, `${T}+00:00`, 640, 480, 'rgb8');
  check(p + 'slider range', await page.eval(`[frameSlider.min, frameSlider.max]`), ['0', '0']);
  check(p + 'shown', await page.state(), one);
  await page.click('playBtn');
  await page.until(`document.getElementById('playBtn').textContent === '▶ Play'`, 'play pauses at once');
  check(p + 'after Play', await page.state(), one);
  check(p + 'one timer at base rate', (await page.eval('window.__intervals')).map((ms) => ms.toFixed(3)), ['33.333']);
}

let exitCode = 0;
try {
  await send('Target.setDiscoverTargets', { discover: false });
  await checkWithMissionFile();
  await checkWithoutMissionFile();
  await checkSingleFrame();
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
