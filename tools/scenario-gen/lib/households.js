'use strict';
// Household rows: sizes dealt to settlements so that each settlement's persons add up to its
// population, elderly shares whose person-weighted mean is the settlement's, and positions on
// land inside the settlement's disc with elevation and distance to the coast.

const { toXY, toLatLon, haversine, terrainAt } = require('./geo');

// Deals a multiset of household sizes to settlements. rows[i] slots for settlement i whose sizes
// add up to pops[i]; fixed[i] lists sizes already placed there (counted in rows and pops).
function dealSizes(rng, sizes, rows, pops, fixed) {
  const n = rows.length;
  const slots = [];
  const pool = rng.shuffle(sizes.slice());
  // Big households first, to the settlements that can hold them.
  pool.sort((a, b) => (b >= 6 ? b : 0) - (a >= 6 ? a : 0));
  const free = rows.map((r, i) => r - (fixed[i] || []).length);
  const room = pops.map((p, i) => p - (fixed[i] || []).reduce((a, b) => a + b, 0));
  const lists = rows.map((_, i) => []);
  const order = [...Array(n).keys()];
  let pi = 0;
  // Sizes of 6 and more go to settlements with room for them beyond one person per other row.
  while (pi < pool.length && pool[pi] >= 6) {
    const s = pool[pi];
    const cands = order.filter((i) => free[i] - lists[i].length > 0 && room[i] - s - (free[i] - lists[i].length - 1) >= 0 && room[i] / Math.max(1, free[i]) > 2.3);
    if (!cands.length) throw new Error(`no room for a household of ${s}`);
    // Prefer larger settlements.
    cands.sort((a, b) => room[b] - room[a]);
    const i = cands[Math.floor(rng.next() * Math.min(cands.length, 40))];
    lists[i].push(s);
    pi++;
  }
  const rest = pool.slice(pi);
  rng.shuffle(rest);
  let k = 0;
  for (let i = 0; i < n; i++) while (lists[i].length < free[i]) lists[i].push(rest[k++]);
  if (k !== rest.length) throw new Error(`sizes left over: ${rest.length - k}`);
  // Repair: swap rows between settlements until every sum matches.
  const sum = lists.map((l) => l.reduce((a, b) => a + b, 0));
  const d = room.map((r, i) => r - sum[i]);
  const big = (x) => x >= 6;
  for (let guard = 0; guard < 5e6; guard++) {
    const need = [];
    const over = [];
    for (let i = 0; i < n; i++) {
      if (d[i] > 0) need.push(i);
      else if (d[i] < 0) over.push(i);
    }
    if (!need.length) break;
    const i = need[Math.floor(rng.next() * need.length)];
    const j = over[Math.floor(rng.next() * over.length)];
    const want = Math.min(d[i], -d[j]);
    // Find a in i and b in j with 0 < b - a <= want.
    const li = lists[i], lj = lists[j];
    let done = false;
    for (let t = 0; t < 40 && !done; t++) {
      const ai = Math.floor(rng.next() * li.length);
      const bj = Math.floor(rng.next() * lj.length);
      const delta = lj[bj] - li[ai];
      if (delta > 0 && delta <= want && !big(lj[bj]) && !big(li[ai])) {
        const tmp = li[ai];
        li[ai] = lj[bj];
        lj[bj] = tmp;
        d[i] -= delta;
        d[j] += delta;
        done = true;
      }
    }
  }
  for (let i = 0; i < n; i++) if (d[i] !== 0) throw new Error(`settlement ${i} persons off by ${d[i]}`);
  return lists.map((l, i) => (fixed[i] || []).concat(l));
}

