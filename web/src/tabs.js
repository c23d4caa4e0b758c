// The right column's tab bar and the open tab's body. The poll asks for a render after every
// status; those renders are throttled, and skipped for tabs that change only on user action.

import { renderAbout } from './about.js';
import { el, byId } from './dom.js';
import { renderEvents } from './eventlog.js';
import { renderFlow } from './flow.js';
import { renderOverview } from './overview.js';
import { clientState } from './state.js';
import { renderSweep } from './sweep.js';

export const tabList = [
  { id: 'overview', label: '概況' },
  { id: 'events', label: '重大イベント' },
  { id: 'flow', label: '情報の流れ' },
  { id: 'sweep', label: '比較実験' },
  { id: 'about', label: '出典' },
];

const THROTTLE_MS = 350;
const userDrivenTabs = new Set(['sweep', 'about']);
const renderers = {
  overview: renderOverview,
  events: renderEvents,
  flow: renderFlow,
  sweep: renderSweep,
  about: renderAbout,
};

let lastRenderAt = -Infinity;
let renderedTab = null;

// A poll's render between pressing and releasing a button in the body would replace the button,
// and the click would be lost; those renders wait until the press ends.
let pressed = false;
let watchingPresses = false;

function watchPresses() {
  if (watchingPresses) return;
  watchingPresses = true;
  byId('tab-body').addEventListener('pointerdown', () => { pressed = true; });
  for (const type of ['pointerup', 'pointercancel']) window.addEventListener(type, () => { pressed = false; });
}

export function renderTabs() {
  const state = clientState;
  const severe = state.events.reduce((n, e) => n + (e.severity >= 3 ? 1 : 0), 0);
  byId('tabs').replaceChildren(...tabList.map(({ id, label }) => {
    const button = el('button', {
      class: `tab${state.tab === id ? ' selected' : ''}`,
      type: 'button',
      'data-tab': id,
      onclick: () => {
        state.tab = id;
        renderTab(true);
      },
    }, label);
    if (id === 'events' && severe > 0) button.append(el('span', { class: 'badge' }, String(severe)));
    return button;
  }));
}

// With force, renders at once; otherwise (from the poll) at most every 350 ms, and never for
// the tabs whose contents change only on user action.
export function renderTab(force) {
  const state = clientState;
  watchPresses();
  if (!force) {
    if (userDrivenTabs.has(state.tab) || pressed) return;
    if (performance.now() - lastRenderAt < THROTTLE_MS) return;
  }
  lastRenderAt = performance.now();
  renderTabs();
  const body = byId('tab-body');
  // A re-render keeps the reader's place; another tab opens at its top.
  const scroll = state.tab === renderedTab ? body.scrollTop : 0;
  renderedTab = state.tab;
  body.replaceChildren();
  renderers[state.tab](body);
  body.scrollTop = scroll;
}
