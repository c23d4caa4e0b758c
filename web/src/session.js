// The life of the live world as the page sees it: choosing a scenario, (re)starting the world,
// and the poll that keeps the map, the clock and the tabs current while the native side runs it.

import { byId } from './dom.js';
import { nativeApi } from './native.js';
import { renderParams } from './params.js';
import { clientState, page } from './state.js';
import { renderTab } from './tabs.js';
import { renderClock, renderTopbar } from './topbar.js';

const POLL_MS = 150;
const STATUS_MS = 400;

const poll = {
  inProgress: false,
  lastStatusAt: 0,
  // Counts worlds: a reply that arrives after a restart belongs to the old world and is dropped.
  world: 0,
};

export async function selectScenario(id) {
  clientState.scenario = id;
  const entry = clientState.scenarios.find((s) => s.id === id);
  clientState.params = structuredClone(entry.defaults);
  clientState.sweep = null;
  renderParams();
  await restartSim();
}

export async function restartSim() {
  const state = clientState;
  state.running = false;
  await nativeApi.setRunning(false);
  const info = await nativeApi.createSim(state.scenario, state.params);
  poll.world++;
  state.info = info;
  state.events = [];
  state.series = [];
  state.status = null;
  page.mapView.load(info);
  await nativeApi.setFocus(state.focus);
  const apply = byId('apply');
  apply.classList.remove('attention');
  apply.textContent = '最初から';
  renderTopbar();
  renderTab(true);
  await pollNative(true);
}

export async function pollNative(force) {
  const state = clientState;
  if (poll.inProgress || !state.info) return;
  poll.inProgress = true;
  try {
    const world = poll.world;
    const frame = await nativeApi.frame();
    if (world !== poll.world) return;
    if (frame) page.mapView.setFrame(frame);

    if (!force && performance.now() - poll.lastStatusAt <= STATUS_MS) return;
    poll.lastStatusAt = performance.now();
    const status = await nativeApi.status(state.events.length, state.series.length);
    if (!status || world !== poll.world) return;
    state.status = status;
    state.events.push(...status.events);
    state.series.push(...status.series);
    if (status.done && state.running) {
      state.running = false;
      renderTopbar();
    }
    page.mapView.update(status);
    renderClock();
    renderTab(false);
  } finally {
    poll.inProgress = false;
  }
}

export function startPolling() {
  setInterval(() => pollNative(false).catch(() => {}), POLL_MS);
}
