'use strict';
// Road networks: candidate points on land, routes between waypoints, the local roads that reach
// every settlement, degrees shaped to the published counts, and the final sections.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine, pathLength, terrainXY } = require('./geo');
const { candidateGraph, shortestPath, RoadGraph, shapeDegrees } = require('./graph');
const { chaikin, resample, bend, stretches, splitLengths } = require('./network');
const { cutCourse, simplifyTo, insertionOrder, r5 } = require('./geom');

// Points every `spacing` metres along the coast, `inset` metres inland.
function coastPoints(land, box, spacing, inset) {
  const out = [];
  for (const poly of land.polys) {
    for (const ring of poly) {
      let acc = spacing;
      for (let i = 0; i + 1 < ring.pts.length; i++) {
        const [x1, y1] = ring.pts[i];
        const [x2, y2] = ring.pts[i + 1];
        const d = Math.hypot(x2 - x1, y2 - y1);
        if (d === 0) continue;
        let t = spacing - acc;
        while (t <= d) {
          const px = x1 + ((x2 - x1) * t) / d, py = y1 + ((y2 - y1) * t) / d;
          const nx = -(y2 - y1) / d, ny = (x2 - x1) / d;
          for (const s of [1, -1]) {
            const qx = px + s * nx * inset, qy = py + s * ny * inset;
            const [la, lo] = toLatLon(qx, qy);
            if (la < box.s || la > box.n || lo < box.w || lo > box.e) continue;
            if (land.isLandXY(qx, qy) && land.coastXY(qx, qy) > inset * 0.5) {
              out.push({ lat: r5(la), lon: r5(lo), tag: 'coast' });
              break;
            }
          }
          t += spacing;
        }
        acc = d - (t - spacing);
      }
    }
  }
  return out;
}

// Random points on land at least `spacing` apart (and from `existing`).
function fillerPoints(land, rng, box, spacing, count, existing, accept) {
  const cell = spacing;
  const grid = new Map();
  const key = (x, y) => `${Math.floor(x / cell)},${Math.floor(y / cell)}`;
  const addp = (x, y) => {
    const k = key(x, y);
    if (!grid.has(k)) grid.set(k, []);
    grid.get(k).push([x, y]);
  };
  const near = (x, y, d) => {
    const cx = Math.floor(x / cell), cy = Math.floor(y / cell);
    for (let dx = -1; dx <= 1; dx++)
      for (let dy = -1; dy <= 1; dy++) {
        const l = grid.get(`${cx + dx},${cy + dy}`);
        if (l) for (const [px, py] of l) if (Math.hypot(px - x, py - y) < d) return true;
      }
    return false;
  };
  for (const p of existing) addp(...toXY(p.lat, p.lon));
  const out = [];
  for (let t = 0; t < count * 30 && out.length < count; t++) {
    const la = box.s + rng.next() * (box.n - box.s), lo = box.w + rng.next() * (box.e - box.w);
    const [x, y] = toXY(la, lo);
    if (near(x, y, spacing)) continue;
    if (!land.isLandXY(x, y) || land.coastXY(x, y) < 120) continue;
    if (accept && !accept(la, lo)) continue;
    addp(x, y);
    out.push({ lat: r5(la), lon: r5(lo), tag: 'fill' });
  }
  return out;
}

