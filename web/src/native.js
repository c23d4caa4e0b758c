// The native commands the page uses, one method each, and the sweep's progress event.

import { invoke, listen } from './bridge.js';
import { FrameDecoder } from './frame.js';

const frameDecoder = new FrameDecoder();

export const nativeApi = {
  listScenarios: () => invoke('list_scenarios'),
  createSim: (id, params) => invoke('create_sim', { id, params }),
  setRunning: (running) => invoke('set_running', { running }),
  setSpeed: (speed) => invoke('set_speed', { speed }),
  advance: (minutes) => invoke('advance', { minutes }),
  status: (eventsFrom, seriesFrom) => invoke('status', { eventsFrom, seriesFrom }),
  setFocus: (focus) => invoke('set_focus', { focus }),
  sweep: (id, params, request) => invoke('sweep', { id, params, request }),
  onSweepProgress: async (handler) => listen('sweep-progress', handler),
  // The decoded frame (see FrameDecoder), or null when there is none.
  frame: async () => {
    const reply = await invoke('frame');
    return frameDecoder.decode(reply instanceof ArrayBuffer ? reply : null);
  },
};
