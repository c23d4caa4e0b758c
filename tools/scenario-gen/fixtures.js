'use strict';
// Writes the facts the data test holds about the area into tests/fixtures/: the GSHHG shoreline
// pieces around the peninsula and the municipalities' territories, both as text: one "> name"
// line per piece or territory, then one "lat lon" line per point.
//   node fixtures.js [--out DIR]

const fs = require('fs');
const path = require('path');
const { Land } = require('./lib/geo');
const { TERRITORY } = require('./lib/noto_map');

const args = process.argv.slice(2);
const out = path.resolve(args.includes('--out') ? args[args.indexOf('--out') + 1] : path.join(__dirname, '..', '..', 'tests', 'fixtures'));
const land = new Land();
// Pieces that reach the test's box, whole (a ray due north from a point in the box must meet
// every crossing).
const BOX = { s: 36.85, n: 37.62, w: 136.6, e: 137.45 };
const lines = [];
for (const piece of land.pieces) {
  if (!piece.some(([lon, lat]) => lat >= BOX.s && lat <= BOX.n && lon >= BOX.w && lon <= BOX.e)) continue;
  lines.push('> shore');
  for (const [lon, lat] of piece) lines.push(`${lat.toFixed(6)} ${lon.toFixed(6)}`);
}
fs.writeFileSync(path.join(out, 'noto_shoreline.txt'), `${lines.join('\n')}\n`);
const towns = [];
for (const [zone, poly] of Object.entries(TERRITORY)) {
  towns.push(`> ${zone}`);
  for (const [lat, lon] of poly) towns.push(`${lat} ${lon}`);
}
fs.writeFileSync(path.join(out, 'noto_towns.txt'), `${towns.join('\n')}\n`);
console.log(`${lines.length} shoreline lines, ${towns.length} territory lines`);
