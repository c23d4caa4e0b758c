'use strict';
// Writes scenario texts in the layout of the hand-written descriptions: one top-level key per
// line, one list element per line, small records inline. Numbers are written in their shortest
// form unless given as Raw text (350.0 where a decimal point is wanted).

class Raw {
  constructor(text) {
    this.text = text;
  }
}
const raw = (t) => new Raw(String(t));
// A number written with at least one digit after the point (350 -> 350.0).
const dec = (v) => {
  const s = String(v);
  return raw(/[.e]/.test(s) ? s : `${s}.0`);
};
// A number rounded to `d` decimals, shortest form.
const fix = (v, d) => Number(v.toFixed(d));

function inline(v) {
  if (v instanceof Raw) return v.text;
  if (v === null) return 'null';
  if (typeof v === 'number') {
    if (!Number.isFinite(v)) throw new Error('non-finite number');
    return String(v);
  }
  if (typeof v === 'string' || typeof v === 'boolean') return JSON.stringify(v);
  if (Array.isArray(v)) return `[${v.map(inline).join(', ')}]`;
  const keys = Object.keys(v).filter((k) => v[k] !== undefined);
  return `{${keys.map((k) => `${JSON.stringify(k)}: ${inline(v[k])}`).join(', ')}}`;
}

// Top level: `expanded` names the keys whose object value is written one member per line.
function scenarioText(obj, expanded) {
  const lines = [];
  const keys = Object.keys(obj).filter((k) => obj[k] !== undefined);
  keys.forEach((k, i) => {
    const v = obj[k];
    const end = i + 1 < keys.length ? ',' : '';
    let body;
    if (Array.isArray(v) && v.length && typeof v[0] === 'object' && !Array.isArray(v[0]) && !(v[0] instanceof Raw)) {
      body = `[\n${v.map((e) => `    ${inline(e)}`).join(',\n')}\n  ]`;
    } else if (Array.isArray(v) && v.length && typeof v[0] === 'string' && k === 'notes') {
      body = `[\n${v.map((e) => `    ${inline(e)}`).join(',\n')}\n  ]`;
    } else if (expanded.includes(k) && v && typeof v === 'object' && !Array.isArray(v)) {
      const ks = Object.keys(v).filter((x) => v[x] !== undefined);
      body = `{\n${ks.map((x) => `    ${JSON.stringify(x)}: ${inline(v[x])}`).join(',\n')}\n  }`;
    } else body = inline(v);
    lines.push(`  ${JSON.stringify(k)}: ${body}${end}`);
  });
  return `{\n${lines.join('\n')}\n}\n`;
}

module.exports = { Raw, raw, dec, fix, inline, scenarioText };
