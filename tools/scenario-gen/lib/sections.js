'use strict';
// From a shaped graph to numbered road nodes and sections.

const { haversine, pathLength } = require('./geo');
const { chaikin, resample, bend, stretches, splitLengths } = require('./network');
const { cutCourse, simplifyTo, insertionOrder, countFor, r5 } = require('./geom');

// Course of a stretch through its graph nodes: smoothed where the smooth course stays on land.
function stretchCourse(land, rng, pts, wiggle) {
  for (const rounds of [3, 2, 1]) {
    const c = resample(chaikin(pts, rounds), 20);
    if (land.polylineOnLand(c, 20)) {
      if (wiggle > 0) {
        const b = bend(c, rng, wiggle);
        if (land.polylineOnLand(b, 20)) return b;
      }
      return c;
    }
  }
  return resample(pts, 20);
}

// A sideways sine bend of the course, vanishing at both ends.
function sineBend(course, amp) {
  const out = course.map((p) => p.slice());
  const n = out.length - 1;
  const [a0, a1] = out[0], [b0, b1] = out[n];
  const c = Math.cos((37.2 * Math.PI) / 180);
  const dx = (b1 - a1) * c, dy = b0 - a0;
  const l = Math.hypot(dx, dy) || 1;
  for (let i = 1; i < n; i++) {
    const off = amp * Math.sin((Math.PI * i) / n);
    out[i][0] += ((dx / l) * off) / 111195;
    out[i][1] += ((-dy / l) * off) / (111195 * c);
  }
  return out;
}

// Builds nodes and sections. pcs: stretches with .nodes (graph point indices), .group, .k, and
// optionally .fixed ({geom, length}) or .firstLen (length of the first section). keepPoint(i)
// marks graph points that must stay nodes (they are the ends of stretches anyway).
function buildSections(land, rng, points, pcs, wiggleOf) {
  const nodes = [];
  const nodeOfPoint = new Map();
  const nodeAt = (pointIdx) => {
    if (!nodeOfPoint.has(pointIdx)) {
      const p = points[pointIdx];
      nodeOfPoint.set(pointIdx, nodes.length);
      nodes.push({ pos: [r5(p.lat), r5(p.lon)], point: pointIdx });
    }
    return nodeOfPoint.get(pointIdx);
  };
  const sections = [];
  for (const pc of pcs) {
    const a = nodeAt(pc.nodes[0]);
    const b = nodeAt(pc.nodes[pc.nodes.length - 1]);
    if (pc.fixed) {
      sections.push({ a, b, group: pc.group, length: pc.fixed.length, fine: pc.fixed.geom, geom: pc.fixed.geom, fixed: true });
      continue;
    }
    const pts = pc.nodes.map((i) => [r5(points[i].lat), r5(points[i].lon)]);
    const course = stretchCourse(land, rng, pts, wiggleOf(pc));
    course[0] = nodes[a].pos.slice();
    course[course.length - 1] = nodes[b].pos.slice();
    let total = pathLength(course);
    if (pc.firstLen && pc.firstLen > total - 30 && pc.keepCourse) throw new Error(`no room for a section of ${pc.firstLen} m`);
    if (pc.firstLen && pc.firstLen > total - 30) {
      // Too short for its published first section: let the course wind a little more.
      const want = pc.firstLen + Math.max(60, 0.05 * pc.firstLen);
      for (let f = 1; f < 40 && total < want * 0.99; f *= 1.3) {
        const amp = (total / Math.PI) * Math.sqrt((4 * (want - total)) / total) * Math.min(1, f / 4);
        const bent = sineBend(course, amp);
        if (!land.polylineOnLand(bent, 20)) continue;
        for (let i = 0; i < course.length; i++) course[i] = bent[i];
        total = pathLength(course);
      }
      if (pc.firstLen > total - 5) throw new Error(`no room for a section of ${pc.firstLen} m`);
    }
    let at = splitLengths(total, pc.k, rng);
    if (pc.firstLen) {
      const restN = pc.k - 1;
      at = [pc.firstLen + 0.3];
      const rest = total - at[0];
      for (let i = 1; i < restN; i++) at.push(at[0] + (rest * i) / restN);
    }
    const parts = cutCourse(course, at);
    let prev = a;
    parts.forEach((part, i) => {
      let next;
      if (i === parts.length - 1) next = b;
      else {
        next = nodes.length;
        nodes.push({ pos: part[part.length - 1].slice(), point: -1 });
      }
      part[0] = nodes[prev].pos.slice();
      part[part.length - 1] = nodes[next].pos.slice();
      let length = Math.max(1, Math.round(pathLength(part)));
      // A section of a set length keeps it; its course is within a metre of it.
      if (i === 0 && pc.firstLen) {
        if (Math.abs(length - pc.firstLen) > 2) throw new Error(`section of ${pc.firstLen} m came out ${length} m`);
        length = pc.firstLen;
      }
      sections.push({ a: prev, b: next, group: pc.group, length, fine: part, setLength: i === 0 && !!pc.firstLen });
      prev = next;
    });
  }
  return { nodes, sections };
}

