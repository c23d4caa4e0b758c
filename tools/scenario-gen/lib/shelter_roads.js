'use strict';
// The road network of the shelter scenario: 国道249号 along the coast through 宝立 and 上戸 to
// 飯田, its old road through the towns, 珠洲道路 from 飯田 over the hills to the exit in the west,
// 珠洲穴水線 from 宝立 up to 若山, the winding mountain road 旧若山上戸線 from 上戸 to 若山, and
// the local roads of the five districts: 125 nodes and 138 sections of the published names,
// speeds, lengths and cuts, 57.6 km in all.

const { Rng } = require('./rng');
const { haversine } = require('./geo');
const { shortestPath } = require('./graph');
const { coastPoints, fillerPoints, Net, allocate, measuredStretches, shapeDegrees, shedStretches } = require('./roads');
const { buildSections, drawSections, numberNodes, tuneLength } = require('./sections');

const BOX = { s: 37.35771, n: 37.44127, w: 137.14688, e: 137.26391 };
// Points the network must pass: the published sample sections, the settlements' nodes, the
// extreme nodes on the published bounds (249 leaving south, the exit of 珠洲道路 in the west, a
// road north of 飯田, the port road's end in the east), the upper end of the mountain road and
// the hamlets 小屋 and 菅沢.
const PIN = {
  n67: [37.41029, 137.23122], n69: [37.41094, 137.228], n62: [37.40929, 137.23404], n68: [37.41084, 137.23435],
  kamito: [37.420413, 137.244292], houryu: [37.400757, 137.235763], zenno: [37.39813, 137.191128],
  south: [BOX.s, 137.244], exit: [37.4135, BOX.w], north: [BOX.n, 137.257], east: [37.438, BOX.e],
  mountain: [37.4265, 137.2372], koya: [37.3937, 137.1822], sugasawa: [37.3981, 137.1964],
};
const G = (name, speed) => ({ name, speed });
const gk = (g) => `${g.name}|${g.speed}`;
const COUNTS = [
  ['', 35, 55], ['国道249号', 50, 37], ['国道249号旧道', 35, 21], ['珠洲穴水線', 45, 10], ['珠洲道路', 35, 6], ['珠洲道路', 45, 4],
  ['飯田港線', 40, 2], ['旧若山上戸線', 35, 2], ['舟橋川橋', 35, 1],
];
const TOTAL_M = 57600;
// The published lengths of the sample sections and of the cut sections.
const SAMPLES = [['n67', 'n69', 298], ['n62', 'n68', 174]];
const MOUNTAIN_M = 6634;

// The winding mountain road: from above 上戸 north-west past the high ground, then down to 若山.
// Ways over the hills, the first that comes to a length that holds its long section.
const MOUNTAIN_VIA = [
  [[37.4285, 137.2215], [37.4245, 137.2055], [37.4125, 137.1975]],
  [[37.4305, 137.2235], [37.4275, 137.2075], [37.4165, 137.2005], [37.4065, 137.1985]],
  [[37.4315, 137.2265], [37.4295, 137.2105], [37.4215, 137.2025], [37.4105, 137.2035]],
  [[37.4305, 137.2265], [37.4265, 137.2095], [37.4225, 137.1985], [37.4115, 137.1925], [37.4045, 137.1975]],
];
const MOUNTAIN_GRAPH_M = [7050, 7800];

