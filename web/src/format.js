// Formatting of times and figures for display. Rounding is to the nearest, halves upward;
// a value that is absent or not finite shows as a dash.

const pad2 = (v) => String(v).padStart(2, '0');

// Time since the disaster, e.g. "1日 03:05".
export function fmtElapsed(minutes) {
  const days = Math.floor(minutes / 1440);
  const inDay = minutes - days * 1440;
  return `${days}日 ${pad2(Math.floor(inDay / 60))}:${pad2(Math.floor(inDay % 60))}`;
}

const wallClockFormat = new Intl.DateTimeFormat('ja-JP', {
  timeZone: 'Asia/Tokyo',
  month: 'numeric',
  day: 'numeric',
  weekday: 'short',
  hour: '2-digit',
  minute: '2-digit',
});

// The wall-clock time in Japan `minutes` after the scenario's start (ISO date-time with offset).
export function fmtWallClock(start, minutes) {
  const instant = Date.parse(start) + minutes * 60000;
  if (!Number.isFinite(instant)) return '—';
  return wallClockFormat.format(instant);
}

const DASH = '—';
const countFormat = new Intl.NumberFormat('ja-JP');

// v with `digits` digits after the point, halves upward (toFixed alone rounds halves away from zero).
export function fixed(v, digits) {
  const scale = 10 ** digits;
  return (Math.round(v * scale) / scale + 0).toFixed(digits);
}

export function fmtPercent(v) {
  if (!Number.isFinite(v)) return DASH;
  return `${Math.round(v * 100) + 0}%`;
}

// Counts: "1.2万" from ten thousand on, else the whole number with Japanese digit grouping.
export function fmtCount(v) {
  if (!Number.isFinite(v)) return DASH;
  if (Math.abs(v) >= 10000) return `${fixed(v / 10000, 1)}万`;
  return countFormat.format(Math.round(v) + 0);
}

// A duration in hours: minutes below an hour, hours below two days, else days.
export function fmtHours(h) {
  if (!Number.isFinite(h)) return DASH;
  if (h < 1) return `${Math.round(h * 60) + 0}分`;
  if (h < 48) return `${fixed(h, 1)}時間`;
  return `${fixed(h / 24, 1)}日`;
}

// A sweep metric by its unit: "%", "h" or a count.
export function fmtMetric(unit, v) {
  if (!Number.isFinite(v)) return DASH;
  if (unit === '%') return fmtPercent(v);
  if (unit === 'h') return fmtHours(v);
  return fmtCount(v);
}
