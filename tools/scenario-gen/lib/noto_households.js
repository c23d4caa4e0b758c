'use strict';
// The household rows of noto_households.csv.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine, elevEnvelope } = require('./geo');
const { dealSizes, elderlyShares, pointInDisc, pointAtCoastDistance, elevationAt, decText, clusterSampler, roadPoints } = require('./households');
const P = require('./noto_places');

const TELLING = [
  { id: 'shika:坪野', lat: 36.94638, lon: 136.799371, people: 3, elderly: 0, elev: 87.5, coast: 3187 },
  { id: 'noto:藤波', lat: 37.306876, lon: 137.135913, people: 81, elderly: 0.988, elev: 88.3, coast: 1139 },
  { id: 'nanao:中島町', lat: 37.128756, lon: 136.896304, people: 2, elderly: 12.941, elev: 2.7, coast: 30 },
];

function sizeMultiset() {
  const sizes = [];
  const add = (s, n) => { for (let i = 0; i < n; i++) sizes.push(s); };
  add(1, 10861); add(2, 19193); add(3, 16325); add(4, 5846); add(5, 1069);
  // 346 households of 6 to 19 persons and 42 of 20 or more (the largest 81): 4,493 persons.
  add(6, 150); add(7, 80); add(8, 45); add(9, 25);
  for (let i = 0; i < 46; i++) add(10 + (i % 10), 1);
  let mid = 0;
  for (const s of sizes) if (s >= 6) mid += s;
  const big = 4493 - mid - 81;
  const bigs = [];
  for (let i = 0; i < 41; i++) bigs.push(20 + ((i * 37) % 45));
  let sum = bigs.reduce((a, b) => a + b, 0);
  for (let i = 0; sum !== big; i = (i + 1) % 41) {
    if (sum < big && bigs[i] < 79) { bigs[i]++; sum++; }
    else if (sum > big && bigs[i] > 20) { bigs[i]--; sum--; }
  }
  sizes.push(...bigs, 81);
  return sizes;
}

