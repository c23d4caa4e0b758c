// The top bar: scenario chips, the simulated clock and progress, play, speed and "+1時間".

import { el, byId } from './dom.js';
import { fmtElapsed, fmtWallClock } from './format.js';
import { nativeApi } from './native.js';
import { pollNative, restartSim, selectScenario } from './session.js';
import { clientState } from './state.js';

// Simulated minutes per real second; null runs as fast as the machine can.
export const speedChoices = [
  { label: '×60', value: 60 },
  { label: '×600', value: 600 },
  { label: '×3600', value: 3600 },
  { label: '最速', value: null },
];

export function speedTooltip(value) {
  if (value == null) return '計算できる限り速く';
  if (value >= 60) return `1秒で${value / 60}時間進める`;
  return `1秒で${value}分進める`;
}

export function renderTopbar() {
  const state = clientState;
  byId('scenario-chips').replaceChildren(...state.scenarios.map((s) => el('button', {
    class: `chip${s.id === state.scenario ? ' selected' : ''}`,
    type: 'button',
    'data-id': s.id,
    title: s.name,
    onclick: () => selectScenario(s.id).catch(() => {}),
  }, s.name)));

  byId('speed-chips').replaceChildren(...speedChoices.map(({ label, value }) => el('button', {
    class: `chip small${value === state.speed ? ' selected' : ''}`,
    type: 'button',
    title: speedTooltip(value),
    onclick: () => {
      state.speed = value;
      nativeApi.setSpeed(value).catch(() => {});
      renderTopbar();
    },
  }, label)));

  const play = byId('play');
  play.textContent = state.running ? '一時停止' : state.status?.done ? '終了' : '再生';
  play.classList.toggle('running', state.running);
}

export function renderClock() {
  const { status, info } = clientState;
  if (!status || !info) return;
  byId('clock-wall').textContent = fmtWallClock(info.start, status.t);
  byId('clock-elapsed').textContent = `発災から ${fmtElapsed(status.t)}`;
  const share = Math.min(1, status.t / (info.duration_h * 60));
  byId('progress-bar').style.width = `${share * 100}%`;
}

export function bindTransport() {
  const state = clientState;
  byId('play').addEventListener('click', () => {
    if (state.status?.done) return;
    state.running = !state.running;
    nativeApi.setRunning(state.running).catch(() => {});
    renderTopbar();
  });
  byId('step').addEventListener('click', async () => {
    try {
      await nativeApi.advance(60);
      await pollNative(true);
    } catch {
      // A failed command is not shown; the next poll shows the world as it is.
    }
  });
  byId('reset').addEventListener('click', () => restartSim().catch(() => {}));
}
