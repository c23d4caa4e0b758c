'use strict';
// A road graph on candidate points: Delaunay edges that stay on land, shortest paths for the
// routes, and a local search that shapes the junction degrees to the published counts.

const Delaunator = require('delaunator');
const { toXY, haversine } = require('./geo');

class Heap {
  constructor() {
    this.k = [];
    this.v = [];
  }
  get size() {
    return this.k.length;
  }
  push(key, val) {
    const k = this.k, v = this.v;
    let i = k.length;
    k.push(key);
    v.push(val);
    while (i > 0) {
      const p = (i - 1) >> 1;
      if (k[p] <= key) break;
      k[i] = k[p]; v[i] = v[p];
      i = p;
    }
    k[i] = key; v[i] = val;
  }
  pop() {
    const k = this.k, v = this.v;
    const top = v[0];
    const lk = k.pop(), lv = v.pop();
    if (k.length) {
      let i = 0;
      for (;;) {
        let c = 2 * i + 1;
        if (c >= k.length) break;
        if (c + 1 < k.length && k[c + 1] < k[c]) c++;
        if (k[c] >= lk) break;
        k[i] = k[c]; v[i] = v[c];
        i = c;
      }
      k[i] = lk; v[i] = lv;
    }
    return top;
  }
}

// Candidate graph: points [{lat, lon}], edges between Delaunay neighbours no longer than maxLen
// whose straight course stays on land.
function candidateGraph(land, points, maxLen, extraEdges = [], blockers = []) {
  const coords = new Float64Array(points.length * 2);
  points.forEach((p, i) => {
    const [x, y] = toXY(p.lat, p.lon);
    coords[2 * i] = x;
    coords[2 * i + 1] = y;
  });
  const d = new Delaunator(coords);
  const seen = new Set();
  const adj = points.map(() => []);
  const add = (a, b, force) => {
    if (a === b) return;
    const key = a < b ? `${a},${b}` : `${b},${a}`;
    if (seen.has(key)) return;
    const pa = points[a], pb = points[b];
    const len = haversine(pa.lat, pa.lon, pb.lat, pb.lon);
    if (!force) {
      if (len > maxLen) return;
      for (const [c, d2] of blockers) if (a !== c && a !== d2 && b !== c && b !== d2 && crosses(coords, a, b, c, d2)) return;
      if (!land.segmentOnLand(pa.lat, pa.lon, pb.lat, pb.lon, 30)) return;
    }
    seen.add(key);
    adj[a].push({ to: b, len });
    adj[b].push({ to: a, len });
  };
  for (let e = 0; e < d.triangles.length; e++) {
    const a = d.triangles[e];
    const b = d.triangles[e % 3 === 2 ? e - 2 : e + 1];
    add(a, b, false);
  }
  for (const [a, b] of extraEdges) add(a, b, true);
  // A point that no Delaunay edge joins takes the nearest points it can reach over land.
  points.forEach((p, i) => {
    if (adj[i].length >= 2) return;
    const near = points
      .map((q, j) => [haversine(p.lat, p.lon, q.lat, q.lon), j])
      .filter(([d, j]) => j !== i && d < maxLen * 1.5)
      .sort((x, y) => x[0] - y[0]);
    let added = adj[i].length;
    for (const [, j] of near) {
      if (added >= 2) break;
      if (adj[i].some((e) => e.to === j)) continue;
      if (!land.segmentOnLand(p.lat, p.lon, points[j].lat, points[j].lon, 15)) continue;
      add(i, j, true);
      added++;
    }
  });
  return adj;
}

function crosses(xy, a, b, c, d) {
  const o = (p, q, r) => Math.sign((xy[2 * q] - xy[2 * p]) * (xy[2 * r + 1] - xy[2 * p + 1]) - (xy[2 * q + 1] - xy[2 * p + 1]) * (xy[2 * r] - xy[2 * p]));
  return o(a, b, c) * o(a, b, d) < 0 && o(c, d, a) * o(c, d, b) < 0;
}

// Shortest path in the candidate graph from `src` to any node of `targets` (a Set), weighted by
// cost(a, b, len). Returns the node list from src to the target reached, or null.
function shortestPath(adj, src, targets, cost, allowed) {
  const n = adj.length;
  const dist = new Float64Array(n).fill(Infinity);
  const prev = new Int32Array(n).fill(-1);
  const heap = new Heap();
  dist[src] = 0;
  heap.push(0, src);
  while (heap.size) {
    const u = heap.pop();
    if (targets.has(u) && u !== src) {
      const out = [u];
      let c = u;
      while (prev[c] >= 0) {
        c = prev[c];
        out.push(c);
      }
      return out.reverse();
    }
    const du = dist[u];
    for (const { to, len } of adj[u]) {
      if (allowed && !allowed(to)) continue;
      const nd = du + cost(u, to, len);
      if (nd < dist[to]) {
        dist[to] = nd;
        prev[to] = u;
        heap.push(nd, to);
      }
    }
  }
  return null;
}

