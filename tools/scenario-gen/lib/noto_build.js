'use strict';
// Builds the settlements, the designated and residents' shelters and the household rows of the
// noto scenario to the published figures.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine, elevEnvelope } = require('./geo');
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
  const { land, seed } = ctx;
  const rng = (s) => new Rng(seed, `noto/${s}`);
  const zoneOfPos = P.makeZoneOf(P.zoneSeeds(givenSites));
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
  const pinnedIds = new Set(Object.keys(P.PINNED).concat([P.FARTHEST]));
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

  // --- designated shelters and halls: positions ---
  const sitesByZone = Object.fromEntries(ZONES.map((z) => [z, []]));
  for (const s of givenSites) if (s.kind === 'shelter' && s.id.startsWith('S')) sitesByZone[s.zone].push(s.pos);
  const genShelters = [];
  const rs = rng('shelters');
  const coverOk = (z, lat, lon, d) => sitesByZone[z].some(([a, b]) => haversine(a, b, lat, lon) <= d);
  const farFromUncovered = (z, lat, lon) =>
    setl.every((s, i) => !(uncovered.has(i) || s.id === 'nanao:直津町') || s.zone !== z || !s.pos || haversine(s.pos[0], s.pos[1], lat, lon) > 2900);
  // Pinned districts first.
  for (const [id, p] of Object.entries(P.PINNED)) {
    const i = idx(id);
    setl[i].pos = P.nearestLand(land, p[0], p[1], 20);
    if (id === 'shika:坪野' || id === 'suzu:狼煙町' || id === 'shika:西海久喜' || id === 'suzu:三崎町' || id.startsWith('nanao:中島') || id === 'wajima:河井町' || id === 'suzu:宝立町')
      setl[i].pos = p;
  }
  setl[idx(P.FARTHEST)].pos = P.FARTHEST_POS;
  const genCount = { wajima: 22, suzu: 15, noto: 16, anamizu: 7, shika: 14, nanao: 30 };
  const placeShelterNear = (z, lat, lon, rmin, rmax) => {
    const [cx, cy] = toXY(lat, lon);
    for (let t = 0; t < 500; t++) {
      const r = rmin + (rmax - rmin) * rs.next();
      const a = rs.next() * 2 * Math.PI;
      const [la, lo] = toLatLon(cx + r * Math.cos(a), cy + r * Math.sin(a));
      if (!land.isLand(la, lo) || land.coast(la, lo) < 40) continue;
      if (!farFromUncovered(z, la, lo)) continue;
      return [la, lo];
    }
    return null;
  };
  for (const [id] of Object.entries(P.PINNED)) {
    const i = idx(id);
    const s = setl[i];
    if (pops[i] <= 40 || id === 'nanao:直津町') continue;
    if (coverOk(s.zone, s.pos[0], s.pos[1], 2300)) continue;
    const p = placeShelterNear(s.zone, s.pos[0], s.pos[1], 80, 300);
    if (!p) throw new Error(`no shelter place near ${id}`);
    genShelters.push({ zone: s.zone, pos: p, host: i });
    sitesByZone[s.zone].push(p);
  }
  // The remaining shelters: spread over the towns' populated parts, near the coast.
  const inZoneBounds = (z, la, lo) =>
    la > P.SET_BOUNDS.s + 0.002 && la < P.SET_BOUNDS.n - 0.002 && lo > P.SET_BOUNDS.w + 0.002 && lo < P.SET_BOUNDS.e - 0.002 && zoneOfPos(la, lo) === z;
  for (const z of ZONES) {
    let have = genShelters.filter((g) => g.zone === z).length;
    let sep = 3300;
    let tries = 0;
    while (have < genCount[z]) {
      tries++;
      if (tries % 3000 === 0) sep *= 0.85;
      const la = 36.95 + rs.next() * 0.6, lo = 136.66 + rs.next() * 0.7;
      if (!inZoneBounds(z, la, lo) || !land.isLand(la, lo)) continue;
      const c = land.coast(la, lo);
      if (c < 60 || rs.next() > Math.exp(-c / 2500)) continue;
      if (coverOk(z, la, lo, sep)) continue;
      if (!farFromUncovered(z, la, lo)) continue;
      genShelters.push({ zone: z, pos: [la, lo], host: -1 });
      sitesByZone[z].push([la, lo]);
      have++;
    }
  }

  // --- settlement positions ---
  const rpos = rng('positions');
  const placed = setl.filter((s) => s.pos).map((s) => s.pos);
  const farFromOthers = (la, lo, d) => placed.every(([a, b]) => haversine(a, b, la, lo) >= d);
  const inSetBounds = (la, lo) =>
    la > P.SET_BOUNDS.s + 0.001 && la < P.SET_BOUNDS.n - 0.001 && lo > P.SET_BOUNDS.w + 0.001 && lo < P.SET_BOUNDS.e - 0.001;
  const order = setl.map((s, i) => i).filter((i) => !setl[i].pos);
  rpos.shuffle(order);
  // Uncovered districts first: they need room away from every shelter of their town.
  order.sort((a, b) => (uncovered.has(b) ? 1 : 0) - (uncovered.has(a) ? 1 : 0));
  for (const i of order) {
    const s = setl[i];
    const z = s.zone;
    let sep = 700;
    for (let t = 0; ; t++) {
      if (t > 0 && t % 4000 === 0) sep *= 0.8;
      if (t > 60000) throw new Error(`no place for ${s.id}`);
      let la, lo;
      if (uncovered.has(i)) {
        la = 36.95 + rpos.next() * 0.6;
        lo = 136.66 + rpos.next() * 0.7;
        if (!inZoneBounds(z, la, lo)) continue;
        if (coverOk(z, la, lo, 2800)) continue;
        // Its residents' shelter stands 0.0015 degrees to the north-east, on land too.
        if (!land.isLand(la + 0.0015, lo + 0.0015)) continue;
      } else if (pops[i] > 40 || rpos.next() < 0.6) {
        const site = rpos.pick(sitesByZone[z]);
        const [cx, cy] = toXY(site[0], site[1]);
        const r = 2250 * Math.sqrt(rpos.next());
        const a = rpos.next() * 2 * Math.PI;
        [la, lo] = toLatLon(cx + r * Math.cos(a), cy + r * Math.sin(a));
        if (zoneOfPos(la, lo) !== z && t < 20000) continue;
      } else {
        la = 36.95 + rpos.next() * 0.6;
        lo = 136.66 + rpos.next() * 0.7;
        if (!inZoneBounds(z, la, lo)) continue;
      }
      if (!inSetBounds(la, lo) || !land.isLand(la, lo)) continue;
      const c = land.coast(la, lo);
      if (c < 40) continue;
      // The larger places lie by the sea, as the peninsula's towns do.
      if (t < 30000 && pops[i] > 120 && c > Math.max(350, radius0(pops[i]) * 0.5)) continue;
      if (!farFromOthers(la, lo, sep)) continue;
      s.pos = [la, lo];
      placed.push(s.pos);
      break;
    }
  }
  for (const s of setl) s.pos = [P.r6(s.pos[0]), P.r6(s.pos[1])];

  // --- radii ---
  const rr = rng('radius');
  const radius = pops.map((p) => Math.round(Math.max(150, Math.min(4000, 60 * Math.sqrt(p) * Math.exp(0.28 * rr.normal())))));
  const lockedR = new Map([
    ['nanao:中島町', 4000], ['suzu:宝立町', 4000], ['wajima:河井町', 599], ['shika:坪野', 2300],
    ['shika:西海久喜', 1200], ['suzu:三崎町', 2400], ['suzu:狼煙町', 900], ['noto:藤波', 1100],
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

  return { setl, pops, radius, elderly, uncovered, genShelters, zoneOfPos, idx };
}

module.exports = { buildPlaces };
