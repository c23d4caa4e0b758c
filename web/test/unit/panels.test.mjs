// The parameter panel's fields, the chart scale, the event log, message routes and the
// comparison tab's form, request and table rules.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { axisLabel, scaleTop } from '../../src/chart.js';
import { eventSummary, listedEvents } from '../../src/eventlog.js';
import { routeHops } from '../../src/flow.js';
import { fieldShown, paramGroups, seedFromInput } from '../../src/paramfields.js';
import {
  cellTone, chartedMetric, offeredTargets, rangeTip, seedsFromInput, shownMetrics, sweepMetrics,
  sweepRequest,
} from '../../src/sweepmodel.js';

const fields = paramGroups.flatMap((g) => g.fields);
const field = (key) => fields.find((f) => f.key === key);

test('every run parameter but the four fixed ones has exactly one control', () => {
  const simParams = [
    'seed', 'adoption', 'adoption_students', 'elderly_adoption_factor', 'staff_adoption',
    'population_scale', 'mesh_range_m', 'mesh_range_indoor_m', 'ios_share', 'discovery_s',
    'discovery_ios_s', 'discovery_ios_pair_s', 'mesh_contacts_per_min', 'mesh_kbps', 'mesh_setup_s',
    'carnav_adoption', 'carnav_range_m', 'carnav_connected', 'starlink_fixed', 'starlink_direct',
    'starlink_direct_data', 'ships', 'mobile_bs', 'hq_appview', 'roster_aggregation', 'priority',
    'starlink_capacity_factor', 'rescue_capacity_factor',
  ];
  const fixed = ['discovery_s', 'discovery_ios_s', 'mesh_contacts_per_min', 'mesh_setup_s'];
  const keys = fields.map((f) => f.key);
  assert.equal(new Set(keys).size, keys.length);
  assert.deepEqual([...keys].sort(), simParams.filter((k) => !fixed.includes(k)).sort());
  for (const f of fields.filter((x) => x.kind === 'slider')) {
    assert.ok(f.min < f.max && f.step > 0 && typeof f.fmt === 'function', f.key);
  }
});

test('fields shown per scenario', () => {
  const shown = (scenario) => fields.filter((f) => fieldShown(f, scenario)).map((f) => f.key);
  for (const [scenario, students, ships] of [['kawauchi', true, false], ['noto', false, true], ['shelter', false, false]]) {
    assert.equal(shown(scenario).includes('adoption_students'), students, scenario);
    assert.equal(shown(scenario).includes('ships'), ships, scenario);
    assert.equal(shown(scenario).length, 22 + students + ships, scenario);
  }
});

test('slider value texts', () => {
  const cases = [
    ['adoption', 0.35, '35%'], ['elderly_adoption_factor', 0.5, '×0.50'],
    ['starlink_capacity_factor', 1.25, '×1.25'], ['population_scale', 0.05, '×0.05'],
    ['rescue_capacity_factor', 4, '×4.00'], ['discovery_ios_pair_s', 600, '600秒'],
    ['discovery_ios_pair_s', 612.5, '613秒'], ['mesh_kbps', 100, '100kbps'],
    ['mesh_range_m', 25, '25m'], ['carnav_range_m', 120, '120m'],
  ];
  for (const [key, v, want] of cases) assert.equal(field(key).fmt(v), want, key);
});

test('the seed as typed', () => {
  const cases = [['0', 1], ['-3', 1], ['2.7', 2], ['', 1], ['  ', 1], ['abc', 1], ['42', 42], ['1e3', 1000], ['Infinity', 1],
    // Beyond the whole numbers a number holds exactly, the start would be refused for a seed
    // written as 1e+25 or above the seed's range; the largest exact one is taken instead.
    ['1e25', Number.MAX_SAFE_INTEGER], ['99999999999999999999', Number.MAX_SAFE_INTEGER],
    ['9007199254740991', 9007199254740991]];
  for (const [text, want] of cases) assert.equal(seedFromInput(text), want, `"${text}"`);
});

test('chart scale and grid labels', () => {
  const series = [{ values: [1, NaN, 7.5] }, { values: [null, 3, Infinity] }];
  assert.equal(scaleTop(series, null), 7.5);
  assert.equal(scaleTop(series, 1), 1);
  assert.equal(scaleTop([{ values: [0, 0] }], null), 1e-9);
  assert.equal(scaleTop([], null), 1e-9);
  const cases = [
    [0, 1, '0%'], [0.25, 1, '25%'], [0.755, 1, '76%'], [1, 1, '100%'],
    [0, null, '0.0'], [2.5, null, '2.5'], [9.94, null, '9.9'], [10, null, '10'],
    [12.5, null, '13'], [99.5, null, '100'], [150.4, null, '150'], [1234.5, null, '1235'],
  ];
  for (const [v, max, want] of cases) assert.equal(axisLabel(v, max), want, `${v} / ${max}`);
});

