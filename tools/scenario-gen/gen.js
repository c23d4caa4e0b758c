'use strict';
// Generates the built-in scenarios shelter and noto and their household tables.
//   node gen.js [--seed TEXT] [--out DIR] [--only shelter|noto]
// The same seed gives the same bytes.

const fs = require('fs');
const path = require('path');
const { Land, makeNoise } = require('./lib/geo');

function main() {
  const args = process.argv.slice(2);
  const opt = (name, def) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : def;
  };
  const seed = opt('--seed', 'quelta-2024');
  const out = path.resolve(opt('--out', path.join(__dirname, '..', '..', 'scenarios')));
  const only = opt('--only', '');
  const t0 = Date.now();
  const land = new Land();
  const ctx = { land, seed, noise: makeNoise(`${seed}/terrain`), t0 };
  const write = (name, text) => {
    fs.writeFileSync(path.join(out, name), text);
    console.log(`${name}: ${Buffer.byteLength(text)} bytes`);
  };
  if (!only || only === 'shelter') {
    const { buildShelter } = require('./lib/shelter');
    const s = buildShelter(ctx);
    write('shelter.json', s.text);
    write('shelter_households.csv', s.csv);
  }
  if (!only || only === 'noto') {
    const { buildNoto } = require('./lib/noto');
    const n = buildNoto(ctx);
    write('noto.json', n.text);
    write('noto_households.csv', n.csv);
  }
  console.log(`done in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
}

main();
