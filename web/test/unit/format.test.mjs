import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  fmtCount, fmtElapsed, fmtHours, fmtMetric, fmtPercent, fmtWallClock,
} from '../../src/format.js';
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
    // Across midnight and the end of a month (and of February in a leap year, and of a year).
    ['2011-03-11T14:46:00+09:00', 555, '3/12(土) 00:01'],
    ['2024-01-31T23:50:00+09:00', 20, '2/1(木) 00:10'],
    ['2024-02-28T23:30:00+09:00', 45, '2/29(木) 00:15'],
    ['2023-12-31T23:59:00+09:00', 1, '1/1(月) 00:00'],
    ['2024-01-01T16:10:00+09:00', 10080, '1/8(月) 16:10'],
    ['2024-01-01T16:10:00+09:00', NaN, '—'],
  ];
  for (const [start, minutes, want] of cases) assert.equal(fmtWallClock(start, minutes), want);
});

test('speed chips and their tooltips', () => {
  assert.deepEqual(speedChoices.map((c) => [c.label, c.value]), [['×60', 60], ['×600', 600], ['×3600', 3600], ['最速', null]]);
  const cases = [[60, '1秒で1時間進める'], [600, '1秒で10時間進める'], [3600, '1秒で60時間進める'], [30, '1秒で30分進める'], [null, '計算できる限り速く']];
  for (const [value, want] of cases) assert.equal(speedTooltip(value), want);
});

test('percentages: whole percent, halves upward', () => {
  const cases = [
    [0, '0%'], [0.5, '50%'], [1, '100%'], [0.125, '13%'], [0.004, '0%'], [0.995, '100%'],
    [-0.125, '-12%'], [-0.004, '0%'], [-0.3, '-30%'],
    [NaN, '—'], [Infinity, '—'], [null, '—'], [undefined, '—'],
  ];
  for (const [v, want] of cases) assert.equal(fmtPercent(v), want, `fmtPercent(${v})`);
});

test('counts: Japanese grouping below ten thousand, 万 with one decimal from there on', () => {
  const cases = [
    [0, '0'], [7, '7'], [999, '999'], [1000, '1,000'], [9999, '9,999'], [9999.4, '9,999'],
    [9999.5, '10,000'], [10000, '1.0万'], [12345, '1.2万'], [15000, '1.5万'], [99999, '10.0万'],
    [1234567, '123.5万'], [0.5, '1'], [-0.5, '0'], [-0.4, '0'], [-9999, '-9,999'],
    [-12345, '-1.2万'], [-15000, '-1.5万'],
    [NaN, '—'], [Infinity, '—'], [-Infinity, '—'], [null, '—'],
  ];
  for (const [v, want] of cases) assert.equal(fmtCount(v), want, `fmtCount(${v})`);
});

test('durations in hours: minutes below an hour, hours below two days, then days', () => {
  const cases = [
    [0, '0分'], [0.5, '30分'], [59.4 / 60, '59分'], [59.5 / 60, '60分'], [1, '1.0時間'],
    [1.25, '1.3時間'], [1.5, '1.5時間'], [47.94, '47.9時間'], [47.95, '48.0時間'],
    [48, '2.0日'], [72, '3.0日'], [50.4, '2.1日'], [240, '10.0日'],
    [-0.5, '-30分'], [-2, '-120分'],
    [null, '—'], [undefined, '—'], [NaN, '—'], [Infinity, '—'],
  ];
  for (const [h, want] of cases) assert.equal(fmtHours(h), want, `fmtHours(${h})`);
});

test('sweep metrics by unit', () => {
  const cases = [
    ['%', 0.255, '26%'], ['h', 1.5, '1.5時間'], ['h', 0.25, '15分'], ['count', 12345, '1.2万'],
    ['count', 3.5, '4'], ['%', null, '—'], ['h', undefined, '—'], ['count', NaN, '—'],
    ['h', Infinity, '—'],
  ];
  for (const [unit, v, want] of cases) assert.equal(fmtMetric(unit, v), want, `fmtMetric(${unit}, ${v})`);
});
