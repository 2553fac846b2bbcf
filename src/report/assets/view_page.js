// The mission page: one time cursor across the timeline, the camera panels, the plots (drawn by
// page_charts.js), the message panel and the findings. Everything comes from #view-data and
// #view-frames; nothing is fetched. The cursor lives in the URL fragment (#t=93.6), so a link
// opens at the moment. Playing reads the time from window.__viewClock (milliseconds; the page's
// performance.now() unless a test sets another), so it can be driven without waiting.
(() => {
  'use strict';
  const data = JSON.parse(document.getElementById('view-data').textContent);
  const frameSource = document.getElementById('view-frames');
  const frames = frameSource ? JSON.parse(frameSource.textContent) : [];
  const span = Math.max(data.end - data.start, 1e-9);
  const SEVERITIES = ['critical', 'high', 'medium', 'low'];
  const state = { t: data.start, selected: new Set(), playing: false, speed: 1, finding: -1 };
  if (!window.__viewClock) window.__viewClock = () => performance.now();

  // ---- Numbers and times as people read them ----
  function trimmed(t) {
    return String(Math.round(t * 1000) / 1000);
  }
  function utcText(t) {
    const d = new Date(data.clock_start_ms + t * 1000);
    return d.toISOString().replace('T', ' ').replace('Z', ' UTC');
  }
  // Seconds into the mission from "93.6", "+93.6", "1:33.6", "1:02:03.5" or an RFC 3339 time;
  // null when the text is none of them.
  function parseTime(text) {
    const s = String(text).trim();
    if (/^[+-]?\d+(\.\d*)?$/.test(s)) return Number(s);
    const m = /^([+-]?)(?:(\d+):)?(\d+):(\d+(?:\.\d*)?)$/.exec(s);
    if (m) {
      const v = Number(m[2] || 0) * 3600 + Number(m[3]) * 60 + Number(m[4]);
      return m[1] === '-' ? -v : v;
    }
    if (/^\d{4}-\d\d-\d\d[T ]\d\d:\d\d(:\d\d(\.\d+)?)?(Z|[+-]\d\d:?\d\d)?$/i.test(s)) {
      let iso = s.replace(' ', 'T');
      if (!/(Z|[+-]\d\d:?\d\d)$/i.test(iso)) iso += 'Z';
      // Date keeps milliseconds; finer digits are read by hand so a nanosecond time stays exact.
      const frac = /\.(\d+)/.exec(iso);
      const ms = Date.parse(iso.replace(/\.(\d+)/, ''));
      if (Number.isNaN(ms)) return null;
      return (ms - data.clock_start_ms) / 1000 + (frac ? Number('0.' + frac[1]) : 0);
    }
    return null;
  }
  const clamp = (t) => Math.min(data.end, Math.max(data.start, t));
  const fraction = (t) => (t - data.start) / span;

  // The last entry of `list` (sorted by `key`) at or before `t`; -1 when none.
  function atOrBefore(list, t, key) {
    let lo = 0, hi = list.length - 1, found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (key(list[mid]) <= t + 1e-9) { found = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return found;
  }

  // ---- Timeline ----
  const timeline = document.getElementById('view-timeline');
  const cursors = [];
  function strip(lane) {
    const canvas = document.createElement('canvas');
    canvas.className = 'view-strip';
    canvas.width = data.buckets;
    canvas.height = 1;
    canvas.setAttribute('aria-hidden', 'true');
    const ctx = canvas.getContext('2d');
    const peak = Math.max(1, ...lane.density);
    const image = ctx.createImageData(data.buckets, 1);
    lane.density.forEach((n, i) => {
      // Empty buckets stay pale, so gaps stand out; busier ones darken toward the accent.
      const k = n === 0 ? 0 : 0.25 + 0.75 * Math.sqrt(n / peak);
      image.data[i * 4] = Math.round(243 - k * (243 - 31));
      image.data[i * 4 + 1] = Math.round(245 - k * (245 - 95));
      image.data[i * 4 + 2] = Math.round(248 - k * (248 - 191));
      image.data[i * 4 + 3] = 255;
    });
    ctx.putImageData(image, 0, 0);
    return canvas;
  }
  function track(children, label) {
    const t = document.createElement('div');
    t.className = 'view-track';
    if (label) {
      t.setAttribute('role', 'group');
      t.setAttribute('aria-label', label);
    }
    for (const c of children) t.appendChild(c);
    const cursor = document.createElement('div');
    cursor.className = 'view-cursor';
    t.appendChild(cursor);
    cursors.push(cursor);
    bindDrag(t);
    return t;
  }
  function bindDrag(el) {
    const at = (e) => {
      const box = el.getBoundingClientRect();
      setTime(data.start + span * Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)));
    };
    el.addEventListener('pointerdown', (e) => {
      if (e.target.closest('.view-marker')) return;
      el.setPointerCapture(e.pointerId);
      at(e);
      const move = (m) => at(m);
      const up = () => {
        el.removeEventListener('pointermove', move);
        el.removeEventListener('pointerup', up);
      };
      el.addEventListener('pointermove', move);
      el.addEventListener('pointerup', up);
    });
  }
  function buildTimeline() {
    const axis = document.createElement('div');
    axis.className = 'view-row view-axis';
    axis.innerHTML = '<span class="view-label">Mission time</span>';
    const ticks = document.createElement('div');
    ticks.className = 'view-ticks';
    // Ticks at round seconds (1, 2, 2.5 or 5 times a power of ten apart), about five of them;
    // labels at the edges are kept inside the axis.
    const rough = span / 5;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    const step = [1, 2, 2.5, 5, 10].map((m) => m * power).find((v) => v >= rough) || rough;
    for (let t = Math.ceil(data.start / step) * step; t <= data.end + step * 1e-9; t += step) {
      const s = document.createElement('span');
      const at = ((t - data.start) / span) * 100;
      s.style.left = `${at}%`;
      if (at < 4) s.className = 'view-tick-start';
      if (at > 94) s.className = 'view-tick-end';
      s.textContent = `${trimmed(t)} s`;
      ticks.appendChild(s);
    }
    axis.appendChild(track([ticks], 'Mission time axis'));
    timeline.appendChild(axis);
    for (const robot of data.robots) {
      // The robot's row: a button that folds its lanes away, and its findings' markers.
      const group = document.createElement('div');
      group.className = 'view-robot';
      const head = document.createElement('div');
      head.className = 'view-row view-robot-head';
      const markers = [];
      data.findings.forEach((f, i) => {
        if (f.robot !== robot && data.robots.length > 1) return;
        const b = document.createElement('button');
        b.type = 'button';
        b.className = `view-marker sev-${f.severity}`;
        b.dataset.finding = String(i);
        b.style.left = `${fraction(f.t) * 100}%`;
        b.title = `${f.title} (${f.severity}) at ${trimmed(f.t)} s`;
        b.setAttribute('aria-label', b.title);
        b.addEventListener('click', () => selectFinding(i));
        markers.push(b);
      });
      const name = document.createElement('button');
      name.type = 'button';
      name.className = 'view-label view-robot-name';
      name.setAttribute('aria-expanded', 'true');
      name.textContent = robot;
      const lanes = document.createElement('div');
      lanes.className = 'view-lanes';
      name.addEventListener('click', () => {
        const open = name.getAttribute('aria-expanded') !== 'true';
        name.setAttribute('aria-expanded', String(open));
        lanes.hidden = !open;
      });
      head.appendChild(name);
      head.appendChild(track(markers, `Findings of ${robot}`));
      group.appendChild(head);
      group.appendChild(lanes);
      data.lanes.forEach((lane, i) => {
        if (lane.robot !== robot) return;
        const row = document.createElement('div');
        row.className = 'view-row';
        const pick = document.createElement('button');
        pick.type = 'button';
        pick.className = 'view-label view-lane-name';
        pick.dataset.lane = String(i);
        pick.setAttribute('aria-pressed', 'false');
        pick.title = `${lane.topic} (${lane.type}), ${lane.messages} messages`;
        pick.textContent = lane.topic;
        pick.addEventListener('click', () => toggleLane(i));
        row.appendChild(pick);
        const parts = [strip(lane)];
        if (lane.gap && lane.gap[1] > 0) {
          const g = document.createElement('span');
          g.className = 'view-gap';
          g.style.left = `${fraction(lane.gap[0]) * 100}%`;
          g.style.width = `${Math.max(0.2, (lane.gap[1] / span) * 100)}%`;
          const label = document.createElement('span');
          // Labels of gaps in the right half sit on their left, inside the strip.
          label.className = fraction(lane.gap[0]) > 0.5 ? 'view-gap-label view-gap-label-left' : 'view-gap-label';
          label.textContent = `longest gap ${Number(lane.gap[1].toPrecision(3))} s`;
          g.appendChild(label);
          parts.push(g);
        }
        const t = track(parts, `${lane.topic} message density`);
        t.addEventListener('pointerdown', () => selectLane(i));
        row.appendChild(t);
        row.dataset.lane = String(i);
        lanes.appendChild(row);
      });
      timeline.appendChild(group);
    }
  }

  // ---- Lanes and the message panel ----
  const messages = document.getElementById('view-messages');
  function selectLane(i) {
    if (!state.selected.has(i)) toggleLane(i);
    state.focusLane = i;
  }
  function toggleLane(i) {
    if (state.selected.has(i)) state.selected.delete(i); else state.selected.add(i);
    state.focusLane = i;
    for (const b of timeline.querySelectorAll('.view-lane-name')) {
      b.setAttribute('aria-pressed', String(state.selected.has(Number(b.dataset.lane))));
    }
    drawMessages();
  }
  function drawMessages() {
    messages.textContent = '';
    if (state.selected.size === 0) {
      const p = document.createElement('p');
      p.className = 'no-data';
      p.textContent = 'Click a topic\'s name on the timeline to show its last message at the cursor.';
      messages.appendChild(p);
      return;
    }
    for (const i of [...state.selected].sort((a, b) => a - b)) {
      const lane = data.lanes[i];
      const box = document.createElement('article');
      box.className = 'view-message';
      box.dataset.topic = lane.topic;
      const h = document.createElement('h3');
      h.textContent = lane.topic;
      box.appendChild(h);
      const k = atOrBefore(lane.samples, state.t, (s) => s[0]);
      const p = document.createElement('p');
      p.className = 'view-message-time';
      if (k < 0) {
        p.textContent = 'No message of this topic at or before the cursor.';
        box.appendChild(p);
      } else {
        const [t, json, problem] = lane.samples[k];
        box.dataset.time = String(t);
        p.textContent = `${lane.type}, received at ${trimmed(t)} s (${utcText(t)})` +
          (lane.samples.length < lane.messages ? ` — ${lane.samples.length} of ${lane.messages} messages kept` : '');
        box.appendChild(p);
        if (problem) {
          const note = document.createElement('p');
          note.className = 'view-note';
          note.textContent = problem;
          box.appendChild(note);
        }
        const pre = document.createElement('pre');
        pre.className = 'view-fields';
        pre.tabIndex = 0;
        pre.textContent = JSON.stringify(JSON.parse(json), null, 2);
        box.appendChild(pre);
      }
      messages.appendChild(box);
    }
  }

  // ---- Cameras ----
  const cameraFrames = data.cameras.map(() => []);
  frames.forEach((f) => { if (cameraFrames[f.c]) cameraFrames[f.c].push(f); });
  function drawCameras() {
    for (const fig of document.querySelectorAll('.view-camera')) {
      const list = cameraFrames[Number(fig.dataset.camera)] || [];
      const k = atOrBefore(list, state.t, (f) => f.t);
      const img = fig.querySelector('img');
      const caption = fig.querySelector('.view-frame-time');
      if (k < 0) {
        img.hidden = true;
        fig.dataset.time = '';
        caption.textContent = 'no frame yet';
        continue;
      }
      const f = list[k];
      fig.dataset.time = String(f.t);
      if (f.src) {
        if (img.getAttribute('src') !== f.src) img.src = f.src;
        img.hidden = false;
        caption.textContent = `frame at ${trimmed(f.t)} s`;
      } else {
        img.hidden = true;
        caption.textContent = `frame at ${trimmed(f.t)} s could not be shown: ${f.error}`;
      }
    }
  }

  // ---- Plots: a cursor line over each chart, clicks move the cursor ----
  const charts = window.vantrelCharts || [];
  const plotCursors = charts.map(({ plot }) => {
    const line = document.createElement('div');
    line.className = 'view-plot-cursor';
    plot.over.appendChild(line);
    let downAt = null;
    plot.over.addEventListener('mousedown', (e) => { downAt = e.clientX; });
    plot.over.addEventListener('mouseup', (e) => {
      if (downAt !== null && Math.abs(e.clientX - downAt) < 3 && plot.cursor.left >= 0) {
        setTime(plot.posToVal(plot.cursor.left, 'x'));
      }
      downAt = null;
      requestAnimationFrame(drawPlotCursors);
    });
    plot.over.addEventListener('dblclick', () => requestAnimationFrame(drawPlotCursors));
    return line;
  });
  function drawPlotCursors() {
    charts.forEach(({ plot }, i) => {
      const x = plot.valToPos(state.t, 'x');
      const line = plotCursors[i];
      const inside = Number.isFinite(x) && x >= 0 && x <= plot.over.clientWidth;
      line.hidden = !inside;
      line.style.left = `${x}px`;
      line.dataset.time = String(state.t);
    });
  }
  window.addEventListener('resize', () => requestAnimationFrame(drawPlotCursors));

  // ---- Findings ----
  const findingList = document.getElementById('view-findings');
  function buildFindings() {
    if (!findingList) return;
    if (data.findings.length === 0) {
      findingList.innerHTML = '<p class="no-data">No reality gap found in the window.</p>';
      return;
    }
    data.findings.forEach((f, i) => {
      const d = document.createElement('details');
      d.className = `finding sev-${f.severity}`;
      d.dataset.index = String(i);
      const s = document.createElement('summary');
      const badge = document.createElement('span');
      badge.className = `severity-badge badge-${f.severity}`;
      badge.textContent = f.severity.toUpperCase();
      const title = document.createElement('span');
      title.className = 'view-finding-title';
      title.textContent = `${f.title} — at ${trimmed(f.t)} s`;
      s.append(badge, ' ', title);
      d.appendChild(s);
      const go = document.createElement('button');
      go.type = 'button';
      go.className = 'view-goto-finding';
      go.textContent = `Move the cursor to ${trimmed(f.t)} s`;
      go.addEventListener('click', () => selectFinding(i));
      const body = document.createElement('div');
      const line = (label, text) => {
        if (!text) return;
        const p = document.createElement('p');
        const b = document.createElement('strong');
        b.textContent = `${label}: `;
        p.append(b, text);
        body.appendChild(p);
      };
      line('Robot', f.robot);
      line('Subject', f.subject);
      line('Description', f.description);
      if (f.evidence.length) {
        const ul = document.createElement('ul');
        for (const e of f.evidence) {
          const li = document.createElement('li');
          li.textContent = e;
          ul.appendChild(li);
        }
        line('Evidence', ' ');
        body.appendChild(ul);
      }
      line('Remediation', f.remediation);
      body.appendChild(go);
      d.appendChild(body);
      s.addEventListener('click', () => { if (!d.open) setTimeout(() => selectFinding(i, false), 0); });
      findingList.appendChild(d);
    });
  }
  function selectFinding(i, scroll = true) {
    const f = data.findings[i];
    if (!f) return;
    if (f.topic) {
      const lane = data.lanes.findIndex((l) => l.topic === f.topic);
      if (lane >= 0 && !state.selected.has(lane)) toggleLane(lane);
    }
    if (findingList) {
      for (const d of findingList.querySelectorAll('details')) {
        const mine = Number(d.dataset.index) === i;
        d.classList.toggle('view-selected', mine);
        if (mine) d.open = true;
        if (mine && scroll) d.scrollIntoView({ block: 'nearest' });
      }
    }
    setTime(f.t);
    state.finding = i;
  }

  // ---- The cursor ----
  const readout = document.getElementById('view-readout');
  const timeInput = document.getElementById('view-time');
  function setTime(t, fromHash = false) {
    if (!Number.isFinite(t)) return;
    state.t = clamp(t);
    state.finding = -1;  // a finding chosen since sets it again
    for (const c of cursors) c.style.left = `${fraction(state.t) * 100}%`;
    readout.textContent = `${trimmed(state.t)} s · ${utcText(state.t)}`;
    if (document.activeElement !== timeInput) timeInput.value = trimmed(state.t);
    drawCameras();
    drawMessages();
    drawPlotCursors();
    if (!fromHash && !state.playing) history.replaceState(null, '', `#t=${trimmed(state.t)}`);
  }
  function fromHash() {
    const m = /^#t=(.+)$/.exec(decodeURIComponent(location.hash));
    if (!m) return false;
    const t = parseTime(m[1]);
    if (t === null) return false;
    setTime(t, true);
    return true;
  }
  window.addEventListener('hashchange', fromHash);
  document.getElementById('view-goto').addEventListener('submit', (e) => {
    e.preventDefault();
    const t = parseTime(timeInput.value);
    timeInput.setCustomValidity(t === null ? 'Write 93.6, 1:33.6 or an RFC 3339 time' : '');
    if (t === null) { timeInput.reportValidity(); return; }
    setTime(t);
  });

  // ---- Playing at the recorded pace ----
  const playButton = document.getElementById('view-play');
  let playFrom = null;
  function tick() {
    if (!state.playing || playFrom === null) return;
    const t = playFrom.t + ((window.__viewClock() - playFrom.clock) / 1000) * state.speed;
    setTime(t);
    if (state.t >= data.end) { pause(); return; }
    requestAnimationFrame(tick);
  }
  function play() {
    if (state.t >= data.end) setTime(data.start);
    state.playing = true;
    playFrom = { t: state.t, clock: window.__viewClock() };
    playButton.textContent = 'Pause';
    playButton.setAttribute('aria-pressed', 'true');
    requestAnimationFrame(tick);
  }
  function pause() {
    state.playing = false;
    playFrom = null;
    playButton.textContent = 'Play';
    playButton.setAttribute('aria-pressed', 'false');
    history.replaceState(null, '', `#t=${trimmed(state.t)}`);
  }
  playButton.addEventListener('click', () => (state.playing ? pause() : play()));
  document.getElementById('view-speed').addEventListener('change', (e) => {
    state.speed = Number(e.target.value);
    if (state.playing) playFrom = { t: state.t, clock: window.__viewClock() };
  });

  // ---- Keys ----
  function stepMessage(direction) {
    const lane = data.lanes[state.focusLane ?? [...state.selected][0]];
    if (!lane || lane.samples.length === 0) {
      setTime(state.t + direction * span / 100);
      return;
    }
    const k = atOrBefore(lane.samples, state.t, (s) => s[0]);
    const next = direction > 0 ? k + 1 : (k >= 0 && lane.samples[k][0] < state.t - 1e-9 ? k : k - 1);
    if (next >= 0 && next < lane.samples.length) setTime(lane.samples[next][0]);
  }
  function stepFinding(direction) {
    if (data.findings.length === 0) return;
    const order = data.findings.map((f, i) => i).sort((a, b) => data.findings[a].t - data.findings[b].t || a - b);
    let at = order.indexOf(state.finding);
    if (at < 0) {
      at = direction > 0 ? order.findIndex((i) => data.findings[i].t > state.t + 1e-9) : -1;
      if (direction > 0 && at < 0) return;
      if (direction < 0) {
        for (let k = order.length - 1; k >= 0; --k) if (data.findings[order[k]].t < state.t - 1e-9) { at = k; break; }
        if (at < 0) return;
      }
      selectFinding(order[at]);
      return;
    }
    const next = at + direction;
    if (next >= 0 && next < order.length) selectFinding(order[next]);
  }
  document.addEventListener('keydown', (e) => {
    if (e.target.closest && e.target.closest('input, select, textarea')) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const keys = {
      ' ': () => (state.playing ? pause() : play()),
      ArrowRight: () => stepMessage(1),
      ArrowLeft: () => stepMessage(-1),
      Home: () => setTime(data.start),
      End: () => setTime(data.end),
      f: () => stepFinding(1),
      F: () => stepFinding(-1),
    };
    const act = keys[e.key];
    if (!act) return;
    if (e.key === ' ' && e.target.closest && e.target.closest('button, summary')) return;
    e.preventDefault();
    act();
  });

  buildTimeline();
  buildFindings();
  const firstLane = data.lanes.findIndex((l) => l.samples.length > 0);
  if (firstLane >= 0) toggleLane(firstLane);
  if (!fromHash()) setTime(data.start, true);
  // For the page's tests and anyone poking at it.
  window.__view = {
    data, frames, state, parseTime, setTime, selectFinding, selectLane, toggleLane, tick,
    time: () => state.t,
    plotCursorTimes: () => charts.map(({ plot }, i) =>
      plotCursors[i].hidden ? null : plot.posToVal(parseFloat(plotCursors[i].style.left), 'x')),
  };
})();
