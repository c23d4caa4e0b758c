'use strict';
// The shelter scenario: the published text plus the generated roads and households of the five
// districts around 宝立小中学校.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine, pathLength, elevEnvelope } = require('./geo');
const { dec, scenarioText } = require('./emit');
const PUB = require('./published');
const { coastPoints, fillerPoints, Net, allocate, measuredStretches, shapeDegrees, r5 } = require('./roads');
const { buildSections, drawSections, numberNodes, degrees, tuneLength } = require('./sections');
const { dealSizes, elderlyShares, pointInDisc, pointAtCoastDistance, elevationAt, decText } = require('./households');

const BOX = { s: 37.35771, n: 37.44127, w: 137.14688, e: 137.26391 };
const PIN = {
  n67: [37.41029, 137.23122], n69: [37.41094, 137.228], n62: [37.40929, 137.23404], n68: [37.41084, 137.23435],
  kamito: [37.420413, 137.244292], houryu: [37.400757, 137.235763], zenno: [37.39813, 137.191128],
  exit: [37.4145, 137.1965], south: [BOX.s, 137.2445], west: [37.40, BOX.w], north: [BOX.n, 137.25], east: [37.438, BOX.e],
  longA: [37.4105, 137.1655], longB: [37.4215, 137.2395],
};
const G = (name, speed) => ({ name, speed });
const gk = (g) => `${g.name}|${g.speed}`;
const COUNTS = [
  ['', 35, 55], ['国道249号', 50, 37], ['国道249号旧道', 35, 21], ['珠洲穴水線', 45, 10], ['珠洲道路', 35, 6], ['珠洲道路', 45, 4],
  ['飯田港線', 40, 2], ['旧若山上戸線', 35, 2], ['舟橋川橋', 35, 1],
];

const SETTLEMENTS = [
  ['上戸町', [37.420413, 137.244292], 446, 1683, 0.478, 0.495, 191],
  ['善野', [37.39813, 137.191128], 14, 233, 1.786, 0.264, 8],
  ['宝立町', [37.400757, 137.235763], 1742, 3667, 0.582, 0.495, 717],
  ['小屋', [37.393801, 137.18177], 8, 150, 0.0, 0.264, 4],
  ['菅沢', [37.398162, 137.1969], 4, 150, 0.0, 0.264, 2],
];

