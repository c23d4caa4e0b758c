// The overview tab: key figures of the running world and the two charts of its hourly series.

import { chartCanvas, inlineLegend } from './chart.js';
import { el } from './dom.js';
import { fixed, fmtCount, fmtPercent } from './format.js';
import { clientState } from './state.js';

export function kpiCard(label, value, sub, cls) {
  return el('div', { class: cls ? `kpi ${cls}` : 'kpi' },
    el('div', { class: 'kpi-label' }, label),
    el('div', { class: 'kpi-value' }, value),
    el('div', { class: 'kpi-sub' }, sub));
}

// The cards as [label, value, sub line, class] from a status; `scenario` is the current one.
export function kpiRows(status, scenario) {
  const r = status.now;
  const c = status.counters;
  const direct = status.sd_capacity > 0 ? fmtPercent(status.sd_demand / status.sd_capacity) : '未使用';
  return [
    ['家族に安否が届いた', fmtPercent(r.anpi_ratio), '家族が域外にいる人のうち'],
    ['本部が安否を把握', fmtPercent(r.anpi_hq_ratio), scenario === 'kawauchi' ? '大学の安否確認' : '名簿・来訪・投稿'],
    ['津波警報を知っている', fmtPercent(r.warned_ratio), '沿岸の住民のうち'],
    ['今つながる端末', fmtPercent(r.online_ratio), `電池が残る端末 ${fmtPercent(r.phones_alive)}`],
    ['基地局', fmtPercent(r.towers_up), '稼働している割合'],
    ['要救助', `${r.trapped_pending}人`,
      `本部が把握 ${r.trapped_known_ops} ・ 救出 ${r.rescued} ・ 死亡 ${r.trapped_dead}`,
      r.trapped_dead > 0 ? 'danger' : ''],
    ['避難所', `${r.shelters_open}か所`,
      `避難者 ${fmtCount(r.evacuees)}人 ・ 不足 ${r.shelters_short} ・ 本部未把握 ${r.shelters_unknown}`,
      r.shelters_short > 0 ? 'warning' : ''],
    ['孤立集落（未把握）', String(r.isolated_unknown), '道路が断たれ、本部が知らない集落'],
    ['メッシュ交換', fmtCount(c.mesh_exchanges),
      `ゲートウェイ ${r.gateways}台 ・ アップロード ${fmtCount(c.gateway_uploads)}件`, 'accent'],
    ['カーナビ経由の交換', fmtCount(c.nav_exchanges), `カーナビからのアップロード ${fmtCount(c.nav_uploads)}件`, 'accent'],
    ['すれ違いで逃した接触', fmtCount(c.mesh_missed),
      `時間切れで途中まで ${fmtCount(c.mesh_truncated)} ・ 転送 ${fixed(c.mesh_bytes / 1e6, 1)}MB`],
    ['119番', `${fmtCount(c.calls_119_ok)}件`,
      `話し中 ${fmtCount(c.calls_119_busy)} ・ 通話失敗 ${fmtCount(c.calls_failed)}`],
    ['Starlink 負荷', fmtPercent(r.starlink_load), `Starlink Direct ${direct}`],
    ['情報', `${fmtCount(r.msgs)}件`, `ネット上 ${fmtCount(r.msgs_internet)} ・ 県が把握 ${fmtCount(r.msgs_ops)}`],
  ];
}

export const overviewCharts = [
  {
    title: '安否と通信',
    max: 1,
    series: [
      { key: 'anpi_ratio', color: '#34C759', label: '家族に安否' },
      { key: 'anpi_hq_ratio', color: '#F2F4F7', label: '本部が把握' },
      { key: 'online_ratio', color: '#4DA3FF', label: 'つながる端末' },
      { key: 'towers_up', color: '#6B7480', label: '基地局' },
    ],
  },
  {
    title: '要救助者',
    max: null,
    series: [
      { key: 'trapped_pending', color: '#FF8A00', label: '救助待ち' },
      { key: 'trapped_known_ops', color: '#FFB900', label: '本部が把握' },
      { key: 'rescued', color: '#34C759', label: '救出' },
      { key: 'trapped_dead', color: '#FF3B30', label: '死亡' },
    ],
  },
];

export function renderOverview(body) {
  const { status, series, scenario } = clientState;
  if (!status) return;
  body.append(el('div', { class: 'kpi-grid' },
    ...kpiRows(status, scenario).map(([label, value, sub, cls]) => kpiCard(label, value, sub, cls))));

  const xs = series.map((p) => p.t_h);
  for (const chart of overviewCharts) {
    const lines = chart.series.map(({ key, color, label }) => ({ label, color, values: series.map((p) => p[key]) }));
    body.append(
      el('h4', { class: 'chart-title' }, chart.title),
      inlineLegend(lines),
      chartCanvas(xs, lines, { max: chart.max }),
    );
  }
}
