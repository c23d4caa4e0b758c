// The person canvas: every person of the frame as a dot coloured by the map mode, grouped by
// colour so that each colour is set once, with rescue teams, trucks and liaisons as squares on top.
// Its buffers grow with the largest frame seen and are reused from frame to frame.

import {
  backgroundColor, batchColors, batchOrder, colorBatch, dangerBatch, frameFlags, mercatorY,
  moverColor, moverKind,
} from './palette.js';

// Colours as 32-bit words whose bytes lie in memory as R, G, B, A, as in the canvas's pixels.
const batchPixels = batchColors.map((hex) => {
  const v = parseInt(hex.slice(1), 16);
  const bytes = new Uint8Array([v >> 16, (v >> 8) & 255, v & 255, 255]);
  return new Uint32Array(bytes.buffer)[0];
});

const MARGIN = 10; // pixels outside the canvas within which points are still drawn
const ROWS = 1024; // intervals of the table of Mercator ordinates over the view

// The map's container point of a position before rounding to whole pixels (the map rounds its
// own): calibrated on rounded points, dots far from the origin would stray by pixels at high zoom.
function exactContainerPoint(map, latLng) {
  return map.layerPointToContainerPoint(map.project(latLng).subtract(map.getPixelOrigin()));
}

// Dot radius at a map zoom (which may be fractional).
export const dotRadius = (zoom) => Math.max(1.1, Math.min(4.5, 2 ** ((zoom - 13) / 2)));

