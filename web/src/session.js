// The life of the live world as the page sees it: choosing a scenario, (re)starting the world,
// and the poll that keeps the map, the clock and the tabs current while the native side runs it.

import { byId } from './dom.js';
import { nativeApi } from './native.js';
import { rerender } from './render.js';
import { clientState, page } from './state.js';

const POLL_MS = 150;
const STATUS_MS = 400;

const poll = {
  inProgress: false,
  lastStatusAt: 0,
  // Counts worlds: a reply that arrives after a restart belongs to the old world and is dropped.
  world: 0,
  // A forced poll asked for while another was waiting: run once that one ends, so that what
  // forced it ("+1時間", a restart, a new focus) shows at once and not a status interval later.
  forcedLater: false,
};

export async function selectScenario(id) {
  clientState.scenario = id;
  const entry = clientState.scenarios.find((s) => s.id === id);
  clientState.params = structuredClone(entry.defaults);
  clientState.sweep = null;
  rerender('params');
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
  // A message is one of the old world's; every world has the kinds.
  if (state.focus?.type === 'message') state.focus = null;
  page.mapView.load(info);
  await nativeApi.setFocus(state.focus);
  const apply = byId('apply');
  apply.classList.remove('attention');
  apply.textContent = '最初から';
  rerender('topbar');
  rerender('mapModes');
  rerender('tab', true);
  await pollNative(true);
}

export async function pollNative(force) {
  const state = clientState;
  if (!state.info) return;
  if (poll.inProgress) {
    if (force) poll.forcedLater = true;
    return;
  }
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
    const wasDone = Boolean(state.status?.done);
    state.status = status;
    // Appended one by one: a status after a fast run can carry more events than a call's arguments.
    for (const event of status.events) state.events.push(event);
    for (const point of status.series) state.series.push(point);
    if (status.done && state.running) state.running = false;
    // The play button reads "終了" from the status that first says so, paused or not.
    if (status.done !== wasDone) rerender('topbar');
    page.mapView.update(status);
    rerender('clock');
    rerender('tab', false);
  } finally {
    poll.inProgress = false;
    if (poll.forcedLater) {
      poll.forcedLater = false;
      pollNative(true).catch(() => {});
    }
  }
}

export function startPolling() {
  setInterval(() => pollNative(false).catch(() => {}), POLL_MS);
}
