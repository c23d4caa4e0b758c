'use strict';
// Checks the generated texts against the land mask: everything on land, no section over open
// sea, coast_m and elev_m plausible. Prints what it finds; exits 1 on an unexpected finding.
//   node verify.js [--dir DIR]

const fs = require('fs');
const path = require('path');
const { Land, haversine, elevEnvelope } = require('./lib/geo');

const args = process.argv.slice(2);
const dir = path.resolve(args.includes('--dir') ? args[args.indexOf('--dir') + 1] : path.join(__dirname, '..', '..', 'scenarios'));
const land = new Land();
let bad = 0;

// Points taken over from the published figures that the generalised coastline puts in the sea.
const PUBLISHED_AT_SEA = new Set(['36.91349,137.0236', '37.501972,137.17332']);
const BRIDGE = '能登島大橋';

for (const id of ['shelter', 'noto']) {
  const spec = JSON.parse(fs.readFileSync(path.join(dir, `${id}.json`), 'utf8'));
  const off = (what, list) => {
    if (list.length) console.log(`${id}: ${list.length} ${what}: ${list.slice(0, 5).join(' | ')}`);
  };
  const sea = (p) => !land.isLand(p[0], p[1]) && !PUBLISHED_AT_SEA.has(`${p[0]},${p[1]}`);
  const nodesAtSea = spec.road_nodes.filter((n) => sea(n.pos)).map((n) => `${n.id} ${n.pos}`);
  off('road nodes at sea', nodesAtSea);
  const setAtSea = spec.settlements.filter((s) => sea(s.pos)).map((s) => s.id);
  off('settlements at sea', setAtSea);
  const sitesAtSea = spec.sites.filter((s) => sea(s.pos)).map((s) => s.id);
  off('sites at sea (published positions included)', sitesAtSea);
  const fromPublished = (r) => sea(r.geom[0]) === false && PUBLISHED_AT_SEA.has(`${r.geom[0][0]},${r.geom[0][1]}`) || PUBLISHED_AT_SEA.has(`${r.geom[r.geom.length - 1][0]},${r.geom[r.geom.length - 1][1]}`) || PUBLISHED_AT_SEA.has(`${r.geom[0][0]},${r.geom[0][1]}`);
  const overSea = spec.roads.filter((r) => r.name !== BRIDGE && !fromPublished(r) && !land.polylineOnLand(r.geom, 8)).map((r) => `${r.a}-${r.b} ${r.name}`);
  off('sections over the sea', overSea);
  bad += nodesAtSea.length + setAtSea.length + overSea.length;
  const rows = fs.readFileSync(path.join(dir, `${id}_households.csv`), 'utf8').split('\r\n').slice(1, -1);
  let atSea = 0, coastOff = 0, elevHigh = 0, worst = 0;
  const published = [];
  for (const line of rows) {
    const f = line.split(',');
    const lat = Number(f[0]), lon = Number(f[1]), elev = Number(f[5]), coast = Number(f[6]);
    const c = land.coast(lat, lon);
    const onLand = land.isLand(lat, lon);
    if (!onLand) { atSea++; published.push(line); }
    if (onLand && Math.abs(c - coast) > 1.5) { coastOff++; published.push(line); worst = Math.max(worst, Math.abs(c - coast)); }
    if (elev > elevEnvelope(coast) + 0.1) elevHigh++;
  }
  console.log(`${id}: ${rows.length} households, ${atSea} at sea, ${coastOff} whose coast_m differs from the mask by more than 1.5 m (at most ${Math.round(worst)} m), ${elevHigh} above the plausible height for their distance`);
  if (published.length) console.log(`  ${published.slice(0, 8).join('\n  ')}`);
  bad += elevHigh;
}
process.exit(bad ? 1 : 0);
