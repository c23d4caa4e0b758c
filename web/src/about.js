// The about tab: the scenario's description, the assumptions behind it and its data sources.

import { el } from './dom.js';
import { clientState } from './state.js';

const closingNote = '主な数値は内閣府・石川県・総務省・各通信事業者の公表資料に基づきます。'
  + '公表されていない値（輻輳時の通話成功率、地区別人口、船上基地局の到達範囲など）は推定で、比較実験で感度を確かめてください。';

export function renderAbout(body) {
  const { info } = clientState;
  if (!info) return;
  body.append(
    el('h3', { class: 'about-title' }, info.name),
    el('p', { class: 'explain' }, info.description),
    el('h4', { class: 'chart-title' }, 'モデル化の前提と推定'),
    el('ul', { class: 'notes' }, ...info.notes.map((note) => el('li', {}, note))),
    el('h4', { class: 'chart-title' }, '出典'),
    el('ul', { class: 'sources' }, ...info.sources.map((source) => el('li', {},
      el('div', {}, source.label),
      el('div', { class: 'url' }, source.url)))),
    el('p', { class: 'explain small' }, closingNote),
  );
}
