// The map-mode chips with the base-station toggle, the legend, and choosing the information
// the "情報" mode highlights.

import { el, byId } from './dom.js';
import { nativeApi } from './native.js';
import { mapLegends, mapModes, moverLegend, towersChipLabel } from './palette.js';
import { pollNative } from './session.js';
import { clientState, page } from './state.js';

let towersVisible = false;

export function renderMapModes() {
  const view = page.mapView;
  const chips = mapModes.map(({ id, label }) => el('button', {
    class: `chip small${view.mode === id ? ' selected' : ''}`,
    type: 'button',
    'data-mode': id,
    onclick: () => {
      view.mode = id;
      renderMapModes();
      view.draw();
    },
  }, label));
  chips.push(el('button', {
    class: `chip small${towersVisible ? ' selected' : ''}`,
    type: 'button',
    'data-mode': 'towers',
    onclick: () => {
      towersVisible = !towersVisible;
      view.showTowers(towersVisible);
      renderMapModes();
    },
  }, towersChipLabel));
  byId('map-modes').replaceChildren(...chips);

  const legend = [];
  if (view.mode === 'focus' && clientState.focus) legend.push(el('div', { class: 'legend-title' }, focusTitle()));
  const row = ([color, text], square) => el('div', { class: 'legend-row' },
    el('span', { class: square ? 'swatch square' : 'swatch', style: `background:${color}` }), text);
  for (const entry of mapLegends[view.mode]) legend.push(row(entry, false));
  for (const entry of moverLegend) legend.push(row(entry, true));
  byId('legend').replaceChildren(...legend);
}

export function focusTitle() {
  const { focus, info, status } = clientState;
  if (!focus) return '';
  if (focus.type === 'kind') {
    return info?.msg_kinds.find((kind) => kind.id === focus.value)?.label ?? '';
  }
  const message = status?.messages.find((m) => m.id === focus.value);
  return message ? message.text : `情報 #${focus.value}`;
}

export async function chooseFocus(focus) {
  clientState.focus = focus;
  page.mapView.mode = 'focus';
  await nativeApi.setFocus(focus);
  renderMapModes();
  await pollNative(true);
}
