'use strict';
// The household rows of shelter_households.csv: the five districts around 宝立小中学校, their
// houses in clusters along the roads and on the low ground, coast_m from the shoreline.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine, PLAIN_TOP } = require('./geo');
const { dealSizes, elderlyShares, pointAtCoastDistance, elevationAt, decText, clusterSampler, roadPoints } = require('./households');

// [name, pos, pop, radius_m, elderly, collapse, rows]
const SETTLEMENTS = [
  ['上戸町', [37.420413, 137.244292], 446, 1683, 0.478, 0.495, 191],
  ['善野', [37.39813, 137.191128], 14, 233, 1.786, 0.264, 8],
  ['宝立町', [37.400757, 137.235763], 1742, 3667, 0.582, 0.495, 717],
  ['小屋', [37.393801, 137.18177], 8, 150, 0.0, 0.264, 4],
  ['菅沢', [37.398162, 137.1969], 4, 150, 0.0, 0.264, 2],
];
const KAMITO = 0, HOURYU = 2, KOYA = 3;
const FIRST = { lat: 37.382082, lon: 137.236538, people: 3, elderly: 0.655, elev: 3.0, coast: 75 };
// The published bounds of the rows, and of coast_m and elev_m.
const B = { s: 37.380002, n: 37.424987, w: 137.181298, e: 137.250545 };
const COAST_MAX = 4998;
const ELEV_MAX = 175.6;
// Rows within 800 m of the coast, within 1,000 m, and beyond.
const BANDS = [678, 709 - 678, 922 - 709];

const r6 = (v) => Math.round(v * 1e6) / 1e6;