function buildShelterRoads(ctx, attempt) {
  const { land, seed, noise } = ctx;
  const rng = new Rng(seed, `shelter/roads/${attempt}`);

  // --- candidate points: dense in the towns along the coast, sparse over the hills ---
  const points = [];
  const pin = {};
  for (const [k, p] of Object.entries(PIN)) { pin[k] = points.length; points.push({ lat: p[0], lon: p[1], tag: k }); }
  const inner = { s: BOX.s + 0.002, n: BOX.n - 0.002, w: BOX.w + 0.002, e: BOX.e - 0.002 };
  const farFrom = (p) => points.every((q) => haversine(p.lat, p.lon, q.lat, q.lon) > 200);
  for (const p of coastPoints(land, inner, 420, 130)) if (farFrom(p)) points.push(p);
  const town = (la, lo) => land.coast(la, lo) < 1600;
  for (const p of fillerPoints(land, rng, inner, 300, 400, points, town)) points.push(p);
  for (const p of fillerPoints(land, rng, inner, 620, 400, points, (la, lo) => !town(la, lo))) points.push(p);

  const forced = SAMPLES.map(([a, b]) => [pin[a], pin[b]]);
  const net = new Net(land, seed, 'shelter', points, 1300, forced, []);
  net.noise = noise;
  const g = net.g;
  g.lenOf = (a, b) => haversine(points[a].lat, points[a].lon, points[b].lat, points[b].lon);

  // --- the mountain road: one stretch with no junction along it, which no other road crosses ---
  let mountain = null;
  for (const via of MOUNTAIN_VIA) {
    const c = courseThrough(net, [pin.mountain, ...via.map(([la, lo]) => net.nearest(la, lo)), pin.zenno], 'ridge', new Set(Object.values(pin)));
    const len = c ? c.slice(1).reduce((a, v, i) => a + g.lenOf(c[i], v), 0) : 0;
    if (process.env.GEN_LOG) console.error(`shelter draft ${attempt}: mountain road ${Math.round(len)} m`);
    if (len >= MOUNTAIN_GRAPH_M[0] && len <= MOUNTAIN_GRAPH_M[1]) { mountain = c; break; }
  }
  if (!mountain) throw new Error('degrees off: no way over the hills for the mountain road');
  reserve(net, mountain);
  for (let i = 1; i < mountain.length; i++) {
    g.addEdge(mountain[i - 1], mountain[i], true);
    net.edgeGroup.set(g.key(mountain[i - 1], mountain[i]), G('旧若山上戸線', 35));
  }

  // --- the named roads ---
  const lockFixed = (a, b, grp) => { g.addEdge(a, b, true); net.edgeGroup.set(g.key(a, b), grp); };
  lockFixed(pin.n67, pin.n69, G('', 35));
  lockFixed(pin.n62, pin.n68, G('国道249号', 50));
  // 249 passes the towns' centres by; the old road runs through them.
  const centres = new Set([pin.kamito, pin.houryu, pin.n67, pin.n69]);
  const r249 = net.route(G('国道249号', 50), [pin.south, [37.378, 137.241], [37.395, 137.235], pin.n62, pin.n68, [37.4225, 137.2405], [37.4355, 137.2575]], 'straight', true, { avoid: centres });
  net.route(G('国道249号旧道', 35), [[37.392, 137.2365], pin.houryu, [37.4135, 137.2395], pin.kamito, [37.427, 137.2505]], 'coast', true, { exclusive: true });
  const suzu45 = net.route(G('珠洲道路', 45), [[37.434, 137.251], [37.4325, 137.2235]], 'ridge');
  net.route(G('珠洲道路', 35), [suzu45.nodes[suzu45.nodes.length - 1], [37.426, 137.19], pin.exit], 'ridge');
  net.route(G('珠洲穴水線', 45), [pin.houryu, [37.391, 137.208], pin.sugasawa, pin.zenno], 'inland');
  net.route(G('飯田港線', 40), [pin.east, [37.4365, 137.2555]], 'straight');
  // The mountain road comes down to 上戸 by a local road, and a hill road runs from 若山 down to
  // the coast south of 宝立; no other road joins them on the way.
  const quiet = new Set();
  const road = (wps) => {
    const r = net.route(G('', 35), wps, 'inland', true, { exclusive: true });
    for (const v of r.nodes.slice(1, -1)) quiet.add(v);
  };
  road([pin.mountain, pin.kamito]);
  // A lane from 善野 to the hamlet 小屋.
  road([pin.zenno, pin.koya]);
  const on249 = (la, lo) => r249.nodes.reduce((b, v) => (haversine(points[v].lat, points[v].lon, la, lo) < haversine(points[b].lat, points[b].lon, la, lo) ? v : b));
  road([pin.zenno, [37.383, 137.206], on249(37.374, 137.238)]);
  net.connect(pin.north, G('', 35), 'inland');
  // The published local section joins the streets at both its ends.
  attach(net, pin.n67, G('', 35), [pin.n69]);
  attach(net, pin.n69, G('', 35), [pin.n67]);

  // --- degrees and length: 18 dead ends, 13 more sections than nodes, none joining more than
  // four, the exit a dead end, and a drawn length that the courses bring to 57.6 km ---
  if (process.env.GEN_LOG) console.error(`shelter draft ${attempt}: skeleton ${Math.round(g.len)} m, ${g.edgeCount - g.nodeCount} E-V, ${g.dc[1]} dead ends`);
  // Aimed a little short: bends lengthen a course more surely than straightening shortens it.
  const graphTarget = (TOTAL_M - 600) / COURSE_FACTOR;
  const err = (gr) => {
    const E = gr.edgeCount, V = gr.nodeCount;
    const off = Math.max(0, Math.abs(gr.len - graphTarget) - 500);
    return Math.abs(gr.dc[1] - 18) + Math.abs(E - V - 13) * 2 + 10 * gr.dc.slice(5).reduce((a, b) => a + b, 0) +
      5 * Math.abs(gr.deg(pin.exit) - 1) + off / 150;
  };
  const keep = new Set(Object.values(pin));
  const left = shapeDegrees(g, net.adj, rng, err, { protect: (i) => i === pin.exit || quiet.has(i), keep: (i) => keep.has(i), maxDeg: 4, maxAddLen: 600, iterations: 400000, temperature: (t) => 1.5 * (1 - t) ** 2 });
  if (left !== 0) throw new Error(`degrees off by ${left}: ${[...g.dc.slice(0, 6)]} E-V ${g.edgeCount - g.nodeCount} length ${Math.round(g.len)}`);

  // --- stretches and their sections ---
  const groupOf = (a, b) => net.groupOf(a, b, G('', 35));
  const kept = (v) => {
    if (g.deg(v) !== 2 || keep.has(v)) return true;
    const [x, y] = [...g.nbr[v]];
    return gk(groupOf(v, x)) !== gk(groupOf(v, y));
  };
  const pcs = measuredStretches(g, kept, groupOf, points);
  const isPair = (pc, a, b) => pc.nodes.length === 2 && [a, b].every((v) => pc.nodes.includes(v));
  for (const pc of pcs) {
    for (const [a, b, length] of SAMPLES) {
      if (!isPair(pc, pin[a], pin[b])) continue;
      pc.nodes = [pin[a], pin[b]];
      pc.fixed = { geom: [PIN[a], PIN[b]], length };
      pc.fixedK = 1;
    }
    if (pc.group.name === '旧若山上戸線') {
      // From 上戸: the first section is the long cut one.
      if (pc.nodes[0] !== pin.mountain) pc.nodes.reverse();
      pc.firstLen = MOUNTAIN_M;
      pc.fixedK = 2;
      pc.keepCourse = true;
    }
  }
  // 舟橋川橋: one short unnamed stretch in 宝立.
  const bridge = pcs.filter((pc) => !pc.fixed && pc.group.name === '' && pc.length < 400 && pc.length > 60 && !ends(pc).some((v) => keep.has(v)))
    .sort((a, b) => distTo(points, a, 37.395, 137.228) - distTo(points, b, 37.395, 137.228))[0];
  if (!bridge) throw new Error('published sections missing: no stretch for the bridge');
  bridge.group = G('舟橋川橋', 35);
  bridge.fixedK = 1;
  shedStretches(pcs, COUNTS, () => G('', 35));
  // The published cut sections of set lengths: 277 m from 上戸町's node, 106 m and 1,799 m
  // elsewhere on unnamed road, and the shortest section (3 m).
  // Each starts at a node of its own (the start takes a published number), at an end of a
  // stretch long enough for it and one more section.
  const unnamed = pcs.filter((pc) => !pc.fixed && pc.group.name === '' && ends(pc)[0] !== ends(pc)[1]);
  const taken = new Set([pin.kamito, pin.houryu, pin.zenno, pin.exit, pin.n67, pin.n69, pin.n62, pin.n68, pin.mountain]);
  const claim = (len, pick) => {
    for (const pc of unnamed) {
      if (pc.minK || pc.length < len + Math.max(100, 0.08 * len)) continue;
      const start = pick ? pick(pc) : ends(pc).find((v) => !taken.has(v));
      if (start === undefined) continue;
      if (pc.nodes[0] !== start) pc.nodes.reverse();
      for (const v of ends(pc)) taken.add(v);
      pc.firstLen = len;
      pc.minK = 2;
      pc.keepCourse = true;
      return;
    }
    throw new Error(`published sections missing: no stretch for ${len} m`);
  };
  claim(277, (pc) => (ends(pc).includes(pin.kamito) ? pin.kamito : undefined));
  unnamed.sort((a, b) => b.length - a.length);
  claim(1799);
  claim(106);
  claim(3);
  allocate(rng, pcs, new Map(COUNTS.map(([n, s, c]) => [`${n}|${s}`, c])), gk);
  // Bends in proportion to the stretch, gentler on the faster roads.
  const wiggle = (pc) => Math.min(pc.group.speed >= 50 ? 30 : 60, Math.max(15, 0.05 * pc.length));
  const { nodes, sections } = buildSections(land, rng, points, pcs, wiggle);
  if (process.env.GEN_LOG) {
    const m = {};
    for (const s of sections) m[gk(s.group)] = (m[gk(s.group)] || 0) + s.length;
    console.error(`shelter draft ${attempt}: graph ${Math.round(g.len)} m, drawn ${sections.reduce((a, s) => a + s.length, 0)} m ${JSON.stringify(m)}`);
  }
  tuneLength(land, rng, sections, TOTAL_M, 20);
  drawSections(land, sections, 2.5, 111, 34, 650);

  const outside = nodes.find((n) => n.pos[0] < BOX.s || n.pos[0] > BOX.n || n.pos[1] < BOX.w || n.pos[1] > BOX.e);
  if (outside) throw new Error(`degrees off: a node beyond the bounds at ${outside.pos}`);
  if (pieces(nodes.length, sections) !== 1) throw new Error('degrees off: the network falls apart');

  // --- node numbers and cuts ---
  const nodeOf = new Map(nodes.map((n, i) => [n.point, i]).filter(([p]) => p >= 0));
  const withLength = (len, name) => sections.find((s) => s.setLength && s.length === len && s.group.name === name);
  const s277 = withLength(277, ''), s1799 = withLength(1799, ''), s106 = withLength(106, ''), s6634 = withLength(MOUNTAIN_M, '旧若山上戸線');
  if (!s277 || !s1799 || !s106 || !s6634) throw new Error('published sections missing after drawing');
  // The published directions: n88 to n90 (上戸町's node), n7 to n6, n20 to n41, n89 to n79.
  flip(s277);
  const pinned = [
    [nodeOf.get(pin.n67), 67], [nodeOf.get(pin.n69), 69], [nodeOf.get(pin.n62), 62], [nodeOf.get(pin.n68), 68],
    [nodeOf.get(pin.kamito), 90], [s277.a, 88], [nodeOf.get(pin.houryu), 51], [nodeOf.get(pin.zenno), 22], [nodeOf.get(pin.exit), 11],
    [s106.a, 7], [s106.b, 6], [s1799.a, 20], [s1799.b, 41], [s6634.a, 89], [s6634.b, 79],
  ];
  if (s277.b !== nodeOf.get(pin.kamito)) throw new Error('published sections missing: 277 m section off 上戸町');
  const ids = numberNodes(nodes, pinned);
  const cut = (until_h, foot_ok, cause) => ({ until_h, foot_ok, cause });
  s277.cut = cut(106, true, '土砂崩れ');
  s106.cut = cut(61, false, '土砂崩れ');
  s1799.cut = cut(164, true, '土砂崩れ');
  s6634.cut = cut(137, true, '土砂崩れ');
  for (const s of sections) {
    if (s.group.name === '国道249号' || s.group.name === '国道249号旧道') s.cut = cut(90, true, '津波・家屋倒壊');
    if (s.group.name === '珠洲道路') s.cut = cut(50, true, '路面損傷');
  }
  return { nodes, sections, ids };
}