// The road graph being shaped: a set of nodes (point indices) and undirected edges.
class RoadGraph {
  constructor(nPoints) {
    this.nbr = Array.from({ length: nPoints }, () => new Set());
    this.inH = new Uint8Array(nPoints);
    this.locked = new Set();
    this.nodeCount = 0;
    this.edgeCount = 0;
    // dc[d]: nodes of the graph with degree d.
    this.dc = new Int32Array(64);
    // Total length of the edges, kept when lenOf(a, b) is set before the first edge.
    this.lenOf = null;
    this.len = 0;
  }
  bump(a, delta) {
    const d = this.nbr[a].size;
    if (d > 0) this.dc[d]--;
    if (d + delta > 0) this.dc[d + delta]++;
  }
  key(a, b) {
    return a < b ? `${a},${b}` : `${b},${a}`;
  }
  has(a, b) {
    return this.nbr[a].has(b);
  }
  addNode(a) {
    if (!this.inH[a]) {
      this.inH[a] = 1;
      this.nodeCount++;
    }
  }
  addEdge(a, b, lock) {
    this.addNode(a);
    this.addNode(b);
    if (!this.nbr[a].has(b)) {
      this.bump(a, 1);
      this.bump(b, 1);
      this.nbr[a].add(b);
      this.nbr[b].add(a);
      this.edgeCount++;
      if (this.lenOf) this.len += this.lenOf(a, b);
    }
    if (lock) this.locked.add(this.key(a, b));
  }
  removeEdge(a, b) {
    this.bump(a, -1);
    this.bump(b, -1);
    this.nbr[a].delete(b);
    this.nbr[b].delete(a);
    this.edgeCount--;
    if (this.lenOf) this.len -= this.lenOf(a, b);
    for (const x of [a, b])
      if (this.nbr[x].size === 0) {
        this.inH[x] = 0;
        this.nodeCount--;
      }
  }
  deg(a) {
    return this.nbr[a].size;
  }
  // Whether b can still be reached from a without the edge a-b.
  connectedWithout(a, b) {
    const seen = new Set([a]);
    const stack = [a];
    while (stack.length) {
      const u = stack.pop();
      for (const w of this.nbr[u]) {
        if ((u === a && w === b) || (u === b && w === a)) continue;
        if (w === b) return true;
        if (!seen.has(w)) {
          seen.add(w);
          stack.push(w);
        }
      }
    }
    return false;
  }
  nodes() {
    const out = [];
    for (let i = 0; i < this.inH.length; i++) if (this.inH[i]) out.push(i);
    return out;
  }
  edges() {
    const out = [];
    for (let a = 0; a < this.nbr.length; a++) for (const b of this.nbr[a]) if (a < b) out.push([a, b]);
    return out;
  }
  degreeCounts() {
    const c = new Map();
    for (let a = 0; a < this.nbr.length; a++)
      if (this.inH[a]) c.set(this.nbr[a].size, (c.get(this.nbr[a].size) || 0) + 1);
    return c;
  }
}

// Local search: random additions and removals of edges until error(graph) is 0.
// protect(a) keeps a node's degree fixed; maxDeg bounds degrees. With a temperature(share of the
// iterations done), a worse graph is taken now and then, less often as the search goes on, so
// that the search can leave a dead end.
function shapeDegrees(g, adj, rng, error, opts) {
  const { protect, maxDeg, maxAddLen, iterations } = opts;
  const keep = opts.keep || (() => false);
  let err = error(g);
  let T = 0;
  const better = (ne) => ne < err || (ne === err && rng.next() < 0.3) || (T > 0 && ne > err && rng.next() < Math.exp((err - ne) / T));
  const nodesList = () => g.nodes();
  let nodes = nodesList();
  for (let it = 0; it < iterations && err > 0; it++) {
    if (it % 500 === 0) nodes = nodesList();
    if (opts.temperature) T = opts.temperature(it / iterations);
    const r = rng.next();
    const u = nodes[Math.floor(rng.next() * nodes.length)];
    if (!g.inH[u] || protect(u)) continue;
    if (r < 0.45) {
      // Add an edge from u to a neighbour point (a new dead end when it is not in the graph).
      const cands = adj[u].filter((e) => e.len <= maxAddLen && !g.has(u, e.to) && !protect(e.to));
      if (!cands.length) continue;
      const e = cands[Math.floor(rng.next() * cands.length)];
      if (g.deg(u) + 1 > maxDeg || g.deg(e.to) + 1 > maxDeg) continue;
      const wasIn = g.inH[e.to];
      g.addEdge(u, e.to, false);
      const ne = error(g);
      if (better(ne)) {
        err = ne;
        if (!wasIn) nodes.push(e.to);
      } else g.removeEdge(u, e.to);
    } else {
      // Remove an edge at u: a dead end goes with its node; any other edge only off a cycle.
      const ns = [...g.nbr[u]];
      const v = ns[Math.floor(rng.next() * ns.length)];
      if (v === undefined || protect(v) || g.locked.has(g.key(u, v))) continue;
      const leaf = g.deg(u) === 1 || g.deg(v) === 1;
      if (!leaf && !g.connectedWithout(u, v)) continue;
      if (g.deg(u) === 1 && g.deg(v) === 1) continue;
      if ((g.deg(u) === 1 && keep(u)) || (g.deg(v) === 1 && keep(v))) continue;
      g.removeEdge(u, v);
      const ne = error(g);
      if (better(ne)) err = ne;
      else g.addEdge(u, v, false);
    }
  }
  return err;
}

module.exports = { candidateGraph, shortestPath, RoadGraph, shapeDegrees, Heap };
