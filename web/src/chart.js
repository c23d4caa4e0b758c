// Line charts on a canvas: the run's hourly series and the comparison's metric over adoption.

import { el } from './dom.js';
import { fixed } from './format.js';

const MARGIN = { left: 34, right: 8, top: 8, bottom: 18 };
const GRID_COLOR = '#2A2F36';
const LABEL_COLOR = '#6B7480';

// A grid line's label: whole percent on a scale fixed to 1, else one decimal below 10 and
// whole numbers from there on.
export function axisLabel(value, max) {
  if (max === 1) return `${Math.round(value * 100) + 0}%`;
  return value < 10 ? fixed(value, 1) : String(Math.round(value) + 0);
}

// Top of the y scale: the fixed maximum, else the largest finite value of all series.
export function scaleTop(series, max) {
  if (max != null) return max;
  let top = 1e-9;
  for (const { values } of series) {
    for (const v of values) if (Number.isFinite(v) && v > top) top = v;
  }
  return top;
}

const defaultXLabel = (x) => `${Math.round(x) + 0}h`;

// series: [{label, color, values}] over the x values xs; options: max (fixed top of the scale)
// and xLabel (text of an x value).
export function drawChart(canvas, xs, series, { max = null, xLabel = defaultXLabel } = {}) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);

  if (xs.length < 2) {
    ctx.fillStyle = LABEL_COLOR;
    ctx.font = '11px system-ui';
    ctx.fillText('データ待ち', MARGIN.left, 22);
    return;
  }

  const left = MARGIN.left;
  const right = width - MARGIN.right;
  const top = MARGIN.top;
  const bottom = height - MARGIN.bottom;
  const x0 = xs[0];
  const xSpan = xs[xs.length - 1] - x0 || 1;
  const yTop = scaleTop(series, max);
  const px = (x) => left + ((x - x0) / xSpan) * (right - left);
  const py = (y) => bottom - (y / yTop) * (bottom - top);

  ctx.font = '10px monospace';
  ctx.lineWidth = 1;
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  for (let k = 0; k <= 4; k++) {
    const value = (yTop * k) / 4;
    const y = Math.round(py(value)) + 0.5; // on whole device pixels at ratio 1
    ctx.strokeStyle = GRID_COLOR;
    ctx.beginPath();
    ctx.moveTo(left, y);
    ctx.lineTo(right, y);
    ctx.stroke();
    ctx.fillStyle = LABEL_COLOR;
    ctx.fillText(axisLabel(value, max), 2, y);
  }

  ctx.textBaseline = 'alphabetic';
  ctx.fillText(xLabel(x0), left, height - 4);
  ctx.textAlign = 'right';
  ctx.fillText(xLabel(xs[xs.length - 1]), right, height - 4);

  ctx.lineWidth = 1.6;
  ctx.lineJoin = 'round';
  for (const { color, values } of series) {
    ctx.strokeStyle = color;
    ctx.beginPath();
    let started = false;
    xs.forEach((x, i) => {
      const v = values[i];
      if (!Number.isFinite(v)) return;
      if (started) ctx.lineTo(px(x), py(v));
      else ctx.moveTo(px(x), py(v));
      started = true;
    });
    ctx.stroke();
  }
}

// A chart's legend in one wrapping row: rows of {color, label}.
export function inlineLegend(rows) {
  return el('div', { class: 'legend-inline' }, ...rows.map(({ color, label }) => el('span', { class: 'legend-item' },
    el('span', { class: 'swatch line', style: `background:${color}` }), label)));
}

// A chart canvas drawn on the next animation frame, once it has its displayed size.
export function chartCanvas(xs, series, options) {
  const canvas = el('canvas', { class: 'chart' });
  requestAnimationFrame(() => drawChart(canvas, xs, series, options));
  return canvas;
}
