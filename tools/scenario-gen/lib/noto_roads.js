'use strict';
// The road network of the noto scenario.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine, pathLength } = require('./geo');
const { coastPoints, fillerPoints, Net, allocate, stretches, shapeDegrees, r5 } = require('./roads');
const { buildSections, drawSections, numberNodes, degrees } = require('./sections');

const BOX = { s: 36.9136, n: 37.5301, w: 136.6748, e: 137.3592 };
const PIN = {
  n0: [36.91349, 137.0236],
  n4270: [37.47776, 137.09929], n4265: [37.47458, 137.0934],
  n616: [37.00701, 136.80911], n590: [37.00473, 136.81259],
  n1548: [37.09263, 136.94586], n1514: [37.08525, 136.93798],
  north: [37.53021, 137.2750],
  // Ends of the longest section, on のと里山海道 north of 徳田大津.
  longA: [37.0292, 136.805], longB: [37.105, 136.83], west: [37.1600, 136.67476], east: [37.4530, 137.3593],
};
const FIXED = [
  ['n4270', 'n4265', '国道249号', 50, 631, { until_h: 450, foot_ok: false, cause: 'トンネル崩落・大規模崩落' }],
  ['n616', 'n590', 'のと里山海道', 70, 401, null],
  ['n1548', 'n1514', '能登島大橋', 45, 1075, { until_h: 200, foot_ok: true, cause: '橋梁損傷' }],
];

const G = (name, speed) => ({ name, speed });
const gk = (g) => `${g.name}|${g.speed}`;

function stem(n) {
  return n.replace(/^(能登島|富来|西海|三井町|門前町|町野町)/, '').replace(/町$/, '');
}