function buildHouseholds(ctx, pl, courses) {
  const { land, seed, noise } = ctx;
  const rng = new Rng(seed, 'noto/households');
  const { setl, pops, radius, elderly } = pl;
  const n = setl.length;

  // Rows per district: about the town's mean household size, 2,237 for 門前町.
  const rows = new Array(n).fill(0);
  for (const z of P.ZONES) {
    const idx = setl.map((s, i) => i).filter((i) => setl[i].zone === z);
    const mean = P.Z[z].pop / P.Z[z].rows;
    for (const i of idx) rows[i] = Math.max(1, Math.min(pops[i], Math.round((pops[i] / mean) * Math.exp(0.06 * rng.normal()))));
    if (z === 'wajima') rows[pl.idx('wajima:門前町')] = 2237;
    let diff = P.Z[z].rows - idx.reduce((a, i) => a + rows[i], 0);
    const adj = idx.filter((i) => pops[i] > 30 && setl[i].id !== 'wajima:門前町');
    for (let g = 0; diff !== 0; g++) {
      if (g > 1e6) throw new Error(`rows of ${z}`);
      const i = adj[Math.floor(rng.next() * adj.length)];
      const m = pops[i] / (rows[i] + Math.sign(diff));
      if (m < 1.7 || m > 3.4 || rows[i] + Math.sign(diff) >= 2237) continue;
      rows[i] += Math.sign(diff);
      diff -= Math.sign(diff);
    }
  }
  for (let i = 0; i < n; i++) if (pops[i] === 2) rows[i] = 1;
  // The tiny district has one household of two; keep the town's rows by one more elsewhere.
  {
    const z = setl[pops.indexOf(2)].zone;
    const idx = setl.map((s, i) => i).filter((i) => setl[i].zone === z);
    let diff = P.Z[z].rows - idx.reduce((a, i) => a + rows[i], 0);
    for (const i of idx) {
      if (diff === 0) break;
      if (pops[i] > 200) { rows[i] += Math.sign(diff); diff -= Math.sign(diff); }
    }
  }

  // Sizes.
  const fixedSizes = new Array(n).fill(null).map(() => []);
  for (const t of TELLING) fixedSizes[pl.idx(t.id)].push(t.people);
  const all = sizeMultiset();
  for (const t of TELLING) all.splice(all.indexOf(t.people), 1);
  const log = (m) => { if (process.env.GEN_LOG) console.error(`${((Date.now() - ctx.t0) / 1000).toFixed(1)} s: households ${m}`); };
  const lists = dealSizes(rng, all, rows, pops, fixedSizes);
  log('sizes');

  // Elderly kinds: 2,111 rows of 0, 246 of exactly 1, 606 above 1 in the whole table.
  const kinds = lists.map((l) => l.map(() => 'mid'));
  const fixedVal = lists.map((l) => l.map(() => undefined));
  let zero = 0, one = 0, over = 0;
  for (let i = 0; i < n; i++) {
    if (elderly[i] === 0) { kinds[i].fill('zero'); zero += lists[i].length; }
    if (elderly[i] > 1) { kinds[i].fill('over'); lists[i].forEach((_, k) => { fixedVal[i][k] = elderly[i]; }); over += lists[i].length; }
  }
  // Telling rows are the first of their district's list.
  for (const t of TELLING) {
    const i = pl.idx(t.id);
    fixedVal[i][0] = t.elderly;
    kinds[i][0] = t.elderly === 0 ? 'zero' : t.elderly > 1 ? 'over' : 'mid';
    if (t.elderly === 0) zero++;
    if (t.elderly > 1) over++;
  }
  const regular = setl.map((s, i) => i).filter((i) => elderly[i] > 0 && elderly[i] < 1 && lists[i].length >= 12);
  const spread = (want, kind, count) => {
    let have = count;
    for (let g = 0; have < want; g++) {
      if (g > 1e7) throw new Error(`elderly ${kind}`);
      const i = regular[Math.floor(rng.next() * regular.length)];
      const k = 1 + Math.floor(rng.next() * (lists[i].length - 1));
      if (kinds[i][k] !== 'mid' || fixedVal[i][k] !== undefined) continue;
      // Rows of only elderly persons belong to districts with many of them.
      if (kind !== 'zero' && elderly[i] < 0.3) continue;
      const special = kinds[i].filter((x) => x !== 'mid').length;
      if (special + 1 > lists[i].length * 0.2) continue;
      if (kind === 'over' && lists[i][k] > 3) continue;
      kinds[i][k] = kind;
      have++;
    }
  };
  spread(2111, 'zero', zero);
  spread(246, 'one', one);
  spread(606, 'over', over);
  const shares = lists.map((l, i) => (elderly[i] === 0 ? l.map(() => 0) : elderlyShares(rng, l, elderly[i], kinds[i], fixedVal[i])));

  log('elderly');
  // Positions.
  const B = P.HH_BOUNDS;
  const inside = (p) => p[0] > B.s && p[0] < B.n && p[1] > B.w && p[1] < B.e;
  const rowsOut = [];
  const roadPts = roadPoints(courses);
  const samplers = setl.map((s, i) => clusterSampler(land, rng, noise, s.pos[0], s.pos[1], radius[i], lists[i].length, roadPts));
  log('clusters');
  for (let i = 0; i < n; i++) {
    const s = setl[i];
    lists[i].forEach((people, k) => {
      const t = k === 0 ? TELLING.find((x) => x.id === s.id) : null;
      if (t) {
        rowsOut.push({ i, lat: t.lat, lon: t.lon, people, elderly: t.elderly, elev: t.elev, coast: t.coast, fixed: true });
        return;
      }
      // Houses crowd towards the shore, as they do on the peninsula.
      const ok = (q, c) => inside(q) && c >= 15 && c < 9785.5;
      const p = samplers[i](ok) || pointInDisc(land, rng, s.pos[0], s.pos[1], radius[i], ok);
      if (!p) throw new Error(`no place for a household of ${s.id} at ${s.pos} within ${radius[i]} m`);
      rowsOut.push({ i, lat: p.lat, lon: p.lon, people, elderly: shares[i][k], coast: p.coast });
    });
  }
  log('positions');
  // Distance to the coast: 27,414 rows within 800 m, 3,527 more within 1,000 m.
  const band = (c) => (Math.round(c) <= 800 ? 0 : Math.round(c) <= 1000 ? 1 : 2);
  const want = [27414, 3527, 53682 - 27414 - 3527];
  const have = [0, 0, 0];
  for (const r of rowsOut) have[band(r.coast)]++;
  // Which bands each district's disc reaches.
  const reach = setl.map((s, i) => {
    const r = [false, false, false];
    for (let t = 0; t < 300; t++) {
      const p = samplers[i](null, 50);
      if (p) r[band(p.coast)] = true;
    }
    return r;
  });
  const order = rowsOut.map((_, k) => k);
  rng.shuffle(order);
  log(`bands ${have}`);
  for (let pass = 0; pass < 30 && have.some((h, b) => h !== want[b]); pass++) {
    log(`pass ${pass} ${have}`);
    for (const k of order) {
      const r = rowsOut[k];
      if (r.fixed) continue;
      const b = band(r.coast);
      if (have[b] <= want[b]) continue;
      const to = [0, 1, 2].filter((x) => have[x] < want[x]);
      if (!to.length) break;
      const tb = to[Math.floor(rng.next() * to.length)];
      const s = setl[r.i];
      if (!reach[r.i][tb]) continue;
      const p = samplers[r.i]((q, c) => inside(q) && c >= 15 && c < 9785.5 && band(c) === tb, 300);
      if (!p) continue;
      r.lat = p.lat; r.lon = p.lon; r.coast = p.coast;
      have[b]--; have[tb]++;
    }
  }
  if (have.some((h, b) => h !== want[b])) throw new Error(`coast bands ${have}`);

  // The extremes of the table: northernmost, westernmost and easternmost rows, the rows nearest
  // to and farthest from the coast.
  const pin = (id, lat, lon) => {
    const i = pl.idx(id);
    const r = rowsOut.find((x) => x.i === i && !x.fixed && band(x.coast) === band(land.coast(lat, lon)));
    r.lat = lat; r.lon = lon; r.coast = land.coast(lat, lon); r.pinned = true;
    return r;
  };
  pin('suzu:折戸町', B.n, 137.2755);
  pin('shika:西海久喜', 37.1500, B.w);
  // The published easternmost household lies a hundred metres east of the generalised coast.
  const east = pin('suzu:三崎町', 37.45, B.e);
  east.coast = 15;
  // Farthest from the coast: a row of the inland district moved along a line until its
  // distance is 9,786 m.
  {
    const i = pl.idx(P.FARTHEST);
    const r = rowsOut.find((x) => x.i === i && !x.fixed && band(x.coast) === 2);
    const c = setl[i].pos;
    let best = null;
    for (let a = 0; a < 360 && !best; a += 3) {
      const [cx, cy] = toXY(c[0], c[1]);
      for (let d = 0; d < radius[i] - 10; d += 2) {
        const [la, lo] = toLatLon(cx + d * Math.cos((a * Math.PI) / 180), cy + d * Math.sin((a * Math.PI) / 180));
        const q = [Math.round(la * 1e6) / 1e6, Math.round(lo * 1e6) / 1e6];
        if (Math.round(land.coast(q[0], q[1])) === 9786 && land.isLand(q[0], q[1])) { best = q; break; }
      }
    }
    if (!best) throw new Error('no place 9,786 m from the coast');
    r.lat = best[0]; r.lon = best[1]; r.coast = 9786; r.pinned = true;
  }
  // Nearest to the coast: 15 m.
  {
    const r = rowsOut.filter((x) => !x.fixed && !x.pinned).sort((a, b) => a.coast - b.coast)[0];
    r.coast = Math.max(r.coast, 15);
    if (Math.round(r.coast) !== 15) {
      // Step towards the coast from this row until the distance reads 15 m.
      const s = setl[r.i];
      const p = pointAtCoastDistance(land, rng, s.pos[0], s.pos[1], radius[r.i], 15, inside);
      if (!p) throw new Error('no household 15 m from the coast');
      r.lat = p.lat; r.lon = p.lon; r.coast = p.coast;
    }
  }
  // Elevation: plausible for the distance to the coast, the highest 373.7 m.
  let top = null;
  for (const r of rowsOut) {
    if (r.fixed) continue;
    r.coast = Math.round(r.coast);
    r.elev = Math.round(Math.min(373.6, elevationAt(noise, r.lat, r.lon, r.coast)) * 10) / 10;
    if (!top || elevEnvelope(r.coast) > elevEnvelope(top.coast)) top = r;
  }
  top.elev = 373.7;
  if (!rowsOut.some((r) => r.elev === 0)) rowsOut.filter((r) => !r.fixed).sort((a, b) => a.coast - b.coast)[0].elev = 0;

  rowsOut.sort((a, b) => a.lat - b.lat || a.lon - b.lon);
  const lines = ['lat,lon,people,elderly,district,elev_m,coast_m'];
  for (const r of rowsOut) {
    lines.push(`${r.lat},${r.lon},${r.people},${decText(r.elderly)},${setl[r.i].id},${decText(r.elev)},${Math.round(r.coast)}`);
  }
  const csv = `${lines.join('\r\n')}\r\n`;
  const finalPops = new Array(n).fill(0);
  for (const r of rowsOut) finalPops[r.i] += r.people;
  return { csv, pops: finalPops, rows: rowsOut };
}

module.exports = { buildHouseholds, TELLING };
