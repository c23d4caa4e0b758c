'use strict';
// Draws a generated scenario over the GSHHG coastline to a PNG for review: land and sea, the
// municipalities' borders, roads by class, households as dots and district centres as rings.
//   node render.js [--dir DIR] [--id noto|shelter] [--out FILE] [--width PX] [--box s,w,n,e]

const fs = require('fs');
const path = require('path');
const { PNG } = require('pngjs');
const { Land } = require('./lib/geo');
const { TERRITORY } = require('./lib/noto_map');

const args = process.argv.slice(2);
const opt = (name, def) => (args.includes(name) ? args[args.indexOf(name) + 1] : def);
const dir = path.resolve(opt('--dir', path.join(__dirname, '..', '..', 'scenarios')));
const id = opt('--id', 'noto');
const out = path.resolve(opt('--out', path.join(__dirname, 'out', `${id}.png`)));
const spec = JSON.parse(fs.readFileSync(path.join(dir, `${id}.json`), 'utf8'));
const rows = fs.readFileSync(path.join(dir, `${id}_households.csv`), 'utf8').split('\r\n').slice(1, -1).map((l) => l.split(','));

let box;
if (opt('--box')) {
  const [s, w, n, e] = opt('--box').split(',').map(Number);
  box = { s, w, n, e };
} else {
  box = { s: Infinity, w: Infinity, n: -Infinity, e: -Infinity };
  for (const nd of spec.road_nodes) {
    box.s = Math.min(box.s, nd.pos[0]); box.n = Math.max(box.n, nd.pos[0]);
    box.w = Math.min(box.w, nd.pos[1]); box.e = Math.max(box.e, nd.pos[1]);
  }
  const m = 0.01;
  box = { s: box.s - m, n: box.n + m, w: box.w - m, e: box.e + m };
}
const kx = Math.cos((((box.s + box.n) / 2) * Math.PI) / 180);
const W = Number(opt('--width', 1600));
const H = Math.round((W * (box.n - box.s)) / ((box.e - box.w) * kx));
const png = new PNG({ width: W, height: H });
const px = (lat, lon) => [((lon - box.w) / (box.e - box.w)) * W, ((box.n - lat) / (box.n - box.s)) * H];
const set = (x, y, [r, g, b], a = 1) => {
  x = Math.round(x); y = Math.round(y);
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  const i = (y * W + x) * 4;
  png.data[i] = png.data[i] * (1 - a) + r * a;
  png.data[i + 1] = png.data[i + 1] * (1 - a) + g * a;
  png.data[i + 2] = png.data[i + 2] * (1 - a) + b * a;
  png.data[i + 3] = 255;
};
const line = (p, q, col, a = 1) => {
  const [x1, y1] = px(...p), [x2, y2] = px(...q);
  const n = Math.max(1, Math.ceil(Math.hypot(x2 - x1, y2 - y1)));
  for (let i = 0; i <= n; i++) set(x1 + ((x2 - x1) * i) / n, y1 + ((y2 - y1) * i) / n, col, a);
};

const land = new Land();
for (let y = 0; y < H; y++)
  for (let x = 0; x < W; x++) {
    const lat = box.n - ((y + 0.5) / H) * (box.n - box.s), lon = box.w + ((x + 0.5) / W) * (box.e - box.w);
    set(x, y, land.isLand(lat, lon) ? [236, 232, 220] : [170, 200, 226]);
  }
for (const piece of land.pieces) for (let i = 1; i < piece.length; i++) line([piece[i - 1][1], piece[i - 1][0]], [piece[i][1], piece[i][0]], [60, 90, 130]);
if (id === 'noto')
  for (const poly of Object.values(TERRITORY))
    for (let i = 0; i < poly.length; i++) {
      const p = poly[i], q = poly[(i + 1) % poly.length];
      for (let t = 0; t < 40; t++) {
        const a = [p[0] + ((q[0] - p[0]) * t) / 40, p[1] + ((q[1] - p[1]) * t) / 40];
        const b = [p[0] + ((q[0] - p[0]) * (t + 0.5)) / 40, p[1] + ((q[1] - p[1]) * (t + 0.5)) / 40];
        if (land.isLand(a[0], a[1])) line(a, b, [150, 60, 160]);
      }
    }
// Households as dots, larger when the view is close.
const dot = W / ((box.e - box.w) * 88) > 120 ? 1 : 0;
for (const r of rows) {
  const [x, y] = px(Number(r[0]), Number(r[1]));
  for (let dx = 0; dx <= dot; dx++) for (let dy = 0; dy <= dot; dy++) set(x + dx, y + dy, [200, 70, 40], 0.7);
}
const colour = { 70: [20, 120, 40], 50: [200, 40, 40], 45: [230, 130, 20], 40: [150, 110, 20], 35: [90, 90, 90] };
// Roads in the colour of their class; a cut section dashed with black.
const dashed = (p, q, col) => {
  const [x1, y1] = px(...p), [x2, y2] = px(...q);
  const n = Math.max(1, Math.ceil(Math.hypot(x2 - x1, y2 - y1)));
  for (let i = 0; i <= n; i++) set(x1 + ((x2 - x1) * i) / n, y1 + ((y2 - y1) * i) / n, i % 8 < 4 ? col : [0, 0, 0]);
};
for (const r of spec.roads)
  for (let i = 1; i < r.geom.length; i++) (r.cut ? dashed : line)(r.geom[i - 1], r.geom[i], colour[r.speed_kmh] || [0, 0, 0]);
for (const s of spec.settlements) {
  const [x, y] = px(...s.pos);
  for (let a = 0; a < 24; a++) set(x + 3 * Math.cos((a * Math.PI) / 12), y + 3 * Math.sin((a * Math.PI) / 12), [20, 20, 160]);
}
for (const s of spec.sites) {
  const [x, y] = px(...s.pos);
  for (let d = -2; d <= 2; d++) { set(x + d, y, [0, 150, 150]); set(x, y + d, [0, 150, 150]); }
}
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, PNG.sync.write(png));
console.log(`${out}: ${W} x ${H}`);