function buildRoads(ctx, setl, nodeShare, attempt = 0) {
  const { land, seed, noise } = ctx;
  const rng = new Rng(seed, attempt ? `noto/roads/${attempt}` : 'noto/roads');

  // --- points ---
  const points = [];
  const pinIdx = {};
  for (const [k, p] of Object.entries(PIN)) { pinIdx[k] = points.length; points.push({ lat: p[0], lon: p[1], tag: k }); }
  const anchorOf = new Map();
  for (let i = 0; i < setl.length; i++) {
    if (nodeShare.has(i)) continue;
    anchorOf.set(i, points.length);
    points.push({ lat: r5(setl[i].pos[0]), lon: r5(setl[i].pos[1]), tag: 'set' });
  }
  for (const [i, host] of nodeShare) anchorOf.set(i, anchorOf.get(host));
  const coast = coastPoints(land, BOX, 650, 170).filter((p) => p.lat > 36.93);
  const keepAway = (list, d) => list.filter((p) => points.every((q) => haversine(p.lat, p.lon, q.lat, q.lon) > d));
  for (const p of keepAway(coast, 280)) points.push(p);
  const nearLong = (la, lo) => {
    const [ax, ay] = toXY(...PIN.longA), [bx, by] = toXY(...PIN.longB), [px, py] = toXY(la, lo);
    const dx = bx - ax, dy = by - ay;
    const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
    return Math.hypot(px - ax - t * dx, py - ay - t * dy) < 450;
  };
  for (let i = points.length - 1; i >= 0; i--) if (points[i].tag === 'coast' && nearLong(points[i].lat, points[i].lon)) points.splice(i, 1);
  const fill = fillerPoints(land, rng, BOX, 820, 2600, points, (la, lo) => la > 36.93 && !nearLong(la, lo));
  for (const p of fill) points.push(p);

  const forced = [[pinIdx.n4270, pinIdx.n4265], [pinIdx.n616, pinIdx.n590], [pinIdx.n1548, pinIdx.n1514]];
  // The exit node lies just off the generalised coastline: join it to its nearest point.
  let n0near = -1, bd = Infinity;
  points.forEach((p, i) => {
    if (i === pinIdx.n0 || p.tag !== 'fill' && p.tag !== 'coast') return;
    const d = haversine(p.lat, p.lon, PIN.n0[0], PIN.n0[1]);
    if (d < bd) { bd = d; n0near = i; }
  });
  forced.push([pinIdx.n0, n0near]);
  // The bridge's mainland end joins the roads of 石崎 and 和倉 by the nearest course over land.
  const bridgeEnd = PIN.n1514;
  const landward = points
    .map((p, i) => [haversine(p.lat, p.lon, bridgeEnd[0], bridgeEnd[1]), i])
    .filter(([d, i]) => d > 30 && d < 1500 && (points[i].tag === 'fill' || points[i].tag === 'coast' || points[i].tag === 'set') && points[i].lat < 37.09)
    .sort((a, b) => a[0] - b[0])
    .find(([, i]) => land.segmentOnLand(bridgeEnd[0], bridgeEnd[1], points[i].lat, points[i].lon, 10));
  if (landward) forced.push([pinIdx.n1514, landward[1]]);
  forced.push([pinIdx.longA, pinIdx.longB]);
  const net = new Net(land, seed, 'noto', points, 2600, forced, [[pinIdx.longA, pinIdx.longB]]);
  net.noise = noise;
  // The exit ends a single section: its only road is the one to its nearest point.
  net.adj[pinIdx.n0] = net.adj[pinIdx.n0].filter((e) => e.to === n0near);
  for (const list of net.adj) for (let k = list.length - 1; k >= 0; k--) if (list[k].to === pinIdx.n0 && list !== net.adj[n0near]) list.splice(k, 1);
  // Routes keep to their own roads where they can, so that each stays one piece.
  net.overlap = 12;
  const g = net.g;

  // --- trunk routes ---
  const P = pinIdx;
  const R = (name, speed, wps, mode) => net.route(G(name, speed), wps, mode);
  net.g.addEdge(P.n4270, P.n4265, true); net.edgeGroup.set(g.key(P.n4270, P.n4265), G('国道249号', 50));
  net.g.addEdge(P.n616, P.n590, true); net.edgeGroup.set(g.key(P.n616, P.n590), G('のと里山海道', 70));
  net.g.addEdge(P.n1548, P.n1514, true); net.edgeGroup.set(g.key(P.n1548, P.n1514), G('能登島大橋', 45));
  net.g.addEdge(P.n0, n0near, true);
  R('のと里山海道', 70, [[36.93, 136.79], P.n590, P.n616, P.longA, P.longB, [37.2, 136.88], [37.27, 136.93]], 'straight');
  R('のと里山海道;能越自動車道', 70, [[37.27, 136.93], [37.285, 136.95]], 'straight');
  R('能越自動車道', 70, [[37.03, 136.86], [37.04, 136.93], [37.02, 136.985]], 'straight');
  R('能越自動車道;七尾氷見道路', 70, [[37.02, 136.985], [36.97, 137.0], n0near, P.n0], 'straight');
  R('田鶴浜道路', 70, [[37.045, 136.875], [37.06, 136.895]], 'straight');
  R('能越自動車道（穴水道路）', 70, [[37.235, 136.9], [37.255, 136.915]], 'straight');
  R('', 70, [[37.285, 136.95], [37.33, 136.94], [37.375, 136.915]], 'straight');
  R('国道249号', 50, [[37.045, 136.965], [37.06, 136.89], [37.12, 136.85], [37.232, 136.91], [37.27, 137.02], [37.31, 137.15],
    [37.30, 137.225], [37.40, 137.235], [37.435, 137.26], [37.465, 137.22], [37.495, 137.175], P.n4270]);
  R('国道249号', 50, [P.n4265, [37.44, 137.0], [37.39, 136.905], [37.35, 136.80], [37.29, 136.77], [37.14, 136.73], [37.006, 136.78], [36.93, 136.772]], 'coast');
  R('国道160号', 50, [[37.045, 136.965], [37.04, 137.04], [36.97, 137.02]], 'coast');
  R('鹿島バイパス', 50, [[37.03, 136.95], [36.97, 136.92], [36.935, 136.9]], 'straight');
  R('国道159号', 50, [[37.035, 136.96], [37.025, 136.955]], 'straight');
  R('七尾バイパス', 50, [[37.065, 136.935], [37.035, 136.985]], 'straight');
  R('国道249号輪島バイパス', 50, [[37.375, 136.92], [37.405, 136.94]], 'straight');
  R('大谷道路', 50, [[37.485, 137.15], [37.505, 137.2]], 'straight');
  R('国道249号仮設迂回路', 50, [[37.465, 137.06], [37.475, 137.085]], 'straight');
  R('荒屋バイパス', 50, [[37.02, 136.77], [37.04, 136.78]], 'straight');
  R('', 50, [[37.32, 137.16], [37.33, 137.18]], 'straight');
  R('七尾輪島線', 45, [[37.06, 136.93], [37.12, 136.85], [37.2, 136.86], [37.28, 136.88], [37.33, 136.93], [37.385, 136.90]], 'inland');
  R('珠洲穴水線', 45, [[37.232, 136.92], [37.27, 137.0], [37.33, 137.08], [37.37, 137.16], [37.41, 137.23]], 'inland');
  R('珠洲道路', 45, [[37.29, 136.96], [37.33, 137.05], [37.37, 137.12]], 'ridge');
  R('珠洲道路', 40, [[37.37, 137.12], [37.40, 137.18]], 'ridge');
  R('珠洲道路', 35, [[37.40, 137.18], [37.43, 137.25]], 'ridge');
  R('大谷狼煙飯田線', 45, [[37.495, 137.175], [37.52, 137.27], [37.50, 137.33], [37.45, 137.29], [37.435, 137.26]], 'coast');
  // The old road of 249 through 宝立 and 上戸: the wider stretch from the south, then the town
  // streets, one road.
  const old249 = R('国道249号旧道', 45, [[37.364, 137.236], [37.385, 137.226]], 'straight');
  R('国道249号旧道', 35, [old249.nodes[old249.nodes.length - 1], [37.43, 137.255]], 'straight');
  R('田尻祖母浦半浦線', 40, [[37.1005, 136.952], [37.144, 136.92], [37.1435, 136.9875], [37.155, 137.04]], 'coast');
  R('七尾鹿島羽咋線', 40, [[37.04, 136.95], [36.98, 136.9], [36.935, 136.86]], 'inland');
  R('末吉七尾線', 40, [[37.04, 136.80], [37.055, 136.87], [37.055, 136.93]], 'inland');
  R('能登サンセットライン（能登外浦広域農道）', 35, [[37.12, 136.75], [37.2, 136.745], [37.27, 136.76], [37.33, 136.73]], 'ridge');
  R('珠洲広域農道', 35, [[37.40, 137.16], [37.45, 137.2], [37.48, 137.24]], 'ridge');

  // Every settlement reaches the network; the extreme points too.
  const anchors = [...new Set(anchorOf.values())];
  rng.shuffle(anchors);
  for (const a of anchors) net.connect(a, G('', 35), 'inland');
  for (const k of ['north', 'west', 'east']) net.connect(P[k], G('', 35), 'inland');

  // Degrees: 291 dead ends, 862 of three, 191 of four, one of five before the loop and the
  // doubled pairs are added; none above five.
  const anchorSet = new Set(anchors);
  const protect = (i) => i === P.n0 || i === n0near;
  const target = { 1: 291, 3: 862, 4: 191, 5: 1 };
  const err = (gr) => Math.abs(gr.dc[1] - target[1]) + Math.abs(gr.dc[3] - target[3]) + Math.abs(gr.dc[4] - target[4]) +
    Math.abs(gr.dc[5] - target[5]) + 10 * gr.dc.slice(6).reduce((a, b) => a + b, 0);
  const left = shapeDegrees(g, net.adj, rng, err, { protect, keep: (i) => anchorSet.has(i) || i === P.north || i === P.west || i === P.east, maxDeg: 5, maxAddLen: 1150, iterations: 400000 });
  if (left !== 0) throw new Error(`degrees off by ${left}: ${[...g.dc.slice(0, 7)]}`);
  return { net, points, pinIdx, anchorOf, n0near, anchorSet };
}

