'use strict';
// Turns a shaped road graph into road nodes and sections: the graph's chains become smooth
// courses, each run of one road name is cut into the number of sections its name needs, and
// every section gets its length along the course and a simplified drawing.

const { pathLength, haversine } = require('./geo');
const { cutCourse, simplifyTo, insertionOrder, r5 } = require('./geom');

function chaikin(pts, rounds) {
  let cur = pts;
  for (let r = 0; r < rounds; r++) {
    if (cur.length < 3) return cur;
    const out = [cur[0]];
    for (let i = 0; i + 1 < cur.length; i++) {
      const [a0, a1] = cur[i];
      const [b0, b1] = cur[i + 1];
      out.push([0.75 * a0 + 0.25 * b0, 0.75 * a1 + 0.25 * b1]);
      out.push([0.25 * a0 + 0.75 * b0, 0.25 * a1 + 0.75 * b1]);
    }
    out.push(cur[cur.length - 1]);
    cur = out;
  }
  return cur;
}

// Resamples a course about every `step` metres, keeping its ends.
function resample(pts, step) {
  const out = [pts[0]];
  let carry = 0;
  for (let i = 1; i < pts.length; i++) {
    const [a0, a1] = pts[i - 1];
    const [b0, b1] = pts[i];
    const d = haversine(a0, a1, b0, b1);
    let t = step - carry;
    while (t < d) {
      const f = t / d;
      out.push([a0 + (b0 - a0) * f, a1 + (b1 - a1) * f]);
      t += step;
    }
    carry = d - (t - step);
  }
  const last = pts[pts.length - 1];
  const q = out[out.length - 1];
  if (haversine(q[0], q[1], last[0], last[1]) < step * 0.3 && out.length > 1) out.pop();
  out.push(last);
  return out;
}

// Adds gentle bends to a course: a sideways offset that vanishes at both ends.
function bend(pts, rng, amp) {
  if (amp <= 0 || pts.length < 3) return pts;
  const n = pts.length - 1;
  const modes = [];
  const total = pathLength(pts);
  const waves = Math.max(1, Math.round(total / 900));
  for (let j = 1; j <= 3; j++) modes.push({ f: waves * j, a: (rng.next() * 2 - 1) * amp / j });
  const out = pts.map((p) => p.slice());
  for (let i = 1; i < n; i++) {
    const t = i / n;
    const [p0, p1] = pts[i - 1];
    const [q0, q1] = pts[i + 1];
    let dx = (q1 - p1) * Math.cos((37.2 * Math.PI) / 180), dy = q0 - p0;
    const l = Math.hypot(dx, dy) || 1;
    dx /= l; dy /= l;
    let off = 0;
    for (const m of modes) off += m.a * Math.sin(Math.PI * m.f * t) * Math.sin(Math.PI * t);
    // Offset in metres along the normal (-dy, dx) of the local direction.
    out[i][0] += (dx * off) / 111195;
    out[i][1] += (-dy * off) / (111195 * Math.cos((37.2 * Math.PI) / 180));
  }
  return out;
}

// Stretches of the graph between kept vertices. keptFn(v) says whether a vertex must stay a node;
// group(a, b) gives the road group of an edge.
function stretches(g, keptFn, group) {
  const done = new Set();
  const out = [];
  const nodes = g.nodes();
  for (const v of nodes) {
    if (!keptFn(v)) continue;
    for (const w of g.nbr[v]) {
      const k0 = g.key(v, w);
      if (done.has(k0)) continue;
      const seq = [v, w];
      done.add(k0);
      let prev = v, cur = w;
      while (!keptFn(cur)) {
        let next = -1;
        for (const x of g.nbr[cur]) if (x !== prev) next = x;
        if (next < 0) break;
        done.add(g.key(cur, next));
        seq.push(next);
        prev = cur;
        cur = next;
      }
      out.push({ nodes: seq, group: group(seq[0], seq[1]) });
    }
  }
  return out;
}

// Splits a stretch length into k section lengths: many short sections between junctions, bridges
// and bends, and a few long ones.
function splitLengths(total, k, rng) {
  const w = [];
  for (let i = 0; i < k; i++) w.push(0.04 + Math.pow(rng.next(), 6) * 4);
  const s = w.reduce((a, b) => a + b, 0);
  const at = [];
  let acc = 0;
  for (let i = 0; i + 1 < k; i++) {
    acc += (w[i] / s) * total;
    at.push(acc);
  }
  return at;
}

module.exports = { chaikin, resample, bend, stretches, splitLengths, pathLength, cutCourse, simplifyTo, insertionOrder, r5 };
