// The events tab: the severity filter, how often each kind of event occurred, and the newest
// events, each flying the map to where it happened.

import { el } from './dom.js';
import { fmtElapsed } from './format.js';
import { rerender } from './render.js';
import { clientState, page } from './state.js';

export const severityChoices = [
  { value: 1, label: 'すべて' },
  { value: 2, label: '重要以上' },
  { value: 3, label: '重大のみ' },
];

const LIST_LIMIT = 300;

// [label, count] of every event, largest count first, equal counts in order of first occurrence.
export function eventSummary(events) {
  const counts = new Map();
  for (const e of events) counts.set(e.label, (counts.get(e.label) || 0) + 1);
  // The sort is stable, so the map's insertion order settles ties.
  return [...counts].sort((a, b) => b[1] - a[1]);
}

// The events at or above the severity, the last 300 of them, newest first.
export function listedEvents(events, minSeverity) {
  const kept = [];
  for (let i = events.length - 1; i >= 0 && kept.length < LIST_LIMIT; i--) {
    if (events[i].severity >= minSeverity) kept.push(events[i]);
  }
  return kept;
}

export function renderEvents(body) {
  const state = clientState;
  body.append(el('div', { class: 'chip-row wrap' }, ...severityChoices.map(({ value, label }) => el('button', {
    class: `chip small${state.minSeverity === value ? ' selected' : ''}`,
    type: 'button',
    'data-severity': value,
    onclick: () => {
      state.minSeverity = value;
      rerender('tab', true);
    },
  }, label))));

  body.append(el('div', { class: 'event-summary' },
    ...eventSummary(state.events).map(([label, count]) => el('span', { class: 'pill' }, `${label} ${count}`))));

  const listed = listedEvents(state.events, state.minSeverity);
  const list = el('div', { class: 'event-list' });
  if (listed.length === 0) list.append(el('div', { class: 'empty' }, 'まだ記録はありません'));
  for (const e of listed) {
    list.append(el('button', {
      class: `event sev${e.severity}`,
      type: 'button',
      onclick: () => page.mapView.flyTo(e.lat, e.lon),
    },
    el('div', { class: 'event-head' },
      el('span', { class: 'event-time' }, fmtElapsed(e.t)),
      el('span', { class: 'event-label' }, e.label)),
    el('div', { class: 'event-text' }, e.text)));
  }
  body.append(list);
}
