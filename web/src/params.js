// The parameter panel of the left column: one control per run parameter of the next start.
// Edits change the client state's parameters at once; the world takes them when restarted.

import { el, byId } from './dom.js';
import { fieldShown, paramGroups, seedFromInput } from './paramfields.js';
import { restartSim } from './session.js';
import { clientState } from './state.js';

export function markParamsDirty() {
  const apply = byId('apply');
  apply.classList.add('attention');
  apply.textContent = 'この条件で開始し直す';
}

function sliderField(field, params) {
  const value = el('span', { class: 'field-value' }, field.fmt(params[field.key]));
  const input = el('input', {
    type: 'range',
    min: field.min,
    max: field.max,
    step: field.step,
    'data-key': field.key,
    oninput: () => {
      params[field.key] = Number(input.value);
      value.textContent = field.fmt(params[field.key]);
      markParamsDirty();
    },
  });
  // Set after the bounds, so that the browser does not clamp it to its default range.
  input.value = String(params[field.key]);
  return [[value], [input]];
}

function toggleField(field, params) {
  const box = el('input', {
    type: 'checkbox',
    class: 'switch',
    'data-key': field.key,
    onchange: () => {
      params[field.key] = box.checked;
      markParamsDirty();
    },
  });
  box.checked = Boolean(params[field.key]);
  return [[box], []];
}

function numberField(field, params) {
  const input = el('input', {
    type: 'number',
    class: 'num-input',
    min: 1,
    step: 1,
    'data-key': field.key,
    onchange: () => {
      params[field.key] = seedFromInput(input.value);
      input.value = String(params[field.key]);
      markParamsDirty();
    },
  });
  input.value = String(params[field.key]);
  return [[input], []];
}

const controls = { slider: sliderField, toggle: toggleField, number: numberField };

export function renderParams() {
  const { params, scenario } = clientState;
  const area = byId('params');
  if (!params) {
    area.replaceChildren();
    return;
  }
  area.replaceChildren(...paramGroups.map((group) => {
    const section = el('section', { class: 'param-group' }, el('h3', { class: 'group-title' }, group.title));
    for (const field of group.fields) {
      if (!fieldShown(field, scenario)) continue;
      const [inHead, below] = controls[field.kind](field, params);
      const head = el('div', { class: 'field-head' }, el('span', { class: 'field-label' }, field.label), ...inHead);
      const label = el('label', { class: `field ${field.kind}` }, head, ...below);
      if (field.hint) label.append(el('div', { class: 'field-hint' }, field.hint));
      section.append(label);
    }
    return section;
  }));
}

export function bindApply() {
  byId('apply').addEventListener('click', () => restartSim().catch(() => {}));
}