test('event summary and list', () => {
  const ev = (label, severity) => ({ label, severity });
  const events = [ev('b', 1), ev('a', 3), ev('c', 2), ev('a', 3), ev('c', 2), ev('b', 1), ev('d', 1)];
  // Largest count first; equal counts in order of first occurrence.
  assert.deepEqual(eventSummary(events), [['b', 2], ['a', 2], ['c', 2], ['d', 1]]);
  assert.deepEqual(listedEvents(events, 1), [...events].reverse());
  assert.deepEqual(listedEvents(events, 2).map((e) => e.label), ['c', 'a', 'c', 'a']);
  assert.deepEqual(listedEvents(events, 3), [events[3], events[1]]);
  assert.deepEqual(listedEvents([], 1), []);

  const many = Array.from({ length: 400 }, (_, i) => ({ label: 'x', severity: (i % 3) + 1, i }));
  const listed = listedEvents(many, 1);
  assert.equal(listed.length, 300);
  assert.equal(listed[0].i, 399);
  assert.equal(listed[299].i, 100);
  assert.deepEqual(eventSummary(many), [['x', 400]]);
  const severe = listedEvents(many, 3);
  assert.equal(severe.length, 133);
  assert.equal(severe[0].i, 398);
});

test('a message route: reached stages with their delay, unreached ones by name', () => {
  const message = { created_h: 2, mesh_h: 2.25, internet_h: null, sns_h: null, hq_h: 3.5, ops_h: 1.9 };
  assert.deepEqual(routeHops(message), [
    { label: 'メッシュ', done: true, text: 'メッシュ +15分' },
    { label: 'ネット', done: false, text: 'ネット' },
    { label: 'SNS', done: false, text: 'SNS' },
    { label: '市町', done: true, text: '市町 +1.5時間' },
    { label: '県・救助', done: true, text: '県・救助 +0分' },
  ]);
});

test('comparison form: seeds, levels, hours and targets', () => {
  const cases = [['0', 1], ['25', 20], ['2.5', 2], ['', 1], ['-4', 1], ['20', 20], ['x', 1]];
  for (const [text, want] of cases) assert.equal(seedsFromInput(text), want, `"${text}"`);

  const form = { levels: new Set(['0.9', '0.3', '0.6']), seeds: 3, target: 'carnav', hours: '' };
  assert.deepEqual(sweepRequest(form), { adoptions: [0.3, 0.6, 0.9], seeds: 3, target: 'carnav', hours: null });
  assert.equal(sweepRequest({ ...form, hours: '24' }).hours, 24);
  assert.equal(sweepRequest({ ...form, hours: ' 0.5 ' }).hours, 0.5);
  assert.deepEqual(sweepRequest({ ...form, levels: new Set() }).adoptions, []);

  // A target the scenario does not offer gives way to its first one.
  assert.deepEqual(offeredTargets(form, 'noto').map((t) => t.value), ['all', 'residents', 'carnav']);
  assert.equal(form.target, 'carnav');
  assert.deepEqual(offeredTargets(form, 'kawauchi').map((t) => t.label), ['学生だけ変える', '教職員だけ', '全員']);
  assert.equal(form.target, 'students');
  offeredTargets(form, 'shelter');
  assert.equal(form.target, 'all');
});

test('comparison table: rows, colouring against the first level, spread on hover', () => {
  const metric = (key) => sweepMetrics.find((m) => m.key === key);
  assert.equal(chartedMetric('anpi_72h').key, 'anpi_72h');
  assert.equal(chartedMetric('anpi_7d').key, 'trapped_dead'); // not shown: the first row instead

  const points = [
    { adoption: 0, mean: { trapped_dead: 4, anpi_7d: 0.5 }, min: { trapped_dead: 3 }, max: { trapped_dead: 5 } },
    { adoption: 0.5, mean: { trapped_dead: 2, anpi_24h: 0.4 }, min: { trapped_dead: 2, anpi_24h: 0.4 }, max: { trapped_dead: 2, anpi_24h: 0.4 } },
  ];
  assert.deepEqual(shownMetrics(points).map((m) => m.key), ['trapped_dead', 'anpi_24h']);
  // A chosen metric that no run reached has no row: the chart shows the first row instead.
  assert.equal(chartedMetric('trapped_to_hq_median_h', points).key, 'trapped_dead');
  assert.equal(chartedMetric('anpi_24h', points).key, 'anpi_24h');

  const down = metric('trapped_dead');
  const up = metric('anpi_24h');
  const cases = [
    [down, 2, 4, 'better'], [down, 5, 4, 'worse'], [up, 0.6, 0.4, 'better'], [up, 0.3, 0.4, 'worse'],
    [up, 0.4 + 1e-10, 0.4, ''], [down, 4, 4, ''], [up, 0.5, undefined, ''], [up, undefined, 0.5, ''],
    [up, null, 0.5, ''], [up, NaN, 0.5, ''],
  ];
  for (const [m, value, base, want] of cases) assert.equal(cellTone(m, value, base), want, `${m.key} ${value} vs ${base}`);

  assert.equal(rangeTip(down, points[0]), '範囲 3 〜 5');
  assert.equal(rangeTip(down, points[1]), null);
  assert.equal(rangeTip(up, points[0]), null);
  assert.equal(rangeTip(metric('trapped_to_hq_median_h'), { min: { trapped_to_hq_median_h: 0.5 }, max: { trapped_to_hq_median_h: 50 } }),
    '範囲 30分 〜 2.1日');
});