function buildRoads(ctx, attempt) {
  const { land, seed, noise } = ctx;
  const rng = new Rng(seed, `shelter/roads/${attempt}`);
  const points = [];
  const pin = {};
  for (const [k, p] of Object.entries(PIN)) { pin[k] = points.length; points.push({ lat: p[0], lon: p[1], tag: k }); }
  const inner = { s: BOX.s + 0.003, n: BOX.n - 0.003, w: BOX.w + 0.003, e: BOX.e - 0.003 };
  const nearLong = (la, lo) => {
    const [ax, ay] = toXY(...PIN.longA), [bx, by] = toXY(...PIN.longB), [px, py] = toXY(la, lo);
    const dx = bx - ax, dy = by - ay;
    const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
    return Math.hypot(px - ax - t * dx, py - ay - t * dy) < 400;
  };
  const farFrom = (p) => points.every((q) => haversine(p.lat, p.lon, q.lat, q.lon) > 250);
  for (const p of coastPoints(land, inner, 500, 150)) if (farFrom(p) && !nearLong(p.lat, p.lon)) points.push(p);
  for (const p of fillerPoints(land, rng, inner, 420, 600, points, (la, lo) => !nearLong(la, lo))) points.push(p);
  const forced = [[pin.n67, pin.n69], [pin.n62, pin.n68], [pin.longA, pin.longB]];
  const net = new Net(land, seed, 'shelter', points, 2400, forced, [[pin.longA, pin.longB]]);
  net.noise = noise;
  const g = net.g;
  const lockFixed = (a, b, grp) => { g.addEdge(a, b, true); net.edgeGroup.set(g.key(a, b), grp); };
  lockFixed(pin.n67, pin.n69, G('', 35));
  lockFixed(pin.n62, pin.n68, G('国道249号', 50));
  lockFixed(pin.longA, pin.longB, G('旧若山上戸線', 35));
  net.route(G('国道249号', 50), [pin.south, [37.395, 137.232], pin.n62, pin.n68, [37.42, 137.245], [37.436, 137.258]], 'straight');
  net.route(G('国道249号旧道', 35), [[37.398, 137.228], [37.425, 137.25]], 'straight');
  net.route(G('珠洲穴水線', 45), [[37.40, 137.226], [37.388, 137.205]], 'inland');
  net.route(G('珠洲道路', 45), [[37.435, 137.25], [37.425, 137.215]], 'ridge');
  net.route(G('珠洲道路', 35), [[37.425, 137.215], pin.exit], 'ridge');
  net.route(G('飯田港線', 40), [pin.east, [37.437, 137.255]], 'straight');
  for (const k of ['kamito', 'houryu', 'zenno', 'north', 'n67', 'n69', 'west']) net.connect(pin[k], G('', 35), 'straight');
  for (const p of points.map((_, i) => i)) if (!g.inH[p] && net.adj[p].length && rng.next() < 0.05) net.connect(p, G('', 35), 'inland');
  const keep = new Set(Object.values(pin));
  const err = (gr) => {
    const E = gr.edgeCount, V = gr.nodeCount;
    return Math.abs(gr.dc[1] - 18) + Math.abs(E - V - 13) * 2 + 10 * gr.dc.slice(5).reduce((a, b) => a + b, 0) + 5 * Math.abs(gr.deg(pin.exit) - 1);
  };
  const left = shapeDegrees(g, net.adj, rng, err, { protect: () => false, keep: (i) => keep.has(i), maxDeg: 4, maxAddLen: 520, iterations: 600000 });
  if (left !== 0) throw new Error(`shelter degrees off by ${left}: ${[...g.dc.slice(0, 7)]} E-V ${g.edgeCount - g.nodeCount}`);
  if (g.deg(pin.exit) !== 1) throw new Error('the exit is no dead end');

  const groupOf = (a, b) => net.groupOf(a, b, G('', 35));
  const kept = (v) => {
    if (g.deg(v) !== 2 || keep.has(v)) return true;
    const [x, y] = [...g.nbr[v]];
    return gk(groupOf(v, x)) !== gk(groupOf(v, y));
  };
  const pcs = measuredStretches(g, kept, groupOf, points);
  for (const pc of pcs) {
    const e = [pc.nodes[0], pc.nodes[pc.nodes.length - 1]];
    const is = (a, b) => pc.nodes.length === 2 && ((e[0] === a && e[1] === b) || (e[0] === b && e[1] === a));
    if (is(pin.n67, pin.n69)) { pc.nodes = [pin.n67, pin.n69]; pc.fixed = { geom: [PIN.n67, PIN.n69], length: 298 }; pc.fixedK = 1; }
    if (is(pin.n62, pin.n68)) { pc.nodes = [pin.n62, pin.n68]; pc.fixed = { geom: [PIN.n62, PIN.n68], length: 174 }; pc.fixedK = 1; }
    if (is(pin.longA, pin.longB)) { pc.nodes = [pin.longA, pin.longB]; pc.firstLen = 6634; pc.fixedK = 2; }
    if (e[0] === e[1]) pc.minK = 3;
  }
  // 舟橋川橋: one short unnamed stretch in 宝立.
  const bridge = pcs.filter((pc) => !pc.fixed && pc.group.name === '' && pc.length < 400 && pc.length > 60)
    .sort((a, b) => haversine(points[a.nodes[0]].lat, points[a.nodes[0]].lon, 37.395, 137.225) - haversine(points[b.nodes[0]].lat, points[b.nodes[0]].lon, 37.395, 137.225))[0];
  if (!bridge) throw new Error('published sections missing: no stretch for the bridge');
  bridge.group = G('舟橋川橋', 35);
  bridge.fixedK = 1;
  // Roads that cross more junctions than they have sections give way to unnamed road.
  for (const [name, speed, count] of COUNTS) {
    const mine = pcs.filter((pc) => pc.group.name === name && pc.group.speed === speed);
    let used = 0;
    mine.sort((a, b) => (b.fixed ? 1 : 0) - (a.fixed ? 1 : 0) || b.length - a.length);
    for (const pc of mine) {
      const k = pc.fixedK || pc.minK || 1;
      if (used + k <= count) used += k;
      else pc.group = G('', 35);
    }
  }
  // The published cut sections of set lengths: 277 m from 上戸町's node, 106 m and 1,799 m
  // elsewhere on unnamed road, and the shortest section (3 m).
  const unnamed = pcs.filter((pc) => !pc.fixed && pc.group.name === '' && !pc.firstLen && pc.nodes[0] !== pc.nodes[pc.nodes.length - 1]);
  const fromKamito = unnamed.find((pc) => (pc.nodes[0] === pin.kamito || pc.nodes[pc.nodes.length - 1] === pin.kamito) && pc.length > 420);
  if (pc0(fromKamito, pin.kamito)) { fromKamito.firstLen = 277; fromKamito.minK = 2; }
  const usedEnds = new Set([pin.kamito, pin.houryu, pin.zenno, pin.exit, pin.n67, pin.n69, pin.n62, pin.n68, pin.longA, pin.longB]);
  if (fromKamito) for (const v of fromKamito.nodes) usedEnds.add(v);
  const freeEnds = (pc) => !usedEnds.has(pc.nodes[0]) && !usedEnds.has(pc.nodes[pc.nodes.length - 1]);
  const claim = (pc) => { usedEnds.add(pc.nodes[0]); usedEnds.add(pc.nodes[pc.nodes.length - 1]); return pc; };
  const byLen = unnamed.filter((pc) => pc !== fromKamito && freeEnds(pc)).sort((a, b) => b.length - a.length);
  const long1799 = claim(byLen[0]);
  long1799.firstLen = 1799;
  long1799.minK = 2;
  const p106 = claim(byLen.find((pc) => pc !== long1799 && pc.length > 400 && freeEnds(pc)));
  p106.firstLen = 106;
  p106.minK = 2;
  const s3 = byLen.find((pc) => pc !== long1799 && pc !== p106 && pc.length > 200);
  s3.firstLen = 3;
  s3.minK = 2;
  allocate(rng, pcs, new Map(COUNTS.map(([n, s, c]) => [`${n}|${s}`, c])), gk);
  const { nodes, sections } = buildSections(land, rng, points, pcs, (pc) => (pc.group.speed >= 50 ? 4 : 10));
  if (process.env.GEN_LOG) { const m = {}; for (const s of sections) m[s.group.name + s.group.speed] = (m[s.group.name + s.group.speed] || 0) + s.length; console.error('shelter length', sections.reduce((a, s) => a + s.length, 0), JSON.stringify(m), g.nodeCount, g.edgeCount); }
  tuneLength(land, rng, sections, 57600, 20);
  drawSections(land, sections, 5, 111, 34);
  const nodeOf = new Map(nodes.map((n, i) => [n.point, i]).filter(([p]) => p >= 0));
  // Sections by their set lengths.
  const secAt = (len, name) => sections.find((s) => s.length === len && s.group.name === name);
  const s277 = sections.find((s) => s.length === 277 && (s.a === nodeOf.get(pin.kamito) || s.b === nodeOf.get(pin.kamito)));
  const s1799 = secAt(1799, ''), s106 = secAt(106, ''), s6634 = secAt(6634, '旧若山上戸線');
  if (!s277 || !s1799 || !s106 || !s6634) throw new Error(`published sections missing ${!!s277} ${!!s1799} ${!!s106} ${!!s6634} ${!!fromKamito}`);
  const kam = nodeOf.get(pin.kamito);
  const other = (s, n) => (s.a === n ? s.b : s.a);
  // Direction as published: n88 to n90, n7 to n6, n20 to n41, n89 to n79.
  const orient = (s, first) => { if (s.a !== first) { const t = s.a; s.a = s.b; s.b = t; s.geom.reverse(); s.fine.reverse(); } };
  orient(s277, other(s277, kam));
  const pinned = [
    [nodeOf.get(pin.n67), 67], [nodeOf.get(pin.n69), 69], [nodeOf.get(pin.n62), 62], [nodeOf.get(pin.n68), 68],
    [kam, 90], [other(s277, kam), 88], [nodeOf.get(pin.houryu), 51], [nodeOf.get(pin.zenno), 22], [nodeOf.get(pin.exit), 11],
    [s106.a, 7], [s106.b, 6], [s1799.a, 20], [s1799.b, 41], [s6634.a, 89], [s6634.b, 79],
  ];
  const ids = numberNodes(nodes, pinned);
  s277.cut = { until_h: 106, foot_ok: true, cause: '土砂崩れ' };
  s106.cut = { until_h: 61, foot_ok: false, cause: '土砂崩れ' };
  s1799.cut = { until_h: 164, foot_ok: true, cause: '土砂崩れ' };
  s6634.cut = { until_h: 137, foot_ok: true, cause: '土砂崩れ' };
  for (const s of sections) {
    if (s.group.name === '国道249号' || s.group.name === '国道249号旧道') s.cut = { until_h: 90, foot_ok: true, cause: '津波・家屋倒壊' };
    if (s.group.name === '珠洲道路') s.cut = { until_h: 50, foot_ok: true, cause: '路面損傷' };
  }
  return { nodes, sections, ids };
}