// The drawn length of a network over its graph's straight length: the smoothed courses cut their
// corners and bend a little.
const COURSE_FACTOR = 0.98;

function pieces(n, sections) {
  const parent = [...Array(n).keys()];
  const find = (x) => { while (parent[x] !== x) x = parent[x] = parent[parent[x]]; return x; };
  for (const s of sections) parent[find(s.a)] = find(s.b);
  return new Set(parent.map((_, i) => find(i))).size;
}

function ends(pc) {
  return [pc.nodes[0], pc.nodes[pc.nodes.length - 1]];
}

function distTo(points, pc, lat, lon) {
  return Math.min(...ends(pc).map((v) => haversine(points[v].lat, points[v].lon, lat, lon)));
}

function flip(s) {
  const t = s.a;
  s.a = s.b;
  s.b = t;
  s.geom.reverse();
  s.fine.reverse();
}

// Joins point i to the network by the cheapest local road that reaches a point other than the
// given ones.
function attach(net, i, group, besides) {
  const g = net.g;
  const targets = new Set(g.nodes().filter((v) => v !== i && !besides.includes(v)));
  const p = shortestPath(net.adj, i, targets, net.cost('inland', group, { exclusive: true }), (v) => !besides.includes(v));
  if (!p) throw new Error(`degrees off: point ${i} cannot reach the network`);
  for (let k = 1; k < p.length; k++) {
    g.addEdge(p[k - 1], p[k], true);
    if (!net.edgeGroup.has(g.key(p[k - 1], p[k]))) net.edgeGroup.set(g.key(p[k - 1], p[k]), group);
  }
}

