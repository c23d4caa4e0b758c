// Colours of the map, the flag bits of the person frame, and the rule that colours a person
// in each map mode, with the legends that explain it.

export const palette = {
  primary: '#FFB900',
  primaryDim: '#9C7300',
  danger: '#FF3B30',
  warning: '#FF8A00',
  safe: '#34C759',
  info: '#4DA3FF',
  text2: '#9AA3AD',
  text3: '#6B7480',
  border: '#3A4049',
  dead: '#6E2420',
  nav: '#FFE27A',
};

export const textColor = '#F2F4F7';
export const backgroundColor = '#0B0D10';

export const frameFlags = {
  phone: 1,
  app: 2,
  online: 4,
  anpi: 8,
  focus: 16,
  trapped: 32,
  dead: 64,
  offmap: 8192,
  meshed: 32768,
  nav: 65536,
};

// The person's role: 0 to 2 people, 3 rescue team, 4 supply truck, 5 liaison.
export const moverKind = (flags) => (flags >>> 8) & 15;

export const moverColor = (kind) =>
  kind === 3 ? palette.warning : kind === 4 ? palette.safe : palette.info;

// Web Mercator ordinate of a latitude in degrees.
export const mercatorY = (lat) => Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360));

// Batches are drawn in this order, later ones on top.
export const batchOrder = [
  'dead', 'text3', 'border', 'text2', 'warning', 'safe', 'info', 'primaryDim', 'primary', 'nav', 'danger',
];
const batch = Object.fromEntries(batchOrder.map((key, i) => [key, i]));
export const batchColors = batchOrder.map((key) => palette[key]);
export const dangerBatch = batch.danger;

// Index in batchOrder of the colour of a person with these flags in this map mode.
export function colorBatch(flags, mode) {
  const F = frameFlags;
  if (flags & F.dead) return batch.dead;
  if (flags & F.trapped) return batch.danger;
  if (mode === 'anpi') return flags & F.anpi ? batch.safe : batch.warning;
  if (mode === 'focus') return flags & F.focus ? batch.primary : batch.border;
  if (flags & F.nav) return batch.nav;
  if (flags & F.phone) {
    if (flags & F.app) return flags & F.meshed ? batch.primary : batch.primaryDim;
    return flags & F.online ? batch.info : batch.text2;
  }
  return batch.text3;
}

export const personColor = (flags, mode) => batchColors[colorBatch(flags, mode)];

export const mapModes = [
  { id: 'comm', label: '通信' },
  { id: 'anpi', label: '安否' },
  { id: 'focus', label: '情報' },
];
export const towersChipLabel = '基地局';

export const mapLegends = {
  comm: [
    [palette.primary, 'アプリ（直近にメッシュ交換）'],
    [palette.primaryDim, 'アプリ'],
    [palette.nav, '対応カーナビ（走行中・車中泊）'],
    [palette.info, '通信できる'],
    [palette.text2, '圏外'],
    [palette.text3, '電池切れ・携帯なし'],
    [palette.danger, '閉じ込め'],
  ],
  anpi: [
    [palette.safe, '家族に安否が届いた'],
    [palette.warning, 'まだ届いていない'],
    [palette.danger, '閉じ込め'],
  ],
  focus: [
    [palette.primary, '選んだ情報を知っている'],
    [palette.border, '知らない'],
    [palette.danger, '閉じ込め'],
  ],
};

export const moverLegend = [
  [palette.warning, '救助隊'],
  [palette.safe, '物資トラック'],
  [palette.info, '巡回・伝令'],
];