class Net {
  constructor(land, seed, name, points, maxLen, forced, blockers) {
    this.land = land;
    this.seed = seed;
    this.rng = new Rng(seed, `${name}/net`);
    this.points = points;
    this.adj = candidateGraph(land, points, maxLen, forced, blockers || []);
    this.g = new RoadGraph(points.length);
    this.edgeGroup = new Map();
    this.midCache = new Map();
    this.noise = null;
  }
  nearest(lat, lon) {
    let best = Infinity, bi = -1;
    this.points.forEach((p, i) => {
      const d = haversine(p.lat, p.lon, lat, lon);
      if (d < best && this.adj[i].length && !(this.reserved && this.reserved.has(i))) { best = d; bi = i; }
    });
    return bi;
  }
  mid(a, b) {
    const k = a < b ? `${a},${b}` : `${b},${a}`;
    let m = this.midCache.get(k);
    if (!m) {
      const pa = this.points[a], pb = this.points[b];
      const la = (pa.lat + pb.lat) / 2, lo = (pa.lon + pb.lon) / 2;
      const coast = this.land.coast(la, lo);
      const [x, y] = toXY(la, lo);
      const height = this.noise ? terrainXY(this.noise, x, y, coast) : coast / 30;
      m = { coast, height };
      this.midCache.set(k, m);
    }
    return m;
  }
  // A named route never runs on another named route's road: that road keeps its first name, so
  // the later route would come apart in pieces there. It may cross it at a junction.
  // Options: `exclusive` keeps the route off every other road, `avoid` off the given points.
  cost(mode, group, opts = {}) {
    return (a, b, len) => {
      if (group && (group.name || opts.exclusive)) {
        const owner = this.edgeGroup.get(this.g.key(a, b));
        const other = owner && (owner.name !== group.name || (opts.exclusive && owner.speed !== group.speed));
        if (other && (opts.exclusive || owner.name)) return Infinity;
      }
      if (opts.avoid && (opts.avoid.has(a) || opts.avoid.has(b))) return Infinity;
      const m = this.mid(a, b);
      let f = 1;
      if (mode === 'coast') f = 1 + Math.pow(Math.max(0, m.coast - 300) / 300, 2);
      else if (mode === 'inland') f = 1 + m.height / 80;
      else if (mode === 'ridge') f = 1 + Math.max(0, 250 - m.height) / 150;
      if (this.g.has(a, b)) f *= this.overlap || 2.5;
      else if (this.g.inH[b] && this.g.deg(b) >= 3) f *= 6;
      return len * f;
    };
  }
  // Adds a route through waypoints; edges not yet named take its group.
  route(group, waypoints, mode, lock = true, opts = {}) {
    const idx = waypoints.map((w) => (typeof w === 'number' ? w : this.nearest(w[0], w[1])));
    const nodes = [idx[0]];
    for (let i = 1; i < idx.length; i++) {
      if (idx[i] === idx[i - 1]) continue;
      const p = shortestPath(this.adj, idx[i - 1], new Set([idx[i]]), this.cost(mode, group, opts));
      if (!p) throw new Error(`no course for ${group.name} at waypoint ${i}`);
      nodes.push(...p.slice(1));
    }
    const edges = [];
    for (let i = 1; i < nodes.length; i++) {
      const a = nodes[i - 1], b = nodes[i];
      if (a === b) continue;
      const k = this.g.key(a, b);
      this.g.addEdge(a, b, lock);
      // A named route takes over the unnamed road it runs on.
      if (!this.edgeGroup.has(k) || (group.name && !this.edgeGroup.get(k).name)) {
        this.edgeGroup.set(k, group);
        edges.push([a, b]);
      }
    }
    return { nodes, edges };
  }
  // Joins a point to the graph by the cheapest course.
  connect(i, group, mode) {
    if (this.g.inH[i]) return;
    const targets = new Set(this.g.nodes());
    const p = shortestPath(this.adj, i, targets, this.cost(mode));
    if (!p) throw new Error(`cannot reach point ${i}`);
    for (let k = 1; k < p.length; k++) {
      const key = this.g.key(p[k - 1], p[k]);
      this.g.addEdge(p[k - 1], p[k], false);
      if (!this.edgeGroup.has(key)) this.edgeGroup.set(key, group);
    }
  }
  groupOf(a, b, fallback) {
    return this.edgeGroup.get(this.g.key(a, b)) || fallback;
  }
}

