// Formatting of times and figures for display.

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
