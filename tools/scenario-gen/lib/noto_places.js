'use strict';
// The districts, shelters and households of the noto scenario.

const { Rng } = require('./rng');
const { toXY, toLatLon, haversine } = require('./geo');
const { districtNames, HEADS, TAILS } = require('./names');
const { dealSizes, elderlyShares, pointInDisc, elevationAt } = require('./households');

const ZONES = ['wajima', 'suzu', 'noto', 'anamizu', 'shika', 'nanao'];
const Z = {
  wajima: { n: 77, pop: 24080, rows: 9941, collapse: 0.2, evac: 0.787, th: 0.0, tf: 8.0, ta: null, res: 12, desig: 22 },
  suzu: { n: 40, pop: 12918, rows: 5565, collapse: 0.264, evac: 0.813, th: 4.0, tf: 10.0, ta: 0.05, res: 10, desig: 17 },
  noto: { n: 111, pop: 15709, rows: 6499, collapse: 0.056, evac: 0.52, th: 4.0, tf: 10.0, ta: 0.15, res: 24, desig: 16 },
  anamizu: { n: 72, pop: 7985, rows: 3334, collapse: 0.08, evac: 0.733, th: 1.5, tf: 6.0, ta: 0.4, res: 21, desig: 8 },
  shika: { n: 111, pop: 18905, rows: 7551, collapse: 0.032, evac: 0.2, th: 2.5, tf: 8.0, ta: 1.5, res: 19, desig: 14 },
  nanao: { n: 155, pop: 51847, rows: 20792, collapse: 0.016, evac: 0.107, th: 1.5, tf: 5.0, ta: 0.45, res: 17, desig: 30 },
};
const HIGH_COLLAPSE = {
  wajima: [0.375, ['河井町', '町野町', '輪島崎町', '門前町', '鳳至町']],
  suzu: [0.495, ['三崎町', '上戸町', '大谷町', '宝立町', '正院町', '蛸島町', '飯田町']],
};
const TWO_ZONE_NAMES = ['上野', '山中', '川尻', '大和町', '東山町', '深見町', '小浦', '野田'];

// Settlement bounds and household bounds as published.
const SET_BOUNDS = { s: 36.964435, n: 37.529342, w: 136.675098, e: 137.347121 };
const HH_BOUNDS = { s: 36.94638, n: 37.529407, w: 136.67184, e: 137.360446 };

// Districts whose positions are published, and those standing on a published bound of the
// settlements' positions (the bound coordinate is kept as it is).
const PUBLISHED_POS = new Set(['nanao:中島町', 'wajima:河井町', 'suzu:宝立町', 'suzu:上戸町', 'suzu:善野', 'suzu:小屋', 'suzu:菅沢']);
const BOUND_PINNED = new Set(['shika:坪野', 'suzu:折戸町', 'shika:西海久喜', 'suzu:三崎町']);
// The district far inland whose households include the one farthest from the coast.
const FARTHEST = 'nanao:徳田新町';

// Nearest point on land to (lat, lon), searching outwards in steps of 20 m.
function nearestLand(land, lat, lon, minCoast = 60) {
  if (land.isLand(lat, lon) && land.coast(lat, lon) >= minCoast) return [lat, lon];
  const [x, y] = toXY(lat, lon);
  for (let r = 20; r < 5000; r += 20)
    for (let a = 0; a < 32; a++) {
      const [la, lo] = toLatLon(x + r * Math.cos((a * Math.PI) / 16), y + r * Math.sin((a * Math.PI) / 16));
      if (land.isLand(la, lo) && land.coast(la, lo) >= minCoast) return [la, lo];
    }
  throw new Error(`no land near ${lat},${lon}`);
}

const r6 = (v) => Math.round(v * 1e6) / 1e6;

// --- names -------------------------------------------------------------------------------------