export class PersonCanvas {
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.batchXY = batchOrder.map(() => new Float32Array(2048));
    this.batchCount = new Int32Array(batchOrder.length);
    this.moverXY = new Float32Array(256);
    this.moverKinds = new Uint8Array(128);
    this.moverCount = 0;
    this.mercatorTable = new Float64Array(ROWS + 1);
  }

  // Sizes the canvas to width × height CSS pixels and clears it.
  clear(width, height) {
    const ratio = window.devicePixelRatio || 1;
    this.ratio = ratio;
    const w = Math.round(width * ratio);
    const h = Math.round(height * ratio);
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== h) this.canvas.height = h;
    this.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    this.ctx.clearRect(0, 0, width, height);
  }

  // Draws the frame on a map (Leaflet) with the world's projection, in the given map mode.
  draw(frame, projection, map, mode) {
    const size = map.getSize();
    this.clear(size.x, size.y);
    if (!frame || !projection) return;
    this.collect(frame, projection, map, mode, size.x, size.y);
    this.paint(dotRadius(map.getZoom()));
  }

  // One pass over the frame: project each person and file it in its colour batch or the movers.
  collect(frame, projection, map, mode, width, height) {
    const { lat0, lon0, kx, ky } = projection;
    const g = exactContainerPoint(map, [lat0, lon0]);
    const f = exactContainerPoint(map, [lat0 + 0.1, lon0 + 0.1]);
    const pixelsPerLon = (f.x - g.x) / 0.1;
    const c = mercatorY(lat0);
    const pixelsPerMercator = (f.y - g.y) / (mercatorY(lat0 + 0.1) - c);
    const xScale = pixelsPerLon / kx;
    const lo = -MARGIN;
    const right = width + MARGIN;
    const bottom = height + MARGIN;
    const rows = this.mercatorRows(map, projection, height);

    const { n, xy, flags } = frame;
    const counts = this.batchCount;
    counts.fill(0);
    this.moverCount = 0;
    for (let i = 0; i < n; i++) {
      const bits = flags[i];
      if (bits & frameFlags.offmap) continue;
      const sx = g.x + xy[2 * i] * xScale;
      if (sx < lo || sx > right) continue;
      const row = (xy[2 * i + 1] - rows.y0) * rows.perMetre;
      if (!(row >= 0 && row <= ROWS)) continue; // beyond the view's latitudes, NaN included
      const k = Math.min(ROWS - 1, row | 0);
      const mercator = rows.table[k] + (rows.table[k + 1] - rows.table[k]) * (row - k);
      const sy = g.y + (mercator - c) * pixelsPerMercator;
      if (sy < lo || sy > bottom) continue;
      const kind = moverKind(bits);
      if (kind >= 3) {
        this.addMover(sx, sy, kind);
        continue;
      }
      const b = colorBatch(bits, mode);
      let coords = this.batchXY[b];
      const at = 2 * counts[b];
      if (at === coords.length) coords = this.growBatch(b);
      coords[at] = sx;
      coords[at + 1] = sy;
      counts[b]++;
    }
  }

  // Mercator ordinates of the latitudes in view (with the margin) at ROWS + 1 evenly spaced
  // northings, for linear interpolation: across so small a span the error is far below a pixel
  // at any zoom, and it spares a logarithm and a tangent per person.
  mercatorRows(map, projection, height) {
    const { lat0, ky } = projection;
    const north = map.containerPointToLatLng([0, -2 * MARGIN]).lat;
    const south = map.containerPointToLatLng([0, height + 2 * MARGIN]).lat;
    const y0 = (south - lat0) * ky;
    const span = Math.max((north - south) * ky, 1e-6);
    const table = this.mercatorTable;
    for (let k = 0; k <= ROWS; k++) table[k] = mercatorY(lat0 + (y0 + (span * k) / ROWS) / ky);
    return { y0, perMetre: ROWS / span, table };
  }

  growBatch(b) {
    const grown = new Float32Array(this.batchXY[b].length * 2);
    grown.set(this.batchXY[b]);
    this.batchXY[b] = grown;
    return grown;
  }

  addMover(sx, sy, kind) {
    const m = this.moverCount;
    if (m === this.moverKinds.length) {
      const xy = new Float32Array(this.moverXY.length * 2);
      xy.set(this.moverXY);
      this.moverXY = xy;
      const kinds = new Uint8Array(this.moverKinds.length * 2);
      kinds.set(this.moverKinds);
      this.moverKinds = kinds;
    }
    this.moverXY[2 * m] = sx;
    this.moverXY[2 * m + 1] = sy;
    this.moverKinds[m] = kind;
    this.moverCount = m + 1;
  }

  paint(r) {
    const ctx = this.ctx;
    let pixels = null; // small squares go straight into the canvas's pixels
    for (let b = 0; b < batchOrder.length; b++) {
      const count = this.batchCount[b];
      if (count === 0) continue;
      const coords = this.batchXY[b];
      const size = b === dangerBatch ? 1.8 * r : r;
      if (size < 2) {
        pixels ??= this.pixelBuffer();
        this.fillSquares(pixels, coords, count, size, batchPixels[b]);
        continue;
      }
      // Every batch but the trapped has the same size, and the trapped come last: the pixels of
      // the squares are complete before the first circle.
      if (pixels) {
        ctx.putImageData(this.image, 0, 0);
        pixels = null;
      }
      ctx.fillStyle = batchColors[b];
      ctx.beginPath();
      for (let k = 0; k < 2 * count; k += 2) {
        ctx.moveTo(coords[k] + size, coords[k + 1]);
        ctx.arc(coords[k], coords[k + 1], size, 0, 2 * Math.PI);
      }
      ctx.fill();
    }
    if (pixels) ctx.putImageData(this.image, 0, 0);

    const half = Math.max(3, 1.6 * r);
    ctx.lineWidth = 1;
    ctx.strokeStyle = backgroundColor;
    for (let m = 0; m < this.moverCount; m++) {
      const x = this.moverXY[2 * m] - half;
      const y = this.moverXY[2 * m + 1] - half;
      ctx.fillStyle = moverColor(this.moverKinds[m]);
      ctx.fillRect(x, y, 2 * half, 2 * half);
      ctx.strokeRect(x, y, 2 * half, 2 * half);
    }
  }

  // The canvas's pixels, cleared, as 32-bit words; drawn dots replace what is below them.
  pixelBuffer() {
    const { width, height } = this.canvas;
    if (!this.image || this.image.width !== width || this.image.height !== height) {
      this.image = this.ctx.createImageData(width, height);
      this.words = new Uint32Array(this.image.data.buffer);
    }
    this.words.fill(0);
    return this.words;
  }

  // Squares of side 2 × size (CSS pixels) centred on the points, snapped to device pixels.
  fillSquares(pixels, coords, count, size, word) {
    const { width, height } = this.canvas;
    const ratio = this.ratio;
    const half = size * ratio;
    const side = Math.max(1, Math.round(2 * half));
    for (let k = 0; k < 2 * count; k += 2) {
      const left = Math.floor(coords[k] * ratio - half + 0.5);
      const top = Math.floor(coords[k + 1] * ratio - half + 0.5);
      const x0 = Math.max(0, left);
      const y0 = Math.max(0, top);
      const x1 = Math.min(width, left + side);
      const y1 = Math.min(height, top + side);
      for (let y = y0; y < y1; y++) {
        const row = y * width;
        for (let x = x0; x < x1; x++) pixels[row + x] = word;
      }
    }
  }
}