// Brings the total length of the sections to `target` metres (within `tol`): first courses are
// straightened where they wind most, then gentle bends are added, one section at a time.
// Sections of published lengths are left as they are.
function tuneLength(land, rng, sections, target, tol) {
  const total = () => sections.reduce((a, s) => a + s.length, 0);
  const movable = sections.filter((s) => !s.fixed && !s.setLength && s.a !== s.b && s.length > 60 && s.group.speed < 70);
  rng.shuffle(movable);
  const chord = (s) => haversine(s.fine[0][0], s.fine[0][1], s.fine[s.fine.length - 1][0], s.fine[s.fine.length - 1][1]);
  if (total() - target > tol) {
    const order = movable.slice().sort((a, b) => b.length - chord(b) - (a.length - chord(a)));
    for (const s of order) {
      const over = total() - target;
      if (over <= tol) break;
      const a = s.fine[0], b = s.fine[s.fine.length - 1];
      const newLen = Math.max(1, Math.round(chord(s)));
      // Blend the course towards the straight line, no further than the excess asks and the
      // shore allows.
      const blend = (f) => {
        const out = s.fine.map((p, i) => {
          const t = i / (s.fine.length - 1);
          const q = [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
          return [p[0] + (q[0] - p[0]) * f, p[1] + (q[1] - p[1]) * f];
        });
        out[0] = a; out[out.length - 1] = b;
        return out;
      };
      const want = Math.min(1, over / Math.max(1, s.length - newLen));
      let done = null;
      for (const f of [want, want * 0.6, want * 0.3]) {
        const c = blend(f);
        if (land.polylineOnLand(c, 20)) { done = c; break; }
      }
      if (!done) continue;
      s.fine = done;
      s.length = Math.max(1, Math.round(pathLength(s.fine)));
    }
  }
  // Bends go to the longer sections, which are drawn with many points anyway.
  movable.sort((a, b) => (b.length > 650 ? 1 : 0) - (a.length > 650 ? 1 : 0));
  for (const s of movable) {
    const need = target - total();
    if (need <= tol) break;
    const L = s.length;
    const add = Math.min(need, (L > 650 ? 0.07 : 0.035) * L);
    const amp = (L / Math.PI) * Math.sqrt((4 * add) / L);
    const out = s.fine.map((p) => p.slice());
    const n = out.length - 1;
    if (n < 2) continue;
    const [a0, a1] = out[0], [b0, b1] = out[n];
    const dx = (b1 - a1) * Math.cos((37.2 * Math.PI) / 180), dy = b0 - a0;
    const l = Math.hypot(dx, dy) || 1;
    for (let i = 1; i < n; i++) {
      const off = amp * Math.sin((Math.PI * i) / n);
      out[i][0] += ((dx / l) * off) / 111195;
      out[i][1] += ((-dy / l) * off) / (111195 * Math.cos((37.2 * Math.PI) / 180));
    }
    if (!land.polylineOnLand(out, 20)) continue;
    s.fine = out;
    s.length = Math.max(1, Math.round(pathLength(out)));
  }
  if (Math.abs(total() - target) > tol) settleLength(land, movable, total, target, tol);
  const off = total() - target;
  if (Math.abs(off) > tol) throw new Error(`total length off by ${off} m`);
}

// The last few metres: one section's course bent out or drawn towards its chord just so far
// that the total comes within `tol` (by bisection on how far).
function settleLength(land, movable, total, target, tol) {
  const reshape = (s, f) => {
    const a = s.fine[0], b = s.fine[s.fine.length - 1], n = s.fine.length - 1;
    const c = Math.cos((37.2 * Math.PI) / 180);
    const dx = (b[1] - a[1]) * c, dy = b[0] - a[0], l = Math.hypot(dx, dy) || 1;
    return s.fine.map((p, i) => {
      const t = i / n;
      if (f < 0) return [p[0] + (a[0] + (b[0] - a[0]) * t - p[0]) * -f, p[1] + (a[1] + (b[1] - a[1]) * t - p[1]) * -f];
      const off = f * s.length * 0.15 * Math.sin(Math.PI * t);
      return [p[0] + ((dx / l) * off) / 111195, p[1] + ((-dy / l) * off) / (111195 * c)];
    });
  };
  const byLength = movable.filter((s) => s.fine.length >= 3).sort((x, y) => y.length - x.length);
  for (const s of byLength) {
    const rest = total() - s.length;
    const lengthAt = (f) => pathLength(reshape(s, f));
    // f from -1 (the chord) to 1 (a bend of 15 % of the length), monotone in the total.
    let lo = -1, hi = 1;
    if (rest + lengthAt(lo) > target + tol || rest + lengthAt(hi) < target - tol) continue;
    for (let k = 0; k < 60; k++) {
      const mid = (lo + hi) / 2;
      if (rest + lengthAt(mid) < target) lo = mid;
      else hi = mid;
    }
    const course = reshape(s, (lo + hi) / 2);
    course[0] = s.fine[0];
    course[course.length - 1] = s.fine[s.fine.length - 1];
    if (!land.polylineOnLand(course, 20)) continue;
    const length = Math.max(1, Math.round(pathLength(course)));
    if (Math.abs(rest + length - target) > tol) continue;
    s.fine = course;
    s.length = length;
    return;
  }
}

// Point counts of the drawings: the fewest points that keep within `tol` metres and 97 % of
// the length, then adjusted so that exactly `twoPoint` sections have two points and the
// longest drawing has exactly `maxPoints`.
function drawSections(land, sections, tol, twoPoint, maxPoints, maxPiece = Infinity) {
  const onLand = (s, n) => land.polylineOnLand(simplifyTo(s.fine, n, s.ins), 8);
  const longestPiece = (s, n) => {
    const g = simplifyTo(s.fine, n, s.ins);
    let m = 0;
    for (let i = 1; i < g.length; i++) m = Math.max(m, haversine(g[i - 1][0], g[i - 1][1], g[i][0], g[i][1]));
    return m;
  };
  for (const s of sections) {
    if (s.fixed) { s.n = s.geom.length; continue; }
    s.ins = insertionOrder(s.fine);
    s.n = Math.min(maxPoints, countFor(s.fine, tol, 0.97, s.ins));
    // A drawing that cuts across a bay keeps more of its points; so does one whose straight
    // pieces would run longer than a road runs straight.
    while (s.n < Math.min(maxPoints - 1, s.fine.length) && (!onLand(s, s.n) || longestPiece(s, s.n) > maxPiece)) s.n++;
  }
  const ratio = (s, n) => pathLength(simplifyTo(s.fine, n, s.ins)) / Math.max(1e-9, pathLength(s.fine));
  let two = sections.filter((s) => s.n === 2).length;
  if (two > twoPoint) {
    const c = sections.filter((s) => !s.fixed && s.n === 2 && s.fine.length >= 3).sort((x, y) => y.ins.dev[2] - x.ins.dev[2]);
    for (const s of c) { if (two === twoPoint) break; s.n = 3; two--; }
  } else if (two < twoPoint) {
    // The straightest of the short sections.
    const c = sections.filter((s) => !s.fixed && s.n >= 3 && s.length <= maxPiece).sort((x, y) => x.ins.dev[2] - y.ins.dev[2]);
    if (process.env.GEN_LOG) console.error(`two-point: ${two}, short candidates ${c.length}, straight enough ${c.filter((s) => s.length <= 50 || ratio(s, 2) >= 0.945).length}`);
    for (const s of c) {
      if (two === twoPoint) break;
      if (s.length > 50 && ratio(s, 2) < 0.945) continue;
      if (!onLand(s, 2)) continue;
      s.n = 2;
      two++;
    }
  }
  if (two !== twoPoint) throw new Error(`two-point drawings: ${two}`);
  const cands = sections.filter((s) => !s.fixed && s.n >= 3 && s.fine.length >= maxPoints).sort((x, y) => y.length - x.length);
  if (!cands.length) throw new Error('no course long enough for the longest drawing');
  if (!sections.some((s) => s.n === maxPoints)) cands[0].n = maxPoints;
  for (const s of sections) {
    if (s.fixed) continue;
    const atSeaEnd = !land.isLand(...s.fine[0]) || !land.isLand(...s.fine[s.fine.length - 1]);
    s.geom = simplifyTo(s.fine, s.n, s.ins).map(([la, lo]) => {
      // Rounded to five decimals, a point right on the shore may slip into the sea: take the
      // neighbouring rounding that stays on land.
      const p = [r5(la), r5(lo)];
      if (land.isLand(p[0], p[1]) || atSeaEnd) return p;
      // A point of a course that skims the shore: the nearest point on land, a few metres off.
      for (let r = 1; r <= 40; r++)
        for (let a = 0; a < 16; a++) {
          const q = [r5(p[0] + (r * 1e-5 * Math.cos((a * Math.PI) / 8))), r5(p[1] + (r * 1.25e-5 * Math.sin((a * Math.PI) / 8)))];
          if (land.isLand(q[0], q[1])) return q;
        }
      return p;
    });
    s.geom[0] = s.fine[0];
    s.geom[s.geom.length - 1] = s.fine[s.fine.length - 1];
    delete s.ins;
  }
}

// Node ids: by latitude (then longitude), with the pinned ones placed at their published numbers.
function numberNodes(nodes, pinned) {
  const order = nodes.map((_, i) => i).sort((a, b) => nodes[a].pos[0] - nodes[b].pos[0] || nodes[a].pos[1] - nodes[b].pos[1] || a - b);
  const pinnedNodes = new Set(pinned.map(([n]) => n));
  const rest = order.filter((i) => !pinnedNodes.has(i));
  const ids = new Array(nodes.length);
  const slots = new Array(nodes.length).fill(-1);
  for (const [n, num] of pinned) slots[num] = n;
  let k = 0;
  for (let s = 0; s < slots.length; s++) if (slots[s] < 0) slots[s] = rest[k++];
  slots.forEach((n, s) => { ids[n] = s; });
  return ids;
}

function degrees(nodes, sections) {
  const d = new Array(nodes.length).fill(0);
  for (const s of sections) { d[s.a]++; d[s.b]++; }
  return d;
}

module.exports = { buildSections, drawSections, numberNodes, degrees, stretchCourse, tuneLength };