function pc0(pc, v) {
  if (!pc) return false;
  if (pc.nodes[0] !== v) pc.nodes.reverse();
  return true;
}

function buildHouseholdsShelter(ctx) {
  const { land, seed, noise } = ctx;
  const rng = new Rng(seed, 'shelter/households');
  const sizes = [];
  for (const [s, c] of [[1, 199], [2, 332], [3, 268], [4, 81], [5, 33], [6, 5], [7, 4]]) for (let i = 0; i < c; i++) sizes.push(s);
  const rows = SETTLEMENTS.map((s) => s[6]);
  const pops = SETTLEMENTS.map((s) => s[2]);
  // The first row of the table (宝立町, 3 persons).
  const fixed = [[], [], [3], [], []];
  sizes.splice(sizes.indexOf(3), 1);
  const lists = dealSizes(rng, sizes, rows, pops, fixed);
  const B = { s: 37.380002, n: 37.424987, w: 137.181298, e: 137.250545 };
  const inside = (p) => p[0] > B.s && p[0] < B.n && p[1] > B.w && p[1] < B.e;
  const out = [];
  SETTLEMENTS.forEach(([name, pos, pop, radius, elderly], i) => {
    const kinds = lists[i].map(() => (elderly === 0 ? 'zero' : elderly > 1 ? 'over' : 'mid'));
    const fixedVal = lists[i].map(() => (elderly > 1 ? elderly : undefined));
    if (i === 2) fixedVal[0] = 0.655;
    const sh = elderly === 0 ? lists[i].map(() => 0) : elderlyShares(rng, lists[i], elderly, kinds, fixedVal);
    lists[i].forEach((people, k) => {
      if (i === 2 && k === 0) {
        out.push({ i, lat: 37.382082, lon: 137.236538, people: 3, elderly: 0.655, elev: 3.0, coast: 75, fixed: true });
        return;
      }
      const p = pointInDisc(land, rng, pos[0], pos[1], radius, (q, c) => inside(q) && c >= 15 && c < 4997.5);
      out.push({ i, lat: p.lat, lon: p.lon, people, elderly: sh[k], coast: p.coast });
    });
  });
  // Extremes: bounds, nearest and farthest from the coast.
  const setRow = (r, lat, lon) => { r.lat = lat; r.lon = lon; r.coast = land.coast(lat, lon); r.pinned = true; };
  const movable = (i) => out.find((r) => r.i === i && !r.fixed && !r.pinned);
  const findIn = (i, acc) => {
    const [, pos, , radius] = SETTLEMENTS[i];
    return pointInDisc(land, rng, pos[0], pos[1], radius, acc);
  };
  const edge = (i, lat, lon) => {
    const r = movable(i);
    setRow(r, lat, lon);
    // Where the published bound lies beyond the generalised coastline the row stands at the
    // shore; where it lies a few metres beyond the published farthest distance, at that.
    if (!land.isLand(lat, lon)) r.coast = 15;
    r.coast = Math.min(Math.max(r.coast, 15), 4998);
  };
  // Points on the bounds inside the districts' discs.
  const onBound = (i, lat, lon) => {
    const [, pos, , radius] = SETTLEMENTS[i];
    if (haversine(pos[0], pos[1], lat, lon) > radius - 1) throw new Error(`bound outside ${i}`);
    edge(i, lat, lon);
  };
  onBound(2, B.s, scanLand(land, B.s, true, 137.22, 137.245));
  onBound(0, B.n, scanLand(land, B.n, true, 137.235, 137.25));
  onBound(3, scanLand(land, B.w, false, 37.3936, 37.3942), B.w);
  onBound(0, 37.4242, B.e);
  const far = findIn(3, (q, c) => Math.round(c) === 4998 && inside(q)) || findIn(1, (q, c) => Math.round(c) === 4998 && inside(q));
  if (!far) throw new Error('no household 4,998 m from the coast');
  setRow(movable(3), far.lat, far.lon);
  const nearC = pointAtCoastDistance(land, rng, SETTLEMENTS[2][1][0], SETTLEMENTS[2][1][1], SETTLEMENTS[2][3], 15, inside);
  setRow(movable(2), nearC.lat, nearC.lon);
  // 678 rows within 800 m of the coast, 31 more within 1,000 m.
  const band = (c) => (Math.round(c) <= 800 ? 0 : Math.round(c) <= 1000 ? 1 : 2);
  const want = [678, 31, 922 - 709];
  const have = [0, 0, 0];
  for (const r of out) have[band(r.coast)]++;
  for (let pass = 0; pass < 50 && have.some((h, b) => h !== want[b]); pass++)
    for (const r of out) {
      if (r.fixed || r.pinned) continue;
      const b = band(r.coast);
      if (have[b] <= want[b]) continue;
      const to = [0, 1, 2].filter((x) => have[x] < want[x]);
      if (!to.length) break;
      const tb = to[Math.floor(rng.next() * to.length)];
      const [, pos, , radius] = SETTLEMENTS[r.i];
      const p = pointInDisc(land, rng, pos[0], pos[1], radius, (q, c) => inside(q) && c >= 15 && c < 4997.5 && band(c) === tb);
      if (!p) continue;
      r.lat = p.lat; r.lon = p.lon; r.coast = p.coast;
      have[b]--; have[tb]++;
    }
  if (have.some((h, b) => h !== want[b])) throw new Error(`shelter coast bands ${have}`);
  let top = null;
  for (const r of out) {
    if (r.fixed) continue;
    r.coast = Math.round(r.coast);
    r.elev = Math.round(Math.min(175.5, elevationAt(noise, r.lat, r.lon, r.coast)) * 10) / 10;
    if (!top || elevEnvelope(r.coast) > elevEnvelope(top.coast)) top = r;
  }
  top.elev = 175.6;
  if (!out.some((r) => r.elev === 0)) out.filter((r) => !r.fixed).sort((a, b) => a.coast - b.coast)[0].elev = 0;
  const first = out.find((r) => r.fixed);
  const rest = out.filter((r) => !r.fixed).sort((a, b) => a.lat - b.lat || a.lon - b.lon);
  const lines = ['lat,lon,people,elderly,district,elev_m,coast_m'];
  for (const r of [first, ...rest]) lines.push(`${r.lat},${r.lon},${r.people},${decText(r.elderly)},suzu:${SETTLEMENTS[r.i][0]},${decText(r.elev)},${Math.round(r.coast)}`);
  return `${lines.join('\r\n')}\r\n`;
}

