'use strict';
// Courses of road sections: a gently winding course between two points that stays on land, cut
// into sections at chosen distances, and simplified to a chosen number of points.

const { toXY, toLatLon, haversine, pathLength } = require('./geo');

const r5 = (v) => Math.round(v * 1e5) / 1e5;

// A course from a to b ([lat, lon]) sampled about every `step` metres, winding by a few sine
// modes whose amplitudes are fractions of the distance. Falls back to gentler courses, and in
// the end the straight line, when a course would leave the land.
function windingCourse(land, rng, a, b, wiggle, step = 20) {
  const [x1, y1] = toXY(a[0], a[1]);
  const [x2, y2] = toXY(b[0], b[1]);
  const dist = Math.hypot(x2 - x1, y2 - y1);
  const n = Math.max(2, Math.ceil(dist / step));
  const nx = dist > 0 ? -(y2 - y1) / dist : 0;
  const ny = dist > 0 ? (x2 - x1) / dist : 0;
  const modes = [];
  const m = dist > 1500 ? 5 : dist > 500 ? 3 : 2;
  for (let j = 1; j <= m; j++) {
    // Higher modes: shorter bends, smaller in proportion to the distance.
    modes.push({ j, amp: (rng.next() * 2 - 1) * wiggle * dist * (j === 1 ? 1 : 0.6 / j), ph: 0 });
  }
  for (let scale = 1; scale > 0.05; scale *= 0.5) {
    const pts = [];
    for (let i = 0; i <= n; i++) {
      const t = i / n;
      let off = 0;
      for (const md of modes) off += md.amp * scale * Math.sin(md.j * Math.PI * t);
      const [la, lo] = toLatLon(x1 + (x2 - x1) * t + nx * off, y1 + (y2 - y1) * t + ny * off);
      pts.push([la, lo]);
    }
    pts[0] = [a[0], a[1]];
    pts[n] = [b[0], b[1]];
    if (land.polylineOnLand(pts, 20)) return pts;
  }
  const pts = [];
  for (let i = 0; i <= n; i++) {
    const t = i / n;
    pts.push([a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t]);
  }
  return pts;
}

function cumulative(pts) {
  const c = [0];
  for (let i = 1; i < pts.length; i++)
    c.push(c[i - 1] + haversine(pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1]));
  return c;
}

// Cuts a course at the given distances from its start (ascending, strictly inside); returns the
// stretches, each starting where the previous ended. Cut points are rounded to 5 decimals.
function cutCourse(pts, at) {
  const c = cumulative(pts);
  const stretches = [];
  let cur = [pts[0]];
  let k = 0;
  for (let i = 1; i < pts.length; i++) {
    while (k < at.length && at[k] < c[i]) {
      const t = (at[k] - c[i - 1]) / (c[i] - c[i - 1] || 1);
      const p = [
        r5(pts[i - 1][0] + (pts[i][0] - pts[i - 1][0]) * t),
        r5(pts[i - 1][1] + (pts[i][1] - pts[i - 1][1]) * t),
      ];
      cur.push(p);
      stretches.push(cur);
      cur = [p];
      k++;
    }
    cur.push(pts[i]);
  }
  stretches.push(cur);
  return stretches.map((pc) => dedupe(pc));
}

function dedupe(pts) {
  const out = [pts[0]];
  for (let i = 1; i < pts.length; i++) {
    const q = out[out.length - 1];
    if (Math.abs(q[0] - pts[i][0]) > 1e-9 || Math.abs(q[1] - pts[i][1]) > 1e-9) out.push(pts[i]);
  }
  if (out.length === 1) out.push(pts[pts.length - 1]);
  return out;
}

function devFromChord(p, a, b) {
  const [px, py] = toXY(p[0], p[1]);
  const [ax, ay] = toXY(a[0], a[1]);
  const [bx, by] = toXY(b[0], b[1]);
  const dx = bx - ax, dy = by - ay;
  const l2 = dx * dx + dy * dy;
  let t = l2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / l2 : 0;
  t = Math.max(0, Math.min(1, t));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Top-down simplification: starting from the two ends, repeatedly keep the point farthest from
// the simplified course. Returns the order in which points are kept and, for each prefix length
// n, the largest deviation of any point not yet kept (dev[n]).
function insertionOrder(pts) {
  const keep = new Uint8Array(pts.length);
  const order = [0, pts.length - 1];
  keep[0] = 1;
  keep[pts.length - 1] = 1;
  const devs = new Float64Array(pts.length);
  const recompute = (i0, i1) => {
    for (let i = i0 + 1; i < i1; i++) devs[i] = devFromChord(pts[i], pts[i0], pts[i1]);
  };
  recompute(0, pts.length - 1);
  const dev = [Infinity, Infinity];
  for (;;) {
    let best = -1, bi = -1;
    for (let i = 1; i < pts.length - 1; i++) if (!keep[i] && devs[i] > best) { best = devs[i]; bi = i; }
    dev.push(Math.max(0, best));
    if (bi < 0) break;
    keep[bi] = 1;
    order.push(bi);
    let lo = bi - 1; while (!keep[lo]) lo--;
    let hi = bi + 1; while (!keep[hi]) hi++;
    recompute(lo, bi);
    recompute(bi, hi);
  }
  // dev[n] for n kept points is the deviation before the (n+1)-th insertion.
  return { order, dev: dev.slice(0, order.length + 1) };
}

function simplifyTo(pts, count, ins) {
  if (pts.length <= count) return pts.slice();
  const o = ins || insertionOrder(pts);
  const idx = o.order.slice(0, count).sort((a, b) => a - b);
  return idx.map((i) => pts[i]);
}

// The smallest point count whose simplified course deviates at most `tol` metres from the full
// one and keeps at least `minRatio` of its length.
function countFor(pts, tol, minRatio, ins) {
  const o = ins || insertionOrder(pts);
  const full = pathLength(pts);
  for (let n = 2; n <= pts.length; n++) {
    if (o.dev[n] !== undefined && o.dev[n] > tol) continue;
    if (pathLength(simplifyTo(pts, n, o)) >= minRatio * full) return n;
  }
  return pts.length;
}

module.exports = { windingCourse, cutCourse, simplifyTo, countFor, insertionOrder, cumulative, r5 };