// Section lengths for each stretch: the group's count of sections shared out by length.
function allocate(rng, stretchList, targets, keyOf) {
  const byGroup = new Map();
  stretchList.forEach((p, i) => {
    const k = keyOf(p.group);
    if (!byGroup.has(k)) byGroup.set(k, []);
    byGroup.get(k).push(i);
  });
  for (const [k, list] of byGroup) {
    const n = targets.get(k);
    if (n === undefined) throw new Error(`no section count for ${k}`);
    const minK = (i) => stretchList[i].minK || 1;
    const fixedK = (i) => stretchList[i].fixedK;
    let floor = list.reduce((a, i) => a + (fixedK(i) || minK(i)), 0);
    if (floor > n) throw new Error(`group ${k}: ${list.length} stretches need ${floor} sections, have ${n}`);
    const total = list.reduce((a, i) => a + (fixedK(i) ? 0 : stretchList[i].length), 0);
    const free = n - list.reduce((a, i) => a + (fixedK(i) || 0), 0);
    for (const i of list) {
      const p = stretchList[i];
      p.k = fixedK(i) || Math.max(minK(i), Math.round((free * p.length) / Math.max(1, total)));
    }
    let sum = list.reduce((a, i) => a + stretchList[i].k, 0);
    const adjustable = list.filter((i) => !fixedK(i));
    while (sum !== n) {
      if (sum < n) {
        // Split the stretch whose sections are longest.
        let bi = adjustable[0], bl = -1;
        for (const i of adjustable) {
          const l = stretchList[i].length / stretchList[i].k;
          if (l > bl) { bl = l; bi = i; }
        }
        stretchList[bi].k++;
        sum++;
      } else {
        let bi = -1, bl = Infinity;
        for (const i of adjustable) {
          const p = stretchList[i];
          if (p.k <= minK(i)) continue;
          const l = p.length / (p.k - 1);
          if (l < bl) { bl = l; bi = i; }
        }
        if (bi < 0) throw new Error(`group ${k} cannot shed sections`);
        stretchList[bi].k--;
        sum--;
      }
    }
  }
}

// Stretches between kept nodes, each with its length along the ground in metres.
function measuredStretches(g, kept, groupOf, points) {
  const pcs = stretches(g, kept, groupOf);
  for (const pc of pcs) {
    pc.length = 0;
    for (let i = 1; i < pc.nodes.length; i++) {
      const a = points[pc.nodes[i - 1]], b = points[pc.nodes[i]];
      pc.length += haversine(a.lat, a.lon, b.lat, b.lon);
    }
  }
  return pcs;
}

function ends(pc) {
  return [pc.nodes[0], pc.nodes[pc.nodes.length - 1]];
}

function sharesEnd(p, q) {
  return ends(p).some((v) => ends(q).includes(v));
}

// The stretches at the ends of a road: those with an end that no other stretch of the road
// touches; giving one of them up leaves the rest in one piece. A road of several speeds
// ("珠洲道路") counts as one, so a part of one speed may end where another goes on.
function endStretches(pcs, name, speed) {
  const road = pcs.filter((pc) => pc.group.name === name);
  if (road.length < 2) return [];
  const touch = new Map();
  for (const pc of road) for (const v of ends(pc)) touch.set(v, (touch.get(v) || 0) + 1);
  return road.filter((pc) => (speed === undefined || pc.group.speed === speed) && ends(pc)[0] !== ends(pc)[1] &&
    ends(pc).some((v) => touch.get(v) === 1));
}

// Roads whose courses cross more junctions than they have sections give up stretches at their
// ends, the shortest first, until their sections suffice; so each stays one piece. counts:
// [name, speed, sections]; instead(stretch, name) is the road a given-up stretch becomes.
function shedStretches(pcs, counts, instead) {
  const need = (pc) => pc.fixedK || pc.minK || 1;
  for (const [name, speed, count] of counts) {
    const mine = pcs.filter((pc) => pc.group.name === name && pc.group.speed === speed);
    for (let used = mine.reduce((a, pc) => a + need(pc), 0); used > count; ) {
      const cand = endStretches(pcs, name, speed).filter((pc) => !pc.fixed);
      if (!cand.length) throw new Error(`degrees off: ${name || 'unnamed road'} at ${speed} km/h crosses too many junctions`);
      cand.sort((a, b) => a.length - b.length);
      const pc = cand[0];
      const to = instead(pc, name);
      if (to.name === name && to.speed === speed) throw new Error(`degrees off: ${name || 'unnamed road'} at ${speed} km/h has too many stretches`);
      pc.group = to;
      used -= need(pc);
    }
  }
}

module.exports = { endStretches, shedStretches, sharesEnd, coastPoints, fillerPoints, Net, allocate, chaikin, resample, bend, stretches, measuredStretches, splitLengths, cutCourse, simplifyTo, insertionOrder, shapeDegrees, pathLength, r5 };