function scanLand(land, fixed, isLat, from, to) {
  for (let v = from; v <= to; v += 0.0002) {
    const [la, lo] = isLat ? [fixed, v] : [v, fixed];
    if (land.isLand(la, lo) && land.coast(la, lo) > 20) return Math.round(v * 1e6) / 1e6;
  }
  throw new Error(`no land on the bound ${fixed}`);
}

function buildShelter(ctx) {
  // Some drafts of the network come out too long or miss a degree figure; the next draft is
  // tried (deterministically, by number).
  let net = null;
  for (let attempt = 0; attempt < 40 && !net; attempt++) {
    try {
      net = buildRoads(ctx, attempt);
    } catch (e) {
      if (!/total length|degrees|no room|published sections|came out/.test(e.message)) throw e;
      if (process.env.GEN_LOG) console.error(`shelter draft ${attempt}: ${e.message}`);
    }
  }
  if (!net) throw new Error('no shelter network met the figures');
  const { nodes, sections, ids } = net;
  const nid = (n) => `n${ids[n]}`;
  const csv = buildHouseholdsShelter(ctx);
  const H = PUB.HOST;
  const spec = {
    id: 'shelter',
    name: '避難所一つ（珠洲市 宝立小中学校）',
    description:
      '収容287人の宝立小中学校に、津波と家屋倒壊から800〜900人が避難した。住民が運営し、携帯は止まり、Starlinkが届くのは1/7以降。周辺の住民一人ひとりを実在の建物に置き、10日間を再現する。',
    start: '2024-01-01T16:10:00+09:00',
    duration_h: 240,
    dt_schedule: [[0, 0.5], [6, 1], [72, 2]],
    origin: [37.4038433, 137.2377717],
    view: { center: [37.407843299999996, 137.24077169999998], zoom: 15, max_zoom: 20 },
    defaults: { population_scale: dec(1.0), adoption: 0.3 },
    carriers: PUB.CARRIERS,
    zones: [PUB.zone('suzu')],
    settlements: SETTLEMENTS.map(([name, pos, pop, radius, elderly, collapse], i) => ({
      id: `suzu:${name}`, name, zone: 'suzu', pos, pop, radius_m: radius, elderly: dec(elderly),
      tsunami_arrival_h: 0.05, collapse, evac_ratio: 0.813, car_ratio: 0.25,
      node: ['n90', 'n22', 'n51', 'n22', 'n22'][i], shelters: i === 2 ? ['HOURYU'] : undefined,
      tsunami_height_m: dec(4.0), tsunami_flee_m: dec(10.0),
    })),
    households: 'shelter_households.csv',
    sites: [
      { id: 'HOURYU', name: '珠洲市立宝立小中学校', kind: 'shelter', zone: 'suzu', pos: [37.4038433, 137.2377717], radius_m: 45, floor: [70, 45], capacity: 287, designated: true, stock_water_l: 300, stock_food: 300, power_from_h: 60, starlink_from_h: 150, satphone_from_h: 120, peak_observed: 900, note: '収容287人に800〜900人が避難。住民約30人が運営' },
      { id: 'HQ_S', name: '珠洲市役所（災害対策本部）', kind: 'hq', zone: 'suzu', pos: [37.4363641, 137.2604821], radius_m: 50, power_from_h: 0, starlink_from_h: 80, satphone_from_h: 12 },
      { id: 'F_S', name: '奥能登広域圏事務組合 珠洲消防署', kind: 'fire', zone: 'suzu', pos: [37.4343815, 137.2527359], radius_m: 30 },
      { id: 'DEPOT', name: '珠洲市 物資拠点', kind: 'depot', zone: 'suzu', pos: [37.437364099999996, 137.25848209999998], radius_m: 40, power_from_h: 0 },
      { id: 'S16', name: '珠洲市立上戸小学校', kind: 'shelter', zone: 'suzu', pos: [37.4270941, 137.2503004], radius_m: 50, capacity: 350, designated: true, stock_water_l: dec(350), stock_food: dec(350), power_from_h: 113, starlink_from_h: 372 },
      { id: 'S18', name: '上戸公民館', kind: 'shelter', zone: 'suzu', pos: [37.4274784, 137.2513315], radius_m: 25, capacity: 150, designated: true, stock_water_l: dec(150), stock_food: dec(150), power_from_h: 96, starlink_from_h: 153 },
      { id: 'SIG0', name: '高台（標高209m、電波が届く場所）', kind: 'signal_spot', zone: 'suzu', pos: [37.42354, 137.20823], radius_m: 60 },
    ],
    road_nodes: nodes.map((n, i) => ({ id: nid(i), pos: n.pos })).sort((a, b) => Number(a.id.slice(1)) - Number(b.id.slice(1))),
    roads: sections.map((s) => ({
      a: nid(s.a), b: nid(s.b), name: s.group.name, speed_kmh: s.group.speed,
      cut: s.cut, length_m: s.length, geom: s.geom,
    })).sort((x, y) => Number(x.a.slice(1)) - Number(y.a.slice(1)) || Number(x.b.slice(1)) - Number(y.b.slice(1))),
    exits: [{ id: 'kanazawa', name: '金沢方面（珠洲道路経由）', node: 'n11', travel_h: [[0, 6], [72, 4], [168, 3]], internet: true }],
    towers: { radius_m: 3000, people_per_tower: 800 },
    congestion: PUB.CONGESTION(6),
    broadcasts: [...PUB.FIRST_FOUR_BROADCASTS, { t_h: 72, kind: 'official', text: '珠洲市: 給水所を開設', channels: ['tv', 'radio', 'internet'], expires_h: 240 }],
    mobile_bs: [
      { name: '車載型基地局(docomo 宝立)', pos: [37.4038433, 137.2377717], from_h: 100, radius_m: 2000, carriers: ['docomo'], satellite: true },
      { name: '高台で拾える遠くの局', pos: [37.42354, 137.20823], from_h: 0, radius_m: 250, carriers: ['docomo', 'au'] },
    ],
    starlink: PUB.STARLINK,
    starlink_direct: PUB.DIRECT,
    rescue: {
      base: 'F_S',
      teams: [[0, 2], [24, 4], [48, 8], [96, 10]],
      local_teams: 2,
      duration_h: [1.5, 6],
      search_find_per_h: 0.15,
      search_from_h: 30,
      survival: PUB.SURVIVAL,
      light_share: 0.75,
      neighbor_rescue_h: dec(2.0),
      trapped_per_person_collapsed: 0.1,
    },
    supply: {
      depot: 'DEPOT',
      water_l_per_h: [[0, 0], [20, 80], [48, 300], [96, 500], [168, 400]],
      food_per_h: [[0, 0], [20, 80], [48, 300], [96, 500], [168, 400]],
      trucks: [[0, 0], [20, 1], [48, 2], [96, 3]],
      truck_water_l: 1000,
      truck_food: 1000,
      water_l_per_person_day: 3,
      food_per_person_day: 3,
      surplus_days: 4,
      plan_every_h: 3,
      liaisons_per_zone: 1,
      liaison_from_h: 30,
    },
    behavior: PUB.behavior({ evac_delay_h: 0.3, self_evac_tsunami: 0.65, warned_evac_tsunami: 0.9, talk_per_h: 3.0, signal_trip_share: 0.3, board_read_h: 3, staff_ratio: 0.035 }),
    hazards: { fake_sns_rate: 0.095 },
    sources: [
      ['内閣府 避難所運営実態調査（珠洲市宝立小中学校 ほか）', `${H.cao}/taisaku/hinanjo/`],
      ['内閣府 令和6年能登半島地震に係る被害状況等について（各報）', `${H.cao}/updates/r60101notojishin/`],
      ['石川県 令和6年能登半島地震 検証報告書（2025）', `${H.pref}/bousai/bousai_g/kenshou.html`],
      ['総務省 情報通信白書 令和6年版（能登半島地震と通信）', `${H.soumu}/johotsusintokei/whitepaper/r06.html`],
      ['KDDI 能登半島地震における通信の復旧（Starlink・船上基地局）', `${H.kddiNews}/`],
      ['気象庁 令和6年能登半島地震 津波警報の伝達に関する調査', `${H.jma}/jma/kishou/know/tsunami/`],
      ['NICT X上の救助要請投稿の分析（発災24時間、1,091件中104件が偽）', `${H.nict}/`],
      ['KDDI au Starlink Direct（SMS 2025-04-10〜、データ 2025-08-28〜）', `${H.au}/mobile/area/starlink-direct/`],
      ['阪神・淡路大震災 救出時間と生存率（1日目約8割→3日目約2割）', `${H.cao}/kyoiku/kyokun/hanshin_awaji/`],
      ['総務省統計局 令和2年国勢調査 地域メッシュ統計（500mメッシュ、e-Stat）', `${H.estat}/gis/statmap-search?type=1`],
    ].map(([label, url]) => ({ label, url })).concat([PUB.OSM_SOURCE, { label: '国土地理院 地理院タイル 標高タイル（DEM）・淡色地図', url: `${H.gsi}/development/ichiran.html` }]),
    notes: [
      PUB.NOTE1,
      '宝立小中学校は収容287人に対して元日の夜に800〜900人。住民約30人が運営し、名簿と聞き取りで72時間以内の安否確認を目指した（内閣府 避難所運営実態調査）。',
      '珠洲市の携帯は停波率9割前後が続き、避難所へのStarlinkの搬入は1/7〜1/11。',
      '避難所の外（自宅・車中泊）の人も地図に含め、物資や情報を取りに来る動きを再現する。',
    ],
  };
  return { text: scenarioText(spec, ['rescue', 'supply', 'behavior']), csv };
}

module.exports = { buildShelter };
