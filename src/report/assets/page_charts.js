// Draws the page's charts with uPlot from the JSON in #chart-data: each element with
// data-chart="N" gets chart N. Every chart has a time (or order) axis with ticks and grid, values
// under the cursor in its legend, drag to zoom and double-click to reset; charts of one page share
// their cursor. A chart's marks (the finding's moments) are dashed red vertical lines, its
// threshold a dashed horizontal line.
(() => {
  'use strict';
  const source = document.getElementById('chart-data');
  if (!source || typeof uPlot === 'undefined') return;
  const charts = JSON.parse(source.textContent);
  const COLOURS = ['#1f5fbf', '#b54708', '#127a3e', '#6b3fa0'];
  const MARK = '#c0262d';

  // At most four significant digits, no exponent for everyday sizes.
  function number(v) {
    if (v == null || !Number.isFinite(v)) return '–';
    if (v === 0) return '0';
    const a = Math.abs(v);
    if (a >= 1e6 || a < 1e-4) return v.toPrecision(3);
    return String(Number(v.toPrecision(4)));
  }
  function withUnit(v, unit) {
    const n = number(v);
    return unit && n !== '–' ? `${n} ${unit}` : n;
  }
  function axisLabel(axis) {
    return axis.unit ? `${axis.label} (${axis.unit})` : axis.label;
  }

  // Vertical marks and the threshold line, drawn over the series.
  function overlay(chart) {
    return {
      hooks: {
        draw: [(u) => {
          const ctx = u.ctx;
          ctx.save();
          ctx.lineWidth = 1.5 * devicePixelRatio;
          ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
          ctx.strokeStyle = MARK;
          ctx.fillStyle = MARK;
          ctx.font = `${11 * devicePixelRatio}px system-ui, sans-serif`;
          const top = u.bbox.top, bottom = u.bbox.top + u.bbox.height;
          for (const m of chart.marks || []) {
            const x = Math.round(u.valToPos(m.x, 'x', true));
            if (x < u.bbox.left - 1 || x > u.bbox.left + u.bbox.width + 1) continue;
            ctx.beginPath();
            ctx.moveTo(x, top);
            ctx.lineTo(x, bottom);
            ctx.stroke();
            if (m.label) ctx.fillText(m.label, x + 3 * devicePixelRatio, top + 12 * devicePixelRatio);
          }
          if (chart.threshold) {
            const y = Math.round(u.valToPos(chart.threshold.y, 'y', true));
            ctx.strokeStyle = '#4a5568';
            ctx.fillStyle = '#4a5568';
            ctx.beginPath();
            ctx.moveTo(u.bbox.left, y);
            ctx.lineTo(u.bbox.left + u.bbox.width, y);
            ctx.stroke();
            ctx.fillText(chart.threshold.label, u.bbox.left + 4 * devicePixelRatio, y - 4 * devicePixelRatio);
          }
          ctx.restore();
        }],
      },
    };
  }

  function build(el, chart) {
    const tables = chart.series.map((s) => [s.x, s.y]);
    const data = tables.length === 1 ? [tables[0][0], tables[0][1]] : uPlot.join(tables);
    const axes = chart.axes || [{ label: '', unit: '' }];
    // A time axis (Unix seconds) shows dates and keeps days at their real distance.
    const time = Boolean(chart.x.time);
    // A single x value (one day of a fleet, one sample) gets a day, or a unit, on either side:
    // left to itself the scale would stretch over years after it. A zoom inside that stays.
    const xs = data[0];
    const single = xs.length > 0 && xs.every((v) => v === xs[0]);
    const pad = time ? 86400 : 1;
    const around = (min, max) => min < max && min >= xs[0] - pad && max <= xs[0] + pad;
    const scales = {
      x: { time, range: (u, min, max) => (single && !around(min, max) ? [xs[0] - pad, xs[0] + pad] : [min, max]) },
    };
    // The y scales always take in the threshold, so the line and the bars above it both show.
    axes.forEach((a, i) => {
      const key = i === 0 ? 'y' : 'y2';
      scales[key] = {
        range: (u, min, max) => {
          if (i === 0 && chart.threshold) {
            min = Math.min(min, chart.threshold.y);
            max = Math.max(max, chart.threshold.y);
          }
          if (a.zero) min = Math.min(min, 0);
          return uPlot.rangeNum(min, max, 0.1, true);
        },
      };
    });
    const day = (v) => (v == null ? '–' : new Date(v * 1000).toISOString().slice(0, 10));
    const series = [{
      label: axisLabel(chart.x),
      value: time ? (u, v) => day(v) : (u, v) => withUnit(v, chart.x.unit),
    }];
    chart.series.forEach((s, i) => {
      const colour = s.colour || COLOURS[i % COLOURS.length];
      const entry = {
        label: s.label,
        scale: s.axis === 1 ? 'y2' : 'y',
        stroke: colour,
        width: 1.5,
        // A page that marks gaps with null points wants them shown as breaks.
        spanGaps: !chart.gaps,
        value: (u, v) => withUnit(v, s.unit),
      };
      if (s.style === 'points') {
        entry.paths = () => null;
        entry.points = { show: true, size: 5, fill: colour };
      } else if (s.style === 'bars') {
        entry.paths = uPlot.paths.bars({ size: [0.8, 12, 1] });
        entry.fill = colour;
        entry.points = { show: false };
      } else if (s.style === 'dashed') {
        entry.dash = [8, 5];
        entry.points = { show: false };
      } else {
        // A line through a single x value draws nothing: its points stand in for it.
        entry.points = single ? { show: true, size: 7, fill: colour } : { show: false };
      }
      series.push(entry);
    });
    const uaxes = [{
      label: axisLabel(chart.x),
      grid: { stroke: '#e3e8ef' },
    }];
    if (!time) uaxes[0].values = (u, ticks) => ticks.map(number);
    axes.forEach((a, i) => {
      uaxes.push({
        scale: i === 0 ? 'y' : 'y2',
        side: i === 0 ? 3 : 1,
        label: axisLabel(a),
        values: (u, ticks) => ticks.map(number),
        grid: { show: i === 0, stroke: '#e3e8ef' },
        size: 60,
      });
    });
    const width = () => Math.max(280, Math.min(Math.floor(el.getBoundingClientRect().width) || 700, 1100));
    const plot = new uPlot({
      width: width(),
      height: 240,
      scales,
      series,
      axes: uaxes,
      cursor: { sync: { key: 'page', setSeries: false }, drag: { x: true, y: false } },
      legend: { live: true },
      plugins: [overlay(chart)],
    }, data, el);
    el.dataset.drawn = 'true';
    window.addEventListener('resize', () => plot.setSize({ width: width(), height: 240 }));
    return plot;
  }

  // Drawn charts, for the page's own tests and for anyone poking at the page.
  window.vantrelCharts = [];
  for (const el of document.querySelectorAll('[data-chart]')) {
    const chart = charts[Number(el.dataset.chart)];
    if (!chart) continue;
    try {
      window.vantrelCharts.push({ el, chart, plot: build(el, chart) });
    } catch (e) {
      el.textContent = 'This chart could not be drawn: ' + e.message;
    }
  }
})();
