// The information-flow tab: choosing which information the map's "情報" mode highlights, and the
// route each recent message took to headquarters and operations.

import { el } from './dom.js';
import { fmtCount, fmtHours } from './format.js';
import { chooseFocus } from './mapmodes.js';
import { rerender } from './render.js';
import { clientState, page } from './state.js';

export const routeStages = [
  { key: 'mesh_h', label: 'メッシュ' },
  { key: 'internet_h', label: 'ネット' },
  { key: 'sns_h', label: 'SNS' },
  { key: 'hq_h', label: '市町' },
  { key: 'ops_h', label: '県・救助' },
];

// The stages of a message's route: {label, done, text}, the reached ones with their delay.
export function routeHops(message) {
  return routeStages.map(({ key, label }) => {
    const at = message[key];
    if (at == null) return { label, done: false, text: label };
    return { label, done: true, text: `${label} +${fmtHours(Math.max(0, at - message.created_h))}` };
  });
}

// chooseFocus notes the choice before it waits for the native side, so the tab shows it at once.
function focusOn(focus, place) {
  const chosen = chooseFocus(focus);
  if (place) page.mapView.flyTo(place.lat, place.lon);
  rerender('tab', true);
  return chosen;
}

export function renderFlow(body) {
  const { info, status, focus } = clientState;
  body.append(el('p', { class: 'explain' }, '地図の「情報」表示で、選んだ情報を誰が知っているかを色分けします。'));
  const kinds = info?.msg_kinds ?? [];
  body.append(el('div', { class: 'chip-row wrap kind-chips' }, ...kinds.map((kind) => el('button', {
    class: `chip small${focus?.type === 'kind' && focus.value === kind.id ? ' selected' : ''}`,
    type: 'button',
    'data-kind': kind.id,
    onclick: () => focusOn({ type: 'kind', value: kind.id }, null).catch(() => {}),
  }, kind.label))));

  const list = el('div', { class: 'msg-list' });
  for (const m of status?.messages ?? []) {
    const selected = focus?.type === 'message' && focus.value === m.id;
    list.append(el('button', {
      class: `msg${selected ? ' selected' : ''}${m.fake ? ' fake' : ''}`,
      type: 'button',
      'data-id': m.id,
      onclick: () => focusOn({ type: 'message', value: m.id }, m).catch(() => {}),
    },
    el('div', { class: 'msg-head' },
      el('span', { class: `kind k-${m.kind}` }, m.label),
      el('span', { class: 'msg-time' }, `${fmtHours(m.created_h)}後`)),
    el('div', { class: 'msg-text' }, m.text),
    el('div', { class: 'msg-route' }, ...routeHops(m).map((hop) => el('span', { class: hop.done ? 'hop done' : 'hop' }, hop.text))),
    el('div', { class: 'msg-reach' }, `${fmtCount(m.reach)}人が知る（うちメッシュ経由 ${fmtCount(m.via_mesh)}）`)));
  }
  body.append(list);
}
