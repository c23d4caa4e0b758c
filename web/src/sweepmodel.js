// What the comparison tab asks and shows: its form, the request it sends, the metrics of its
// table and how each cell compares with the lowest adoption level.

import { fmtMetric } from './format.js';

// Survives tab switches and restarts.
export const sweepForm = {
  levels: new Set(['0', '0.3', '0.6', '0.9']),
  seeds: 2,
  target: 'all',
  hours: '',
};

export const sweepLevelChoices = [0, 0.1, 0.3, 0.5, 0.7, 0.9, 0.6, 1];

export function sweepTargets(scenario) {
  if (scenario === 'kawauchi') {
    return [
      { value: 'students', label: '学生だけ変える' },
      { value: 'residents', label: '教職員だけ' },
      { value: 'all', label: '全員' },
    ];
  }
  return [
    { value: 'all', label: 'スマホ（全員）' },
    { value: 'residents', label: 'スマホ（住民と職員）' },
    { value: 'carnav', label: 'カーナビだけ' },
  ];
}

// The targets offered in the scenario; a target it does not offer gives way to its first one.
export function offeredTargets(form, scenario) {
  const targets = sweepTargets(scenario);
  if (!targets.some((t) => t.value === form.target)) form.target = targets[0].value;
  return targets;
}

export const sweepMetrics = [
  { key: 'trapped_dead', label: '救助が間に合わなかった人', unit: 'count', better: 'down' },
  { key: 'rescued_by_team', label: '救助隊による救出', unit: 'count', better: 'up' },
  { key: 'trapped_to_hq_median_h', label: '要救助が本部に届くまで（中央値）', unit: 'h', better: 'down' },
  { key: 'trapped_reached_hq', label: '要救助が本部に届いた割合', unit: '%', better: 'up' },
  { key: 'anpi_24h', label: '家族に安否が届いた（24時間）', unit: '%', better: 'up' },
  { key: 'anpi_72h', label: '家族に安否が届いた（72時間）', unit: '%', better: 'up' },
  { key: 'anpi_hq_24h', label: '本部が安否を把握（24時間）', unit: '%', better: 'up' },
  { key: 'anpi_hq_72h', label: '本部が安否を把握（72時間）', unit: '%', better: 'up' },
  { key: 'needs_to_ops_median_h', label: '避難所の不足が県に届くまで', unit: 'h', better: 'down' },
  { key: 'road_cut_to_ops_median_h', label: '道路寸断が県に届くまで', unit: 'h', better: 'down' },
  { key: 'isolated_to_ops_median_h', label: '孤立集落が県に届くまで', unit: 'h', better: 'down' },
  { key: 'warned_at_arrival', label: '津波到達時、残留者の警報受信率', unit: '%', better: 'up' },
  { key: 'shortage_shelter_hours', label: '物資が尽きた避難所×時間', unit: 'count', better: 'down' },
  { key: 'concentration_events', label: '物資が集中しすぎた回数', unit: 'count', better: 'down' },
  { key: 'fake_dispatches', label: '偽の救助要請への出動', unit: 'count', better: 'down' },
  { key: 'unknown_cut_hits', label: '寸断を知らず立ち往生した車両', unit: 'count', better: 'down' },
  { key: 'isolated_unknown_events', label: '48時間把握されない孤立集落', unit: 'count', better: 'down' },
  { key: 'shelters_unknown_events', label: '3日間把握されない避難所', unit: 'count', better: 'down' },
  { key: 'mesh_exchanges', label: 'メッシュでの交換回数', unit: 'count', better: 'up' },
];

// Runs per level as typed: a whole number from 1 to 20, and 1 for an empty or unreadable entry.
export function seedsFromInput(text) {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) ? Math.min(20, Math.max(1, n)) : 1;
}

// The `request` argument of the sweep command: the chosen levels in ascending order.
export function sweepRequest(form) {
  const text = String(form.hours).trim();
  return {
    adoptions: [...form.levels].map(Number).sort((a, b) => a - b),
    seeds: form.seeds,
    target: form.target,
    hours: text === '' ? null : Number(text),
  };
}

const has = (map, key) => Object.prototype.hasOwnProperty.call(map ?? {}, key);

// The metrics that at least one point has a mean for, in table order.
export const shownMetrics = (points) => sweepMetrics.filter((m) => points.some((p) => has(p.mean, m.key)));

// The metric the chart shows: the chosen one, else the first row. Among the rows of the results
// when given: a metric no run reached has no row, and its chart would be an empty grid.
export function chartedMetric(key, points = null) {
  const rows = points ? shownMetrics(points) : sweepMetrics;
  return rows.find((m) => m.key === key) ?? rows[0] ?? sweepMetrics[0];
}

// "better" or "worse" than the first point's mean, or "" when either is missing or they agree.
export function cellTone(metric, value, base) {
  if (!Number.isFinite(value) || !Number.isFinite(base) || Math.abs(value - base) <= 1e-9) return '';
  return (metric.better === 'up') === (value > base) ? 'better' : 'worse';
}

// The spread across seeds of a point's metric, when its minimum and maximum differ.
export function rangeTip(metric, point) {
  if (!has(point.min, metric.key) || !has(point.max, metric.key)) return null;
  const lo = point.min[metric.key];
  const hi = point.max[metric.key];
  if (lo === hi) return null;
  return `範囲 ${fmtMetric(metric.unit, lo)} 〜 ${fmtMetric(metric.unit, hi)}`;
}
