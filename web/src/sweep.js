// The comparison tab: runs the current scenario with the panel's parameters for several adoption
// levels and seeds on the native side, shows its progress, and tabulates and charts the results.

import { chartCanvas } from './chart.js';
import { el, byId } from './dom.js';
import { fmtMetric, fmtPercent } from './format.js';
import { nativeApi } from './native.js';
import { rerender } from './render.js';
import { clientState } from './state.js';
import {
  cellTone, chartedMetric, offeredTargets, rangeTip, seedsFromInput, shownMetrics, sweepForm,
  sweepLevelChoices, sweepRequest,
} from './sweepmodel.js';

const MEAN_COLOR = '#FFB900';
const SPREAD_COLOR = '#3A4049';

// The last sweep's progress, kept so that a re-render shows it; and the text of a sweep that
// failed, with the scenario it was for.
let progressShare = 0;
let failure = null;
// How far the reader has scrolled the results table sideways, kept while the tab is drawn again
// for the same results (choosing a row, for one).
const tableScroll = { points: null, left: 0 };

function showProgress() {
  const fill = byId('sweep-progress')?.querySelector('.progress-fill');
  if (fill) fill.style.width = `${progressShare * 100}%`;
}

export async function runSweep() {
  const state = clientState;
  if (!state.params || state.sweepBusy) return;
  const request = sweepRequest(sweepForm);
  if (request.adoptions.length === 0) return;
  const scenario = state.scenario;
  state.sweepBusy = true;
  progressShare = 0;
  failure = null;
  rerender('tab', true);
  let unsubscribe = () => {};
  try {
    unsubscribe = await nativeApi.onSweepProgress(({ done, total }) => {
      progressShare = total > 0 ? done / total : 0;
      showProgress();
    });
    const points = await nativeApi.sweep(scenario, state.params, request);
    // Results of a scenario the user has since left would be shown as the new one's.
    if (state.scenario === scenario) state.sweep = points;
  } catch (error) {
    failure = { scenario, text: String(error?.message ?? error) };
  } finally {
    unsubscribe();
    state.sweepBusy = false;
    rerender('tab', true);
  }
}

function chip(label, selected, data, onclick) {
  return el('button', { class: `chip small${selected ? ' selected' : ''}`, type: 'button', ...data, onclick }, label);
}

export function renderSweep(body) {
  const state = clientState;
  body.append(el('p', { class: 'explain' },
    '左の条件のまま、導入率だけを変えて最後まで計算し、結果を比べます。'
    + '同じシードでは人の配置や被害が同じになり、導入率の違いだけを比べられます。'));

  const levels = sweepLevelChoices.map((level) => {
    const key = String(level);
    return chip(fmtPercent(level), sweepForm.levels.has(key), { 'data-level': key }, () => {
      if (sweepForm.levels.has(key)) sweepForm.levels.delete(key);
      else sweepForm.levels.add(key);
      rerender('tab', true);
    });
  });

  const targetChips = offeredTargets(sweepForm, state.scenario).map(({ value, label }) => chip(label, sweepForm.target === value, { 'data-target': value }, () => {
    sweepForm.target = value;
    rerender('tab', true);
  }));

  const seeds = el('input', {
    type: 'number', class: 'num-input', id: 'sweep-seeds', min: 1, max: 20, step: 1,
    onchange: () => {
      sweepForm.seeds = seedsFromInput(seeds.value);
      seeds.value = String(sweepForm.seeds);
    },
  });
  seeds.value = String(sweepForm.seeds);
  const duration = state.scenarios.find((s) => s.id === state.scenario)?.duration_h ?? state.info?.duration_h;
  const hours = el('input', {
    type: 'number', class: 'num-input', id: 'sweep-hours', min: 0, placeholder: duration ?? '',
    onchange: () => { sweepForm.hours = hours.value; },
  });
  hours.value = sweepForm.hours;

  const run = el('button', {
    class: 'primary-btn', type: 'button', id: 'sweep-run', disabled: state.sweepBusy,
    onclick: () => runSweep().catch(() => {}),
  }, state.sweepBusy ? '計算中…' : '比較を実行');

  const form = el('div', { class: 'sweep-form' },
    el('div', { class: 'form-label' }, '導入率'),
    el('div', { class: 'chip-row wrap' }, ...levels),
    el('div', { class: 'form-label' }, '変えるもの'),
    el('div', { class: 'chip-row wrap' }, ...targetChips),
    el('div', { class: 'form-row' },
      el('label', { class: 'form-label', for: 'sweep-seeds' }, 'シード数'), seeds,
      el('label', { class: 'form-label', for: 'sweep-hours' }, '計算する時間(h)'), hours),
    run,
    el('div', { class: 'progress', id: 'sweep-progress' }, el('div', { class: 'progress-fill' })));
  if (failure && failure.scenario === state.scenario) form.append(el('div', { class: 'sweep-error' }, failure.text));
  body.append(form);
  showProgress();

  if (state.sweep) {
    body.append(renderSweepResults(state.sweep));
    if (tableScroll.points === state.sweep) body.querySelector('.sweep-table-frame').scrollLeft = tableScroll.left;
  }
}

export function renderSweepResults(points) {
  const state = clientState;
  const metric = chartedMetric(state.sweepChart, points);
  const key = metric.key;
  const xs = points.map((p) => p.adoption * 100);
  const line = (label, color, map) => ({ label, color, values: points.map((p) => p[map]?.[key]) });
  const chart = chartCanvas(xs, [line('最大', SPREAD_COLOR, 'max'), line('最小', SPREAD_COLOR, 'min'), line('平均', MEAN_COLOR, 'mean')], {
    max: metric.unit === '%' ? 1 : null,
    xLabel: (x) => `${Math.round(x) + 0}%`,
  });

  const header = el('tr', {}, el('th', {}, '指標'), ...points.map((p) => el('th', { class: 'num' }, fmtPercent(p.adoption))));
  const rows = shownMetrics(points).map((m) => {
    const base = points[0]?.mean?.[m.key];
    const cells = points.map((p, i) => {
      const mean = p.mean?.[m.key];
      const tone = i > 0 ? cellTone(m, mean, base) : '';
      return el('td', { class: tone ? `num ${tone}` : 'num', title: rangeTip(m, p) }, fmtMetric(m.unit, mean));
    });
    return el('tr', {
      class: m.key === key ? 'selected' : null,
      'data-metric': m.key,
      onclick: () => {
        state.sweepChart = m.key;
        rerender('tab', true);
      },
    }, el('td', {}, m.label), ...cells);
  });

  return el('div', { class: 'sweep-results' },
    el('h4', { class: 'chart-title' }, `${metric.label}（行を選ぶと切り替え）`),
    chart,
    el('div', {
      class: 'sweep-table-frame',
      onscroll: (event) => {
        tableScroll.points = points;
        tableScroll.left = event.currentTarget.scrollLeft;
      },
    }, el('table', { class: 'sweep-table' }, el('thead', {}, header), el('tbody', {}, ...rows))),
    el('p', { class: 'explain small' }, '緑は導入率0%より良く、赤は悪い。セルに乗せると、シード間の最小〜最大が出ます。'));
}