// Elderly shares for the rows of one settlement: person-weighted mean `target` (to three
// decimals). kinds: per row 'zero', 'one', 'over' (above 1) or 'mid'; values for 'mid' rows are
// spread around the target and then corrected.
function elderlyShares(rng, sizes, target, kinds, fixedValues) {
  const v = sizes.map((s, i) => {
    if (fixedValues[i] !== undefined) return fixedValues[i];
    switch (kinds[i]) {
      case 'zero': return 0;
      case 'one': return 1;
      case 'over': return Math.round((1.05 + rng.next() * 0.95) * 1000) / 1000;
      default: {
        const x = target * (0.45 + 1.1 * rng.next());
        return Math.min(0.999, Math.max(0.001, Math.round(x * 1000) / 1000));
      }
    }
  });
  const persons = sizes.reduce((a, b) => a + b, 0);
  const want = target * persons;
  const adjustable = v.map((_, i) => i).filter((i) => fixedValues[i] === undefined && kinds[i] === 'mid');
  const overIdx = v.map((_, i) => i).filter((i) => fixedValues[i] === undefined && kinds[i] === 'over');
  const total = () => v.reduce((a, x, i) => a + x * sizes[i], 0);
  for (let round = 0; round < 200000; round++) {
    const diff = want - total();
    if (Math.abs(diff) / persons < 0.00001) break;
    const pool = adjustable.length ? adjustable : overIdx;
    if (!pool.length) break;
    const i = pool[Math.floor(rng.next() * pool.length)];
    const lo = kinds[i] === 'over' ? 1.001 : 0.001;
    const hi = kinds[i] === 'over' ? 12.0 : 0.999;
    const step = Math.max(-0.3, Math.min(0.3, diff / sizes[i]));
    const nv = Math.min(hi, Math.max(lo, Math.round((v[i] + step) * 1000) / 1000));
    v[i] = nv;
  }
  const mean = total() / persons;
  if (Math.abs(mean - target) >= 0.0005) throw new Error(`elderly mean ${mean} for ${target}`);
  return v;
}

// A point on land within the disc, denser towards the centre.
function pointInDisc(land, rng, lat, lon, radius, accept, tries = 4000) {
  const [cx, cy] = toXY(lat, lon);
  for (let t = 0; t < tries; t++) {
    const r = radius * Math.pow(rng.next(), 0.75);
    const a = rng.next() * 2 * Math.PI;
    const x = cx + r * Math.cos(a), y = cy + r * Math.sin(a);
    if (Math.hypot(x - cx, y - cy) > radius - 0.5) continue;
    if (!land.isLandXY(x, y)) continue;
    const [pla, plo] = toLatLon(x, y);
    const p = [Math.round(pla * 1e6) / 1e6, Math.round(plo * 1e6) / 1e6];
    if (haversine(lat, lon, p[0], p[1]) > radius - 0.5) continue;
    const coast = land.coastXY(...toXY(p[0], p[1]));
    if (accept && !accept(p, coast)) continue;
    if (!land.isLand(p[0], p[1])) continue;
    return { lat: p[0], lon: p[1], coast };
  }
  return null;
}

// A point on land in the disc whose distance to the coast reads `target` whole metres: from
// points near that distance, small steps until it does.
function pointAtCoastDistance(land, rng, lat, lon, radius, target, accept) {
  for (let t = 0; t < 200; t++) {
    const p = pointInDisc(land, rng, lat, lon, radius, (q, c) => Math.abs(c - target) < 300, 500);
    if (!p) continue;
    const [x, y] = toXY(p.lat, p.lon);
    for (let a = 0; a < 16; a++) {
      for (let d = 0; d < 400; d += 0.5) {
        const [la, lo] = toLatLon(x + d * Math.cos((a * Math.PI) / 8), y + d * Math.sin((a * Math.PI) / 8));
        const q = [Math.round(la * 1e6) / 1e6, Math.round(lo * 1e6) / 1e6];
        const c = land.coast(q[0], q[1]);
        if (Math.round(c) !== target) continue;
        if (!land.isLand(q[0], q[1]) || haversine(lat, lon, q[0], q[1]) > radius - 0.5) continue;
        if (accept && !accept(q, c)) continue;
        return { lat: q[0], lon: q[1], coast: c };
      }
    }
  }
  return null;
}

function elevationAt(noise, lat, lon, coast) {
  return terrainAt(noise, lat, lon, coast);
}