// A course through waypoints (point indices) that never comes back to a point nor passes any of
// `besides` on the way; null if none.
function courseThrough(net, waypoints, mode, besides) {
  const course = [waypoints[0]];
  for (let i = 1; i < waypoints.length; i++) {
    const p = shortestPath(net.adj, course[course.length - 1], new Set([waypoints[i]]), net.cost(mode),
      (v) => v === waypoints[i] || (!course.includes(v) && !besides.has(v)));
    if (!p) return null;
    course.push(...p.slice(1));
  }
  return course;
}

// Makes a course one road of its own: its inner points lose every other candidate edge, and no
// candidate edge may cross it.
function reserve(net, course) {
  const inner = new Set(course.slice(1, -1));
  // No other road is led to its inner points.
  net.reserved = inner;
  const onCourse = new Set(course.map((v, i) => (i ? `${course[i - 1]},${v}` : '')).concat(course.map((v, i) => (i ? `${v},${course[i - 1]}` : ''))));
  const pts = net.points;
  const segs = course.slice(1).map((v, i) => [pts[course[i]], pts[v]]);
  const crosses = (a, b) => segs.some(([c, d]) => properCross(pts[a], pts[b], c, d));
  net.adj = net.adj.map((list, a) => list.filter(({ to: b }) => {
    if (onCourse.has(`${a},${b}`)) return true;
    if (inner.has(a) || inner.has(b)) return false;
    return !crosses(a, b);
  }));
  return course;
}

function properCross(a, b, c, d) {
  const o = (p, q, r) => Math.sign((q.lon - p.lon) * (r.lat - p.lat) - (q.lat - p.lat) * (r.lon - p.lon));
  return o(a, b, c) * o(a, b, d) < 0 && o(c, d, a) * o(c, d, b) < 0;
}

module.exports = { buildShelterRoads, BOX, PIN };