// Published section counts by road group; the generated route names share what is left.
const COUNTS = [
  ['のと里山海道', 70, 112], ['能越自動車道;七尾氷見道路', 70, 77], ['能越自動車道', 70, 76], ['田鶴浜道路', 70, 3],
  ['能越自動車道（穴水道路）', 70, 2], ['のと里山海道;能越自動車道', 70, 1], ['', 70, 104],
  ['国道249号', 50, 513], ['国道160号', 50, 58], ['鹿島バイパス', 50, 29], ['大谷道路', 50, 16], ['七尾バイパス', 50, 13],
  ['国道249号輪島バイパス', 50, 11], ['国道249号仮設迂回路', 50, 8], ['国道159号', 50, 3], ['荒屋バイパス', 50, 3],
  ['郷橋トンネル', 50, 1], ['殿トンネル', 50, 1], ['沢野隧道', 50, 1], ['', 50, 4],
  ['七尾輪島線', 45, 146], ['珠洲穴水線', 45, 88], ['珠洲道路', 45, 67], ['大谷狼煙飯田線', 45, 61], ['能登島大橋', 45, 1],
  ['国道249号旧道', 45, 6], ['', 45, 9],
  ['田尻祖母浦半浦線', 40, 46], ['七尾鹿島羽咋線', 40, 42], ['末吉七尾線', 40, 41], ['珠洲道路', 40, 14], ['', 40, 8],
  ['能登サンセットライン（能登外浦広域農道）', 35, 41], ['珠洲広域農道', 35, 30], ['国道249号旧道', 35, 27], ['珠洲道路', 35, 14],
  // The unnamed local roads, less the loop and the eleven doubled sections added afterwards.
  ['', 35, 1766],
];
// Sections left to the generated route names of each speed, and how many names.
const GENERATED = { 45: [27, 731], 40: [61, 637], 35: [12, 52] };


module.exports = { buildRoads, FIXED, G, gk, stem, PIN, COUNTS, GENERATED };