// The shortest text of a number with at least one digit after the point.
function decText(v) {
  const s = String(v);
  return /[.e]/.test(s) ? s : `${s}.0`;
}

module.exports = { dealSizes, elderlyShares, pointInDisc, pointAtCoastDistance, elevationAt, decText };

// Houses of a district stand in clusters: along the roads that run through it and on its low
// ground, a denser one at its centre. Returns a function that draws a position { lat, lon, coast }
// for which accept(point, coast) holds, or null.
function clusterSampler(land, rng, noise, lat, lon, radius, rows, roadPts) {
  const [cx, cy] = toXY(lat, lon);
  const inDisc = (x, y) => Math.hypot(x - cx, y - cy) <= radius - 1;
  const low = (x, y) => {
    if (!land.isLandXY(x, y)) return false;
    const [la, lo] = toLatLon(x, y);
    const h = terrainAt(noise, la, lo, land.coastXY(x, y));
    return rng.next() < Math.exp(-h / 35);
  };
  // Road points inside the disc: [x, y, dx, dy] with the road's direction.
  const along = roadPts.filter(([x, y]) => inDisc(x, y));
  const k = Math.max(1, Math.min(14, Math.round(rows / 35)));
  const clusters = [{ x: cx, y: cy, dx: 1, dy: 0, w: 2.5, spread: Math.min(radius * 0.35, 90 + 2.2 * Math.sqrt(rows) * 10) }];
  for (let t = 0; clusters.length < k + 1 && t < 400; t++) {
    let c;
    if (along.length && rng.next() < 0.8) {
      const [x, y, dx, dy] = along[Math.floor(rng.next() * along.length)];
      c = { x, y, dx, dy };
    } else {
      const r = radius * Math.sqrt(rng.next());
      const a = rng.next() * 2 * Math.PI;
      c = { x: cx + r * Math.cos(a), y: cy + r * Math.sin(a), dx: Math.cos(a), dy: Math.sin(a) };
    }
    if (!inDisc(c.x, c.y) || !low(c.x, c.y)) continue;
    c.w = 0.4 + rng.next();
    c.spread = 40 + rng.next() * 110;
    clusters.push(c);
  }
  const total = clusters.reduce((a, c) => a + c.w, 0);
  return (accept, tries = 3000) => {
    for (let t = 0; t < tries; t++) {
      let u = rng.next() * total;
      let c = clusters[0];
      for (const q of clusters) { u -= q.w; if (u <= 0) { c = q; break; } }
      // Along the road the houses string out; across it they keep close.
      const a = rng.normal() * c.spread * 1.6, b = rng.normal() * c.spread * 0.5;
      const x = c.x + a * c.dx - b * c.dy, y = c.y + a * c.dy + b * c.dx;
      if (!inDisc(x, y) || !land.isLandXY(x, y)) continue;
      const [pla, plo] = toLatLon(x, y);
      const p = [Math.round(pla * 1e6) / 1e6, Math.round(plo * 1e6) / 1e6];
      if (haversine(lat, lon, p[0], p[1]) > radius - 0.5 || !land.isLand(p[0], p[1])) continue;
      const coast = land.coast(p[0], p[1]);
      if (accept && !accept(p, coast)) continue;
      return { lat: p[0], lon: p[1], coast };
    }
    return null;
  };
}

// Points of road courses, every few tens of metres, with the local direction: [x, y, dx, dy].
function roadPoints(courses) {
  const out = [];
  for (const c of courses) {
    for (let i = 1; i < c.length; i++) {
      const [x1, y1] = toXY(c[i - 1][0], c[i - 1][1]);
      const [x2, y2] = toXY(c[i][0], c[i][1]);
      const d = Math.hypot(x2 - x1, y2 - y1);
      if (d < 1) continue;
      out.push([x1, y1, (x2 - x1) / d, (y2 - y1) / d]);
    }
  }
  return out;
}

module.exports.clusterSampler = clusterSampler;
module.exports.roadPoints = roadPoints;
