import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  batchOrder, colorBatch, frameFlags as F, mapLegends, moverColor, moverKind, palette,
  personColor,
} from '../../src/palette.js';
import { dotRadius } from '../../src/people.js';

test('a person is coloured by the first rule that matches in the map mode', () => {
  const role = (r) => r << 8;
  const cases = [
    // flags, mode, colour
    [F.dead | F.trapped | F.phone, 'comm', 'dead'],
    [F.dead | F.anpi, 'anpi', 'dead'],
    [F.trapped | F.anpi | F.focus, 'anpi', 'danger'],
    [F.trapped | F.focus, 'focus', 'danger'],
    [F.trapped | F.nav, 'comm', 'danger'],
    [F.anpi, 'anpi', 'safe'],
    [F.phone | F.app | F.meshed, 'anpi', 'warning'],
    [F.focus, 'focus', 'primary'],
    [F.anpi | F.phone, 'focus', 'border'],
    [F.nav, 'comm', 'nav'],
    [F.nav | F.phone | F.app | F.meshed, 'comm', 'nav'],
    [F.phone | F.app | F.meshed, 'comm', 'primary'],
    [F.phone | F.app | F.online, 'comm', 'primaryDim'],
    [F.phone | F.online, 'comm', 'info'],
    [F.phone | role(2), 'comm', 'text2'],
    [F.app | F.online | F.meshed, 'comm', 'text3'],
    [0, 'comm', 'text3'],
  ];
  for (const [flags, mode, key] of cases) {
    assert.equal(personColor(flags, mode), palette[key], `flags ${flags} in ${mode}`);
    assert.equal(batchOrder[colorBatch(flags, mode)], key);
  }
});

test('batches are drawn dead first and trapped last', () => {
  assert.deepEqual(batchOrder, [
    'dead', 'text3', 'border', 'text2', 'warning', 'safe', 'info', 'primaryDim', 'primary', 'nav', 'danger',
  ]);
});

test('the role field gives movers their colour', () => {
  const cases = [
    [0, 0, null], [256 | F.phone, 1, null], [512, 2, null],
    [768 | F.trapped, 3, palette.warning], [1024, 4, palette.safe], [1280 | 0x1f, 5, palette.info],
  ];
  for (const [flags, kind, color] of cases) {
    assert.equal(moverKind(flags), kind);
    if (color) assert.equal(moverColor(kind), color);
  }
});

test('dot radius follows the zoom between its bounds', () => {
  const cases = [[10, 1.1], [13, 1.1], [14, Math.SQRT2], [15, 2], [17, 4], [19, 4.5], [21, 4.5]];
  for (const [zoom, radius] of cases) assert.ok(Math.abs(dotRadius(zoom) - radius) < 1e-12, `zoom ${zoom}`);
});

test('each legend shows the colours its mode draws, trapped last', () => {
  const modeColours = {
    comm: [F.phone | F.app | F.meshed, F.phone | F.app, F.nav, F.phone | F.online, F.phone, 0, F.trapped],
    anpi: [F.anpi, 0, F.trapped],
    focus: [F.focus, 0, F.trapped],
  };
  for (const [mode, flagList] of Object.entries(modeColours)) {
    assert.deepEqual(mapLegends[mode].map(([color]) => color), flagList.map((f) => personColor(f, mode)), mode);
  }
});
