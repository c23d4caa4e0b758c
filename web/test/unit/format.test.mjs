import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fmtElapsed, fmtWallClock } from '../../src/format.js';
import { speedChoices, speedTooltip } from '../../src/topbar.js';

test('time since the disaster', () => {
  const cases = [[0, '0日 00:00'], [61.5, '0日 01:01'], [1439.9, '0日 23:59'], [1440, '1日 00:00'], [1505, '1日 01:05'], [14400, '10日 00:00']];
  for (const [minutes, want] of cases) assert.equal(fmtElapsed(minutes), want);
});

test('wall clock in Japan from the scenario start', () => {
  const cases = [
    ['2024-01-01T16:10:00+09:00', 0, '1/1(月) 16:10'],
    ['2024-01-01T16:10:00+09:00', 480, '1/2(火) 00:10'],
    ['2011-03-11T14:46:00+09:00', 60.5, '3/11(金) 15:46'],
    ['2011-03-11T05:46:00Z', 0, '3/11(金) 14:46'],
  ];
  for (const [start, minutes, want] of cases) assert.equal(fmtWallClock(start, minutes), want);
});

test('speed chips and their tooltips', () => {
  assert.deepEqual(speedChoices.map((c) => [c.label, c.value]), [['×60', 60], ['×600', 600], ['×3600', 3600], ['最速', null]]);
  const cases = [[60, '1秒で1時間進める'], [600, '1秒で10時間進める'], [3600, '1秒で60時間進める'], [30, '1秒で30分進める'], [null, '計算できる限り速く']];
  for (const [value, want] of cases) assert.equal(speedTooltip(value), want);
});
