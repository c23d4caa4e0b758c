'use strict';
// The sections of the noto road network: route names for the prefectural and farm roads, section
// counts per road, the loop and the doubled pairs, drawings, node numbers and cuts.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine, pathLength } = require('./geo');
const { measuredStretches, allocate, endStretches, shedStretches, sharesEnd, r5 } = require('./roads');
const { chaikin, resample } = require('./network');
const { buildSections, drawSections, numberNodes, degrees, tuneLength } = require('./sections');
const { G, gk, stem, COUNTS, GENERATED, FIXED, PIN } = require('./noto_roads');

function finishRoads(ctx, rd, setl, nearestSettlementName) {
  const { land, seed } = ctx;
  const rng = new Rng(seed, 'noto/sections');
  const { net, points, pinIdx } = rd;
  const g = net.g;
  const groupOf = (a, b) => net.groupOf(a, b, G('', 35));
  const pinPts = new Set(Object.values(pinIdx));
  const kept = (v) => {
    if (g.deg(v) !== 2 || rd.anchorSet.has(v) || pinPts.has(v)) return true;
    const [x, y] = [...g.nbr[v]];
    return gk(groupOf(v, x)) !== gk(groupOf(v, y));
  };
  const pcs = measuredStretches(g, kept, groupOf, points);
  for (const pc of pcs) {
    const ends = [pc.nodes[0], pc.nodes[pc.nodes.length - 1]];
    for (const [an, bn, name, speed, length] of FIXED) {
      const pa = pinIdx[an], pb = pinIdx[bn];
      if (pc.nodes.length === 2 && ((ends[0] === pa && ends[1] === pb) || (ends[0] === pb && ends[1] === pa))) {
        pc.fixed = { geom: [PIN[an], PIN[bn]], length, name, speed };
        pc.fixedK = 1;
        // The published direction: from `a` to `b`.
        pc.nodes = [pa, pb];
      }
    }
    // A stretch that returns to its start needs three sections; two would double a pair.
    if (ends[0] === ends[1]) pc.minK = 3;
  }
  // Two stretches between the same two nodes: one of them gets at least two sections.
  const byEnds = new Map();
  for (const pc of pcs) {
    const [a, b] = [pc.nodes[0], pc.nodes[pc.nodes.length - 1]].sort((x, y) => x - y);
    const k = `${a},${b}`;
    if (byEnds.has(k)) {
      const other = byEnds.get(k);
      const pick = other.fixed ? pc : pc.length > other.length ? pc : other;
      pick.minK = Math.max(pick.minK || 1, 2);
    } else byEnds.set(k, pc);
  }

  // Generated route names over the local roads: chains of unnamed stretches, named after the
  // places at their ends.
  const local = (pc) => !pc.fixed && pc.group.name === '' && pc.group.speed === 35;
  const atNode = new Map();
  pcs.forEach((pc, i) => {
    for (const v of [pc.nodes[0], pc.nodes[pc.nodes.length - 1]]) {
      if (!atNode.has(v)) atNode.set(v, []);
      atNode.get(v).push(i);
    }
  });
  const usedNames = new Set(COUNTS.map((c) => c[0]));
  const genGroups = [];
  const growRoute = (start, targetLen) => {
    const chain = [start];
    let len = pcs[start].length;
    for (const dir of [0, 1]) {
      let cur = start;
      let v = dir === 0 ? pcs[start].nodes[pcs[start].nodes.length - 1] : pcs[start].nodes[0];
      while (len < targetLen) {
        const next = (atNode.get(v) || []).filter((j) => j !== cur && local(pcs[j]) && !pcs[j].named && !chain.includes(j));
        if (!next.length) break;
        const j = next[Math.floor(rng.next() * next.length)];
        chain.push(j);
        len += pcs[j].length;
        const e = pcs[j].nodes;
        v = e[0] === v ? e[e.length - 1] : e[0];
        cur = j;
      }
    }
    return { chain, len };
  };
  const endsName = (chain) => {
    const nodesOf = chain.flatMap((j) => [pcs[j].nodes[0], pcs[j].nodes[pcs[j].nodes.length - 1]]);
    const a = points[nodesOf[0]], b = points[nodesOf[nodesOf.length - 1]];
    return [nearestSettlementName(a.lat, a.lon), nearestSettlementName(b.lat, b.lon)];
  };
  for (const speed of [45, 40, 35]) {
    const [nNames, nSections] = GENERATED[speed];
    const perName = nSections / nNames;
    let made = 0;
    for (let guard = 0; made < nNames && guard < 20000; guard++) {
      const cand = pcs.map((pc, i) => i).filter((i) => local(pcs[i]) && !pcs[i].named && pcs[i].length > 300);
      const start = cand[Math.floor(rng.next() * cand.length)];
      const targetLen = perName * (speed === 35 ? 380 : 420);
      const { chain } = growRoute(start, targetLen);
      if (chain.length > perName * 0.8 || chain.length < 1) continue;
      const [na, nb] = endsName(chain);
      let name;
      if (speed === 35) name = rng.next() < 0.5 ? `${stem(na)}農道` : `${stem(na)}${stem(nb)}林道`;
      else name = `${stem(na)}${stem(nb)}線`;
      if (stem(na) === stem(nb) && speed !== 35) name = `${stem(na)}港線`;
      if (usedNames.has(name) || name.length < 3) continue;
      usedNames.add(name);
      const grp = G(name, speed);
      for (const j of chain) { pcs[j].group = grp; pcs[j].named = true; }
      genGroups.push({ grp, chain });
      made++;
    }
    if (made !== nNames) throw new Error(`only ${made} route names at ${speed} km/h`);
  }
  // A few unnamed stretches of the prefectural classes.
  for (const [speed, n] of [[45, 9], [40, 8]]) {
    let have = 0;
    const cand = pcs.filter((pc) => local(pc) && !pc.named && pc.length > 400 && pc.length < 1500 && !pc.minK);
    rng.shuffle(cand);
    for (const pc of cand) {
      if (have + 1 > n) break;
      pc.group = G('', speed);
      pc.named = true;
      have++;
      if (have >= 3) break;
    }
  }

  // Section counts: the published ones, and the generated names' share by length.
  const targets = new Map(COUNTS.map(([n, s, c]) => [`${n}|${s}`, c]));
  for (const speed of [45, 40, 35]) {
    const gs = genGroups.filter((x) => x.grp.speed === speed);
    const [, nSections] = GENERATED[speed];
    const lens = gs.map((x) => x.chain.reduce((a, j) => a + pcs[j].length, 0));
    const tot = lens.reduce((a, b) => a + b, 0);
    const counts = gs.map((x, i) => Math.max(x.chain.length, Math.round((nSections * lens[i]) / tot)));
    let sum = counts.reduce((a, b) => a + b, 0);
    for (let guard = 0; sum !== nSections; guard++) {
      const i = Math.floor(rng.next() * gs.length);
      if (sum > nSections && counts[i] > gs[i].chain.length) { counts[i]--; sum--; }
      else if (sum < nSections) { counts[i]++; sum++; }
      if (guard > 1e6) throw new Error('generated counts');
    }
    gs.forEach((x, i) => targets.set(gk(x.grp), counts[i]));
  }

  const distTo = (pc, lat, lon) => Math.min(...[pc.nodes[0], pc.nodes[pc.nodes.length - 1]].map((v) => haversine(points[v].lat, points[v].lon, lat, lon)));
  // Three tunnels of one section each: the last stretch of a bypass, where it meets its national
  // route if it does, so that neither road comes apart.
  for (const [name, lat, lon, from] of [
    ['郷橋トンネル', 37.485, 137.15, ['大谷道路', '国道249号']],
    ['殿トンネル', 37.375, 136.92, ['国道249号輪島バイパス', '国道249号']],
    ['沢野隧道', 37.035, 136.985, ['七尾バイパス', '国道160号']],
  ]) {
    const cand = from.flatMap((road) => endStretches(pcs, road).filter((pc) => !pc.fixed && pc.length < 1500 && !pc.minK));
    if (!cand.length) throw new Error(`degrees off: no stretch for ${name}`);
    const meets = (pc) => (pcs.some((q) => q !== pc && q.group.name === from[1] && sharesEnd(q, pc)) ? 0 : 1);
    cand.sort((a, b) => from.indexOf(a.group.name) - from.indexOf(b.group.name) || meets(a) - meets(b) || distTo(a, lat, lon) - distTo(b, lat, lon));
    cand[0].group = G(name, 50);
    cand[0].fixedK = 1;
  }
  // Stretches given up by roads that cross more junctions than they have sections become local
  // road (the expressways' unnamed expressway; the shared stretch of のと里山海道 and 能越自動車道
  // falls back to のと里山海道 where it joins it).
  const fallback = { 70: G('', 70), 50: G('', 35), 45: G('', 35), 40: G('', 35), 35: G('', 35) };
  shedStretches(pcs, COUNTS, (pc, name) => {
    const joins = (road) => pcs.some((q) => q !== pc && q.group.name === road && sharesEnd(q, pc));
    return name === 'のと里山海道;能越自動車道' && joins('のと里山海道') ? G('のと里山海道', 70) : fallback[pc.group.speed];
  });
  // The longest section (8,452 m) and the shortest (1 m).
  const longest = pcs.find((pc) => pc.nodes.length === 2 && pc.nodes.includes(pinIdx.longA) && pc.nodes.includes(pinIdx.longB));
  if (!longest || longest.length < 8550) throw new Error('no stretch for the longest section');
  if (longest.nodes[0] !== pinIdx.longA) longest.nodes.reverse();
  longest.firstLen = 8452;
  longest.minK = Math.max(2, longest.minK || 1);
  allocate(rng, pcs, targets, gk);
  const shortP = pcs.find((pc) => !pc.fixed && pc !== longest && pc.k >= 2 && pc.group.name === '' && pc.group.speed === 35);
  shortP.firstLen = 1;

  // Roads bend with the land: the expressways in long sweeps, the others in tighter ones.
  const wiggle = (pc) => (pc.group.speed >= 70 ? 25 : 35);
  const { nodes, sections } = buildSections(land, rng, points, pcs, wiggle);

  // The loop: a dead end that comes back to itself around a turning place.
  const deg = degrees(nodes, sections);
  const loopNode = nodes.findIndex((n, i) => deg[i] === 1 && n.point >= 0 && !Object.values(pinIdx).includes(n.point) &&
    land.coast(n.pos[0], n.pos[1]) > 300);
  {
    const [x, y] = toXY(...nodes[loopNode].pos);
    let q = null;
    for (let a = 0; a < 16 && !q; a++) {
      const [la, lo] = toLatLon(x + 60.5 * Math.cos((a * Math.PI) / 8), y + 60.5 * Math.sin((a * Math.PI) / 8));
      const p = [r5(la), r5(lo)];
      if (land.segmentOnLand(nodes[loopNode].pos[0], nodes[loopNode].pos[1], p[0], p[1], 5)) q = p;
    }
    const L = nodes[loopNode].pos;
    sections.push({ a: loopNode, b: loopNode, group: G('', 35), length: 121, fine: [L, q, L], geom: [L, q, L], fixed: true });
  }
  // Eleven doubled pairs: a second, bowed course beside a short section between two bends.
  const deg2 = degrees(nodes, sections);
  const candD = sections.filter((s) => !s.fixed && s.group.name === '' && s.group.speed === 35 && s.a !== s.b &&
    deg2[s.a] === 2 && deg2[s.b] === 2 && nodes[s.a].point < 0 && nodes[s.b].point < 0 && s.length > 150 && s.length < 600);
  rng.shuffle(candD);
  let doubled = 0;
  const touched = new Set();
  for (const s of candD) {
    if (doubled === 11) break;
    if (touched.has(s.a) || touched.has(s.b)) continue;
    const A = nodes[s.a].pos, B = nodes[s.b].pos;
    const [ax, ay] = toXY(...A), [bx, by] = toXY(...B);
    const d = Math.hypot(bx - ax, by - ay);
    let ok = null;
    for (const side of [1, -1]) {
      const mx = (ax + bx) / 2 + (side * -(by - ay) / d) * 0.22 * d, my = (ay + by) / 2 + (side * (bx - ax) / d) * 0.22 * d;
      const M = toLatLon(mx, my);
      const fine = resample(chaikin([A, M, B], 3), 20);
      fine[0] = A; fine[fine.length - 1] = B;
      if (land.polylineOnLand(fine, 15)) { ok = fine; break; }
    }
    if (!ok) continue;
    sections.push({ a: s.a, b: s.b, group: G('', 35), length: Math.round(pathLength(ok)), fine: ok });
    touched.add(s.a); touched.add(s.b);
    doubled++;
  }
  if (doubled !== 11) throw new Error(`doubled pairs ${doubled}`);

  if (process.env.GEN_LOG) console.error('noto length', sections.reduce((a, s) => a + s.length, 0));
  tuneLength(land, rng, sections, 1920000, 150);
  drawSections(land, sections, 0.35, 3393, 44, 650);

  // Node numbers.
  const nodeOfPoint = new Map(nodes.map((n, i) => [n.point, i]).filter(([p]) => p >= 0));
  const pinned = [
    [nodeOfPoint.get(pinIdx.n0), 0], [nodeOfPoint.get(pinIdx.n590), 590], [nodeOfPoint.get(pinIdx.n616), 616],
    [nodeOfPoint.get(pinIdx.n1514), 1514], [nodeOfPoint.get(pinIdx.n1548), 1548], [nodeOfPoint.get(pinIdx.n4265), 4265],
    [nodeOfPoint.get(pinIdx.n4270), 4270], [loopNode, 3376],
  ];
  return { nodes, sections, pinned, nodeOfPoint };
}

module.exports = { finishRoads, numberNodes, degrees };
