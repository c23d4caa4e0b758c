'use strict';
// Builds the settlements, the designated and residents' shelters and the household rows of the
// noto scenario to the published figures.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine, terrainAt } = require('./geo');
const M = require('./noto_map');
const { inPolygon } = M;
const { dealSizes, elderlyShares, pointInDisc, elevationAt, decText } = require('./households');
const P = require('./noto_places');

const { ZONES, Z } = P;

// The radius a district of this population is given, roughly (before the published figures).
function radius0(p) {
  return Math.max(150, Math.min(4000, 60 * Math.sqrt(p)));
}

function median2(sorted) {
  return (sorted[282] + sorted[283]) / 2;
}

function buildPlaces(ctx, givenSites) {
  const { land, seed, noise } = ctx;
  const rng = (s) => new Rng(seed, `noto/${s}`);
  const names = P.chooseNames(seed);

  // Settlements in id order.
  const setl = [];
  for (const z of ZONES) for (const n of names[z]) setl.push({ id: `${z}:${n}`, name: n, zone: z });
  setl.sort((a, b) => (Buffer.compare(Buffer.from(a.id), Buffer.from(b.id))));
  const byId = new Map(setl.map((s, i) => [s.id, i]));
  const idx = (id) => {
    if (!byId.has(id)) throw new Error(`no district ${id}`);
    return byId.get(id);
  };

  // --- populations ---
  const rp = rng('pop');
  const pops = setl.map(() => Math.max(2, Math.min(4300, Math.round(Math.exp(Math.log(92) + 1.2 * rp.normal())))));
  const locked = new Set();
  const lockPop = (id, p) => { pops[idx(id)] = p; locked.add(idx(id)); };
  lockPop('nanao:中島町', 5299);
  lockPop('wajima:河井町', 1333);
  lockPop('suzu:宝立町', 1952);
  lockPop('wajima:門前町', 4870);
  lockPop('nanao:直津町', 164);
  lockPop('noto:藤波', 412);
  lockPop('shika:坪野', 233);
  lockPop(P.FARTHEST, 96);

  // The districts that will have residents' shelters: per town the published count, 67 of them
  // small (41 to 102 persons), 36 larger, the largest with 2,046 persons.
  const large = { wajima: 4, suzu: 3, noto: 8, anamizu: 7, shika: 7, nanao: 7 };
  const uncovered = new Set();
  const ru = rng('uncovered');
  // Residents open their own shelters out in the country, not in the towns' centres.
  const pinnedIds = new Set([P.FARTHEST]);
  for (const s of setl) {
    const q = M.quarterOf(s.zone, s.name);
    if (M.ANCHORS[s.zone][s.name] || (q && q.centre)) pinnedIds.add(s.id);
  }
  for (const z of ZONES) {
    const cands = setl.map((s, i) => i).filter((i) => setl[i].zone === z && !pinnedIds.has(setl[i].id));
    ru.shuffle(cands);
    const nl = large[z], ns = Z[z].res - nl;
    for (let k = 0; k < nl; k++) {
      const i = cands.pop();
      pops[i] = z === 'noto' && k === 0 ? 2046 : 103 + Math.floor(ru.next() * ru.next() * 900);
      locked.add(i);
      uncovered.add(i);
    }
    for (let k = 0; k < ns; k++) {
      const i = cands.pop();
      pops[i] = 41 + Math.floor(ru.next() * 62);
      locked.add(i);
      uncovered.add(i);
    }
  }
  // One district of two persons in one household.
  const tiny = setl.findIndex((s, i) => !locked.has(i) && s.zone === 'anamizu');
  pops[tiny] = 2;
  locked.add(tiny);

  const zoneOf = setl.map((s) => s.zone);
  P.fixSums(rp, pops, zoneOf, locked);
  // Median 96.5: exactly 283 districts of at most 96 persons, the largest of them 96, and the
  // smallest of the others 97. Only districts above 150 persons then take up the difference.
  {
    const order = pops.map((p, i) => i).sort((a, b) => pops[a] - pops[b] || a - b);
    const low = order.filter((i) => pops[i] <= 96);
    const high = order.filter((i) => pops[i] >= 97);
    const freeLow = low.filter((i) => !locked.has(i));
    const freeHigh = high.filter((i) => !locked.has(i) && pops[i] <= 150);
    while (low.length > 283) {
      const i = freeLow.pop();
      pops[i] = 97 + Math.floor(rp.next() * 20);
      low.splice(low.indexOf(i), 1);
    }
    while (low.length < 283) {
      const i = freeHigh.shift();
      pops[i] = 60 + Math.floor(rp.next() * 36);
      low.push(i);
    }
    const mid = new Set(locked);
    const lowFree = pops.map((p, i) => i).filter((i) => pops[i] <= 96 && !locked.has(i)).sort((a, b) => pops[b] - pops[a]);
    const highFree = pops.map((p, i) => i).filter((i) => pops[i] >= 97 && pops[i] <= 150 && !locked.has(i)).sort((a, b) => pops[a] - pops[b]);
    pops[lowFree[0]] = 96;
    pops[highFree[0]] = 97;
    for (let i = 0; i < pops.length; i++) if (pops[i] <= 150) mid.add(i);
    P.fixSums(rp, pops, zoneOf, mid, false);
  }
  {
    const sorted = pops.slice().sort((x, y) => x - y);
    if (median2(sorted) !== 96.5) throw new Error(`pop median ${median2(sorted)}`);
  }

  // --- settlement positions ---
  // Anchored districts stand where they are; the districts of a quarter (the streets of central
  // 七尾, 能登島…, 三井町…, 富来…) inside it; the others in their town's territory, on low ground
  // near the shore or up the valleys, few on the hills.
  const rpos = rng('positions');
  const island = land.ringAround(37.12, 137.0);
  const terrain = (la, lo, c) => terrainAt(noise, la, lo, c);
  const placed = [];
  const farFromOthers = (la, lo, d) => placed.every(([a, b]) => haversine(a, b, la, lo) >= d);
  const inSetBounds = (la, lo) =>
    la > P.SET_BOUNDS.s + 0.001 && la < P.SET_BOUNDS.n - 0.001 && lo > P.SET_BOUNDS.w + 0.001 && lo < P.SET_BOUNDS.e - 0.001;
  const onIsland = (la, lo) => !!island && inPolygon(island, la, lo);
  const fits = (s, la, lo) => {
    if (!inSetBounds(la, lo) || !land.isLand(la, lo)) return false;
    if (M.zoneAt(la, lo) !== s.zone) return false;
    return onIsland(la, lo) === s.name.startsWith('能登島');
  };
  for (const s of setl) {
    const a = M.ANCHORS[s.zone][s.name];
    if (!a) continue;
    s.pos = P.BOUND_PINNED.has(s.id) || P.PUBLISHED_POS.has(s.id) ? [a[0], a[1]] : P.nearestLand(land, a[0], a[1], 60);
    s.weight = a[2];
    placed.push(s.pos);
  }
  const shelterPts = Object.fromEntries(ZONES.map((z) => [z, []]));
  for (const s of givenSites) if (s.kind === 'shelter' && s.id.startsWith('S')) shelterPts[s.zone].push(s.pos);
  const nearShelter = (z, la, lo, d) => shelterPts[z].some(([a, b]) => haversine(a, b, la, lo) <= d);
  // The towns' schools stand near their centres: a district whose residents had to open their
  // own shelter lies well away from them.
  const towns = setl.filter((s) => s.pos).map((s) => [s.zone, s.pos, s.weight >= 4 ? 3600 : 3000]);
  for (const q of M.QUARTERS) if (q.centre) towns.push([q.zone, q.centre, q.radius + 3000]);
  const nearTown = (z, la, lo) => towns.some(([tz, p, d]) => tz === z && haversine(p[0], p[1], la, lo) < d);
  const order = setl.map((s, i) => i).filter((i) => !setl[i].pos);
  rpos.shuffle(order);
  // Uncovered districts first: they need room away from every shelter of their town.
  order.sort((a, b) => (uncovered.has(b) ? 1 : 0) - (uncovered.has(a) ? 1 : 0));
  const box = { s: 36.95, n: 37.55, w: 136.66, e: 137.36 };
  for (const i of order) {
    const s = setl[i];
    const q = M.quarterOf(s.zone, s.name);
    let sep = q ? 350 : 900;
    for (let t = 0; ; t++) {
      if (t > 0 && t % 3000 === 0) sep *= 0.8;
      if (t > 60000) throw new Error(`no place for ${s.id}`);
      let la, lo;
      if (q && q.centre) {
        const [cx, cy] = toXY(q.centre[0], q.centre[1]);
        const r = q.radius * Math.sqrt(rpos.next());
        const ang = rpos.next() * 2 * Math.PI;
        [la, lo] = toLatLon(cx + r * Math.cos(ang), cy + r * Math.sin(ang));
      } else {
        la = box.s + rpos.next() * (box.n - box.s);
        lo = box.w + rpos.next() * (box.e - box.w);
      }
      if (!fits(s, la, lo)) continue;
      const c = land.coast(la, lo);
      // No one lives farther than 9.8 km from the sea here.
      if (c < 40 || c > 9000) continue;
      if (!q) {
        // Low ground is where people live: the coast and the valley floors.
        const h = terrain(la, lo, c);
        if (rpos.next() > Math.exp(-h / 45)) continue;
        if (!uncovered.has(i) && rpos.next() > 0.25 + Math.exp(-c / 1500)) continue;
      }
      if (uncovered.has(i) && (nearShelter(s.zone, la, lo, 2900) || nearTown(s.zone, la, lo) || !land.isLand(la + 0.0015, lo + 0.0015))) continue;
      if (!farFromOthers(la, lo, sep)) continue;
      s.pos = [la, lo];
      s.weight = q ? 6 : 1 + 3 * Math.exp(-c / 1500) + rpos.next();
      placed.push(s.pos);
      break;
    }
  }
  for (const s of setl) s.pos = [P.r6(s.pos[0]), P.r6(s.pos[1])];

  // --- populations by size: the larger numbers to the town centres, the smaller to the hamlets ---
  for (const z of ZONES) {
    const idx = setl.map((s, i) => i).filter((i) => setl[i].zone === z && !locked.has(i));
    const values = idx.map((i) => pops[i]).sort((a, b) => b - a);
    idx.sort((a, b) => setl[b].weight - setl[a].weight || a - b);
    idx.forEach((i, k) => { pops[i] = values[k]; });
  }

  // --- designated shelters and halls: where the people are ---
  // Schools and halls cover every district of more than 40 persons within 2.5 km, and stay more
  // than 2.5 km away from the districts whose residents opened a shelter of their own.
  const genShelters = [];
  const rs = rng('shelters');
  const genCount = { wajima: 22, suzu: 15, noto: 16, anamizu: 7, shika: 14, nanao: 30 };
  const farFromUncovered = (z, la, lo) =>
    setl.every((s, i) => !(uncovered.has(i) || s.id === 'nanao:直津町') || s.zone !== z || haversine(s.pos[0], s.pos[1], la, lo) > 2900);
  const shelterSpot = (z, la0, lo0, rmax) => {
    const [cx, cy] = toXY(la0, lo0);
    for (let t = 0; t < 600; t++) {
      const r = t === 0 ? 0 : rmax * Math.sqrt(rs.next());
      const ang = rs.next() * 2 * Math.PI;
      const [la, lo] = toLatLon(cx + r * Math.cos(ang), cy + r * Math.sin(ang));
      if (!land.isLand(la, lo) || land.coast(la, lo) < 40 || M.zoneAt(la, lo) !== z) continue;
      if (!farFromUncovered(z, la, lo)) continue;
      return [la, lo];
    }
    return null;
  };
  const needsCover = (i) => pops[i] > 40 && !uncovered.has(i) && setl[i].id !== 'nanao:直津町';
  for (const z of ZONES) {
    const mine = setl.map((s, i) => i).filter((i) => setl[i].zone === z && needsCover(i));
    mine.sort((a, b) => pops[b] - pops[a] || a - b);
    let left = genCount[z];
    const covered = (i) => nearShelter(z, setl[i].pos[0], setl[i].pos[1], 2450);
    // Greedy: a shelter at the district that brings the most uncovered persons under cover.
    while (left > 0) {
      const open = mine.filter((i) => !covered(i));
      if (!open.length) break;
      let best = null;
      for (const i of open.slice(0, 60)) {
        const spot = shelterSpot(z, setl[i].pos[0], setl[i].pos[1], 600);
        if (!spot) continue;
        let gain = 0;
        for (const j of open) if (haversine(spot[0], spot[1], setl[j].pos[0], setl[j].pos[1]) <= 2450) gain += pops[j];
        if (!best || gain > best.gain) best = { spot, gain, host: i };
      }
      if (!best) break;
      genShelters.push({ zone: z, pos: best.spot, host: best.host });
      shelterPts[z].push(best.spot);
      left--;
    }
    // Districts still without cover move next to a shelter of their town.
    for (const i of mine.filter((k) => !covered(k))) {
      const s = setl[i];
      if (M.ANCHORS[s.zone][s.name]) throw new Error(`no shelter can cover ${s.id}`);
      let moved = false;
      for (let t = 0; t < 20000 && !moved; t++) {
        const site = rs.pick(shelterPts[z]);
        const [cx, cy] = toXY(site[0], site[1]);
        const r = 2400 * Math.sqrt(rs.next());
        const ang = rs.next() * 2 * Math.PI;
        const [la, lo] = toLatLon(cx + r * Math.cos(ang), cy + r * Math.sin(ang));
        if (!fits(s, la, lo) || !farFromOthers(la, lo, 500)) continue;
        const c = land.coast(la, lo);
        if (c < 40 || c > 9000) continue;
        if (!nearShelter(z, la, lo, 2450)) continue;
        s.pos = [P.r6(la), P.r6(lo)];
        placed.push(s.pos);
        moved = true;
      }
      if (!moved) throw new Error(`no cover for ${s.id}`);
    }
    // The rest: more schools in the larger places.
    const big = setl.map((s, i) => i).filter((i) => setl[i].zone === z && !uncovered.has(i)).sort((a, b) => pops[b] - pops[a] || a - b);
    for (let k = 0; left > 0; k++) {
      const i = big[k % big.length];
      const spot = shelterSpot(z, setl[i].pos[0], setl[i].pos[1], k < big.length ? 900 : 2000);
      if (!spot || shelterPts[z].some(([a, b]) => haversine(a, b, spot[0], spot[1]) < 500)) {
        if (k > 50 * big.length) throw new Error(`no room for the shelters of ${z}`);
        continue;
      }
      genShelters.push({ zone: z, pos: spot, host: i });
      shelterPts[z].push(spot);
      left--;
    }
  }

  // --- radii ---
  const rr = rng('radius');
  const radius = pops.map((p) => Math.round(Math.max(150, Math.min(4000, 60 * Math.sqrt(p) * Math.exp(0.28 * rr.normal())))));
  const lockedR = new Map([
    ['nanao:中島町', 4000], ['suzu:宝立町', 4000], ['wajima:河井町', 599], ['shika:坪野', 2300],
    ['shika:西海久喜', 1200], ['suzu:三崎町', 2600], ['suzu:狼煙町', 900], ['noto:藤波', 1100],
    [P.FARTHEST, 1400],
  ]);
  for (const [id, r] of lockedR) radius[idx(id)] = r;
  const lockedRIdx = new Set([...lockedR.keys()].map(idx));
  const fixRadii = () => {
    const all = radius.map((r, i) => i);
    const free = all.filter((i) => !lockedRIdx.has(i));
    free.sort((a, b) => radius[a] - radius[b] || a - b);
    // 39 at 150 and 7 at 4000, counting the locked ones.
    const n150 = 39 - [...lockedRIdx].filter((i) => radius[i] === 150).length;
    const n4000 = 7 - [...lockedRIdx].filter((i) => radius[i] === 4000).length;
    free.forEach((i, k) => {
      if (k < n150) radius[i] = 150;
      else if (k >= free.length - n4000) radius[i] = 4000;
      else radius[i] = Math.min(3999, Math.max(151, radius[i]));
    });
    // Median 594.5: 283 radii of at most 594, the largest 594, the smallest of the rest 595.
    const low = all.filter((i) => radius[i] <= 594);
    const movable = (i) => !lockedRIdx.has(i) && radius[i] !== 150 && radius[i] !== 4000;
    const lowFree = low.filter(movable).sort((a, b) => radius[a] - radius[b]);
    const highFree = all.filter((i) => radius[i] >= 595 && movable(i)).sort((a, b) => radius[a] - radius[b]);
    let nLow = low.length;
    while (nLow > 283) { radius[lowFree.pop()] = 595 + Math.floor(rr.next() * 60); nLow--; }
    while (nLow < 283) { radius[highFree.shift()] = 540 + Math.floor(rr.next() * 54); nLow++; }
    const lf = all.filter((i) => radius[i] <= 594 && movable(i)).sort((a, b) => radius[b] - radius[a]);
    const hf = all.filter((i) => radius[i] >= 595 && movable(i)).sort((a, b) => radius[a] - radius[b]);
    radius[lf[0]] = 594;
    radius[hf[0]] = 595;
  };
  fixRadii();
  {
    const sr = radius.slice().sort((a, b) => a - b);
    if (median2(sr) !== 594.5 || sr.filter((r) => r === 150).length !== 39 || sr.filter((r) => r === 4000).length !== 7)
      throw new Error('radius figures');
  }

  // --- elderly shares ---
  const re = rng('elderly');
  const elderly = pops.map(() => Math.round(Math.min(0.92, Math.max(0.14, 0.44 + 0.11 * re.normal())) * 1000) / 1000);
  const lockedE = new Map([['nanao:中島町', 0.467], ['wajima:河井町', 0.463], ['suzu:宝立町', 0.583]]);
  for (const [id, e] of lockedE) elderly[idx(id)] = e;
  const smalls = pops.map((p, i) => i).filter((i) => pops[i] <= 30 && !lockedE.has(setl[i].id) && !uncovered.has(i) && !pinnedIds.has(setl[i].id));
  re.shuffle(smalls);
  const zeroE = new Set(smalls.slice(0, 40));
  const overE = smalls.slice(40, 47);
  for (const i of zeroE) elderly[i] = 0;
  overE.forEach((i, k) => { elderly[i] = k === 0 ? 1.786 : Math.round((1.02 + re.next() * 0.7) * 1000) / 1000; });
  const lockedEIdx = new Set([...lockedE.keys()].map(idx).concat([...zeroE], overE));
  const want = 0.441 * 131444;
  for (let g = 0; g < 200000; g++) {
    const tot = pops.reduce((a, p, i) => a + p * elderly[i], 0);
    const diff = want - tot;
    if (Math.abs(diff) < 2) break;
    const i = re.int(0, pops.length - 1);
    if (lockedEIdx.has(i) || pops[i] < 60) continue;
    const step = Math.sign(diff) * 0.001 * Math.max(1, Math.min(30, Math.floor(Math.abs(diff) / pops[i] / 0.001)));
    const nv = Math.round((elderly[i] + step) * 1000) / 1000;
    if (nv < 0.12 || nv > 0.95) continue;
    elderly[i] = nv;
  }

  return { setl, pops, radius, elderly, uncovered, genShelters, idx };
}

module.exports = { buildPlaces };