function chooseNames(seed) {
  const rng = new Rng(seed, 'noto/names');
  const raw = districtNames();
  const want = Object.fromEntries(ZONES.map((z) => [z, Z[z].n]));
  const { ANCHORS } = require('./noto_map');
  const keep = new Set([FARTHEST]);
  for (const z of ZONES) for (const n of Object.keys(ANCHORS[z])) keep.add(`${z}:${n}`);
  const sets = {};
  for (const z of ZONES) sets[z] = new Set(raw[z]);
  // Names that read oddly as district names on their own, or duplicate another town's.
  for (const n of ['マリンタウン', '平成町', '新橋通', '三井町中']) sets.wajima.delete(n);
  for (const n of ['中']) sets.suzu.delete(n);
  for (const n of ['上', '町', '泉', '姫']) { sets.noto.delete(n); sets.shika.delete(n); }
  sets.shika.delete('米町');
  sets.nanao.delete('和倉町ひばり');
  for (const n of ['善野', '小屋', '菅沢']) sets.suzu.add(n);
  for (const id of keep) { const [z, n] = id.split(':'); sets[z].add(n); }
  sets.noto.add('山中');
  sets.noto.add('野田');
  sets.anamizu.add('野田');
  const all = new Set();
  for (const z of ZONES) for (const n of sets[z]) all.add(n);
  for (const z of ZONES) {
    // Drop names at random (never a pinned one) or add hamlet names until the count fits.
    const list = [...sets[z]].sort();
    while (sets[z].size > want[z]) {
      const n = list[Math.floor(rng.next() * list.length)];
      if (keep.has(`${z}:${n}`) || TWO_ZONE_NAMES.includes(n) || !sets[z].has(n)) continue;
      // In 珠洲市 the town-level districts stay; only hamlets of 若山町 give way.
      if (z === 'suzu' && n.endsWith('町')) continue;
      sets[z].delete(n);
    }
    while (sets[z].size < want[z]) {
      const n = rng.pick(HEADS) + rng.pick(TAILS);
      if (all.has(n)) continue;
      all.add(n);
      sets[z].add(n);
    }
  }
  // Exactly the eight published names occur in two towns.
  const seen = new Map();
  for (const z of ZONES) for (const n of sets[z]) seen.set(n, (seen.get(n) || 0) + 1);
  const twice = [...seen].filter(([, c]) => c > 1).map(([n]) => n).sort();
  if (twice.join() !== [...TWO_ZONE_NAMES].sort().join()) throw new Error(`names in two towns: ${twice}`);
  return sets;
}

// --- populations, radii, elderly ---------------------------------------------------------------

function fixSums(rng, pops, zoneOf, locked, scale = true) {
  for (const z of ZONES) {
    const idx = pops.map((_, i) => i).filter((i) => zoneOf[i] === z && !locked.has(i));
    const lockedSum = pops.reduce((a, p, i) => a + (zoneOf[i] === z && locked.has(i) ? p : 0), 0);
    const target = Z[z].pop - lockedSum;
    if (target < 2 * idx.length) throw new Error(`population of ${z} does not fit`);
    if (scale) {
      const cur = idx.reduce((a, i) => a + pops[i], 0);
      for (const i of idx) pops[i] = Math.max(2, Math.round((pops[i] * target) / cur));
    }
    let diff = target - idx.reduce((a, i) => a + pops[i], 0);
    const big = idx.filter((i) => pops[i] > 150);
    if (!big.length) throw new Error(`no large district in ${z}`);
    for (let guard = 0; diff !== 0; guard++) {
      if (guard > 1e6) throw new Error(`cannot fit population of ${z}`);
      const i = big[Math.floor(rng.next() * big.length)];
      const step = Math.sign(diff) * Math.min(Math.abs(diff), 1 + Math.floor(rng.next() * 20));
      if (pops[i] + step < 151) continue;
      pops[i] += step;
      diff -= step;
    }
  }
}

module.exports = {
  ZONES, Z, HIGH_COLLAPSE, SET_BOUNDS, HH_BOUNDS, PUBLISHED_POS, BOUND_PINNED, FARTHEST,
  nearestLand, chooseNames, fixSums, r6,
};
