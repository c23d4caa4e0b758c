// How the map draws sites, roads and base stations, and the texts of their tooltips.
// Names from the world description are escaped: tooltips are HTML.

import { fixed } from './format.js';
import { palette, textColor } from './palette.js';

export const siteKindLabels = {
  shelter: '避難所',
  hq: '災害対策本部',
  fire: '消防',
  hospital: '病院',
  building: '建物',
  open: '一時集合場所',
  depot: '物資・救助拠点',
  signal_spot: '電波が届く高台',
  high_ground: '高台',
};

export const roadColor = '#3A4049';

const htmlEscapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => htmlEscapes[c]);

// Nearest whole number, halves upward.
const whole = (v) => Math.floor(v + 0.5);

const plainStyle = (radius, color, weight, dashArray, fillColor, fillOpacity) => ({
  radius, color, weight, dashArray, fillColor, fillOpacity,
});

// Circle style of a site of this kind, with its live state (a SiteState) or null.
export function siteStyle(kind, state) {
  switch (kind) {
    case 'shelter': {
      if (!state) return plainStyle(6, palette.text2, 2, null, palette.text2, 0.25);
      const fill = state.short ? palette.danger : state.need ? palette.warning : palette.safe;
      return plainStyle(
        Math.max(5, Math.min(18, 3 + Math.sqrt(state.present) * 0.6)),
        state.starlink ? palette.info : fill,
        state.starlink ? 3 : 2,
        state.known ? null : '3 3',
        fill,
        0.25,
      );
    }
    case 'hq': return plainStyle(8, textColor, 2, null, textColor, 0.9);
    case 'fire': return plainStyle(5, palette.danger, 2, null, palette.danger, 0.6);
    case 'depot': return plainStyle(7, palette.safe, 2, null, palette.safe, 0.5);
    case 'signal_spot': return plainStyle(6, palette.info, 2, '2 3', palette.info, 0);
    case 'high_ground': return plainStyle(6, palette.safe, 1, '2 3', palette.safe, 0);
    case 'open': return plainStyle(7, palette.text2, 1, '2 3', palette.text2, 0);
    default: return plainStyle(5, palette.text3, 1, null, palette.text3, 0.4);
  }
}

// Tooltip of a site (a SiteInfo) with its live state, or null before the first status.
export function siteTip(site, state) {
  const lines = [`<b>${escapeHtml(site.name)}</b>`];
  const kindLabel = escapeHtml(siteKindLabels[site.kind] ?? site.kind);
  if (site.kind === 'shelter') {
    lines.push(kindLabel + (site.designated ? '（指定）' : '（自主）'));
    if (state) {
      const observed = site.peak_observed ? ` / 記録 ${site.peak_observed}` : '';
      lines.push(`避難者 ${state.present}人（最大 ${state.peak}${observed}、収容 ${site.capacity}）`);
      if (state.water_days >= 0) {
        lines.push(`水 ${fixed(state.water_days, 1)}日分 ・ 食料 ${fixed(state.food_days, 1)}日分`);
      }
      const link = state.starlink ? ' ・ Starlink' : state.internet ? ' ・ 固定回線' : '';
      lines.push((state.known ? '本部が把握' : '本部は未把握') + link);
      lines.push(`掲示板 ${state.board}件`);
    }
  } else {
    lines.push(kindLabel);
  }
  if (site.note) lines.push(`<span class="muted">${escapeHtml(site.note)}</span>`);
  return lines.join('<br>');
}

export function roadTip(road) {
  let tip = escapeHtml(road.name || '道路');
  if (road.cut_until_h != null) {
    tip += `<br>寸断: 〜${whole(road.cut_until_h)}時間（${escapeHtml(road.cause)}${road.foot_ok ? '・徒歩可' : ''}）`;
  }
  return tip;
}

// Style of a road from its [cut, known] pair.
export function roadStyle(cut, known) {
  if (!cut) return { color: roadColor, dashArray: null, opacity: 0.9, weight: 3 };
  return {
    color: known ? palette.danger : palette.warning,
    dashArray: known ? null : '6 6',
    opacity: 0.95,
    weight: 3,
  };
}

export function towerTip(tower) {
  const until = tower.until_h != null ? `〜${whole(tower.until_h)}時間` : '';
  return `${escapeHtml(tower.name)}<br>${whole(tower.from_h)}時間後から${until}`;
}

export function towerStyle(up) {
  const color = up ? palette.info : palette.text3;
  return { color, fillColor: color, fillOpacity: up ? 0.7 : 0.25 };
}
