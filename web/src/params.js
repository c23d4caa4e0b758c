// The parameter panel of the left column: its fields are built by their own module; until then
// the panel is empty and the apply button restarts with the scenario's parameters.

import { byId } from './dom.js';
import { restartSim } from './session.js';

export function renderParams() {
  byId('params').replaceChildren();
}

export function bindApply() {
  byId('apply').addEventListener('click', () => restartSim().catch(() => {}));
}