function buildShelterHouseholds(ctx, courses) {
  const { land, seed, noise } = ctx;
  const rng = new Rng(seed, 'shelter/households');
  const sizes = [];
  for (const [s, c] of [[1, 199], [2, 332], [3, 268], [4, 81], [5, 33], [6, 5], [7, 4]]) for (let i = 0; i < c; i++) sizes.push(s);
  const fixed = SETTLEMENTS.map((_, i) => (i === HOURYU ? [FIRST.people] : []));
  sizes.splice(sizes.indexOf(FIRST.people), 1);
  const lists = dealSizes(rng, sizes, SETTLEMENTS.map((s) => s[6]), SETTLEMENTS.map((s) => s[2]), fixed);

  const inside = (p) => p[0] > B.s && p[0] < B.n && p[1] > B.w && p[1] < B.e;
  const ok = (q, c) => inside(q) && c >= 15 && c < COAST_MAX + 0.5;
  const roadPts = roadPoints(courses);
  const samplers = SETTLEMENTS.map(([, pos, , radius, , , rows]) => clusterSampler(land, rng, noise, pos[0], pos[1], radius, rows, roadPts));
  const out = [];
  SETTLEMENTS.forEach(([name, , , , elderly], i) => {
    const kinds = lists[i].map(() => (elderly === 0 ? 'zero' : elderly > 1 ? 'over' : 'mid'));
    const given = lists[i].map(() => (elderly > 1 ? elderly : undefined));
    if (i === HOURYU) given[0] = FIRST.elderly;
    const shares = elderly === 0 ? lists[i].map(() => 0) : elderlyShares(rng, lists[i], elderly, kinds, given);
    lists[i].forEach((people, k) => {
      if (i === HOURYU && k === 0) {
        out.push({ i, ...FIRST, fixed: true });
        return;
      }
      const p = samplers[i](ok);
      if (!p) throw new Error(`no place for a household of ${name}`);
      out.push({ i, lat: p.lat, lon: p.lon, people, elderly: shares[k], coast: p.coast });
    });
  });

  // Distance to the coast by band, drawn again from the district's clusters where a band is over.
  const band = (c) => (Math.round(c) <= 800 ? 0 : Math.round(c) <= 1000 ? 1 : 2);
  const have = [0, 0, 0];
  for (const r of out) have[band(r.coast)]++;
  const order = out.map((_, k) => k);
  rng.shuffle(order);
  for (let pass = 0; pass < 40 && have.some((h, b) => h !== BANDS[b]); pass++) {
    for (const k of order) {
      const r = out[k];
      const b = band(r.coast);
      if (r.fixed || have[b] <= BANDS[b]) continue;
      const to = [0, 1, 2].filter((x) => have[x] < BANDS[x]);
      if (!to.length) break;
      const tb = to[Math.floor(rng.next() * to.length)];
      const p = samplers[r.i]((q, c) => ok(q, c) && band(c) === tb, 400);
      if (!p) continue;
      Object.assign(r, { lat: p.lat, lon: p.lon, coast: p.coast });
      have[b]--;
      have[tb]++;
    }
  }
  if (have.some((h, b) => h !== BANDS[b])) throw new Error(`shelter coast bands ${have}`);

  // The extreme rows, each moved within its band: the four bounds, the nearest to the coast and
  // the farthest from it.
  const movable = (i, c) => out.find((r) => r.i === i && !r.fixed && !r.pinned && band(r.coast) === band(c));
  const place = (i, p, coast) => {
    const r = movable(i, coast);
    if (!r) throw new Error(`no row of ${SETTLEMENTS[i][0]} to move to ${p}`);
    Object.assign(r, { lat: p[0], lon: p[1], coast, pinned: true });
  };
  const nearRoad = (p) => {
    const [x, y] = toXY(p[0], p[1]);
    let best = Infinity;
    for (const [rx, ry] of roadPts) best = Math.min(best, Math.hypot(rx - x, ry - y));
    return best;
  };
  // A point on a bound line inside the district's disc, on land, near a road.
  const onBound = (i, isLat, value) => {
    const [, pos, , radius] = SETTLEMENTS[i];
    const [cx, cy] = toXY(pos[0], pos[1]);
    let best = null;
    for (let d = -radius; d <= radius; d += 2) {
      const [la, lo] = isLat ? toLatLon(cx + d, toXY(value, pos[1])[1]) : toLatLon(toXY(pos[0], value)[0], cy + d);
      const p = isLat ? [value, r6(lo)] : [r6(la), value];
      const within = p[0] >= B.s && p[0] <= B.n && p[1] >= B.w && p[1] <= B.e;
      if (!within || haversine(pos[0], pos[1], p[0], p[1]) > radius - 1 || !land.isLand(p[0], p[1])) continue;
      const c = land.coast(p[0], p[1]);
      if (c < 15 || c >= COAST_MAX + 0.5) continue;
      const score = nearRoad(p);
      if (!best || score < best.score) best = { p, c, score };
    }
    return best;
  };
  for (const [i, isLat, value] of [[HOURYU, true, B.s], [KAMITO, true, B.n], [KAMITO, false, B.e]]) {
    const b = onBound(i, isLat, value);
    if (!b) throw new Error(`no place on the bound ${value}`);
    place(i, b.p, b.c);
  }
  // The westernmost row stands in 小屋, which lies farther from the shoreline than the
  // published farthest distance: it is written at that distance.
  {
    const [, pos] = SETTLEMENTS[KOYA];
    const p = [r6(pos[0] - 0.0002), B.w];
    if (!land.isLand(p[0], p[1])) throw new Error('the western bound is at sea');
    place(KOYA, p, COAST_MAX);
  }
  {
    const p = samplers[KOYA]((q, c) => ok(q, c) && Math.round(c) === COAST_MAX, 20000);
    if (!p) throw new Error(`no household ${COAST_MAX} m from the coast`);
    place(KOYA, [p.lat, p.lon], p.coast);
  }
  {
    const [, pos, , radius] = SETTLEMENTS[HOURYU];
    const p = pointAtCoastDistance(land, rng, pos[0], pos[1], radius, 15, inside);
    if (!p) throw new Error('no household 15 m from the coast');
    place(HOURYU, [p.lat, p.lon], p.coast);
  }

  // Elevation from the terrain. The coastal plain keeps its heights (they decide who the tsunami
  // reaches); the hills above it are stretched so that the highest house stands at the published
  // height.
  let top = null;
  for (const r of out) {
    if (r.fixed) continue;
    r.coast = Math.round(r.coast);
    r.height = elevationAt(noise, r.lat, r.lon, r.coast);
    if (!top || r.height > top.height) top = r;
  }
  const k = (ELEV_MAX - PLAIN_TOP) / (top.height - PLAIN_TOP);
  for (const r of out) {
    if (!r.fixed) r.elev = Math.round((r.height <= PLAIN_TOP ? r.height : PLAIN_TOP + (r.height - PLAIN_TOP) * k) * 10) / 10;
  }
  top.elev = ELEV_MAX;
  const lowest = out.filter((r) => !r.fixed).sort((a, b) => a.coast - b.coast || a.elev - b.elev)[0];
  lowest.elev = 0;

  const first = out.find((r) => r.fixed);
  const rest = out.filter((r) => !r.fixed).sort((a, b) => a.lat - b.lat || a.lon - b.lon);
  const lines = ['lat,lon,people,elderly,district,elev_m,coast_m'];
  for (const r of [first, ...rest]) {
    lines.push(`${r.lat},${r.lon},${r.people},${decText(r.elderly)},suzu:${SETTLEMENTS[r.i][0]},${decText(r.elev)},${Math.round(r.coast)}`);
  }
  return `${lines.join('\r\n')}\r\n`;
}

module.exports = { buildShelterHouseholds, SETTLEMENTS };
