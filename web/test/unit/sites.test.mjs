import assert from 'node:assert/strict';
import { test } from 'node:test';
import { palette } from '../../src/palette.js';
import { roadStyle, roadTip, siteStyle, siteTip, towerTip } from '../../src/sites.js';

const state = (fields) => ({
  present: 0, peak: 0, water_days: -1, food_days: -1, internet: false, starlink: false,
  known: true, short: false, need: false, surplus: false, board: 0, ...fields,
});

test('a shelter grows with the people present and shows shortage, need and what is known', () => {
  const cases = [
    [null, { radius: 6, color: palette.text2, weight: 2, dashArray: null, fillColor: palette.text2 }],
    [state({ present: 0 }), { radius: 5, color: palette.safe, weight: 2, dashArray: null, fillColor: palette.safe }],
    [state({ present: 100, need: true }), { radius: 9, color: palette.warning, fillColor: palette.warning }],
    [state({ present: 625, need: true, short: true }), { radius: 18, fillColor: palette.danger }],
    [state({ present: 10000 }), { radius: 18 }],
    [state({ present: 4, starlink: true, known: false }), { color: palette.info, weight: 3, dashArray: '3 3', fillColor: palette.safe }],
  ];
  for (const [siteState, want] of cases) {
    const style = siteStyle('shelter', siteState);
    for (const [key, value] of Object.entries(want)) {
      assert.equal(style[key], value, `${key} of ${JSON.stringify(siteState)}`);
    }
    assert.equal(style.fillOpacity, 0.25);
  }
});

test('other kinds keep a fixed style whatever their state', () => {
  const cases = [
    ['hq', 8, '#F2F4F7', 2, null, 0.9],
    ['fire', 5, palette.danger, 2, null, 0.6],
    ['depot', 7, palette.safe, 2, null, 0.5],
    ['signal_spot', 6, palette.info, 2, '2 3', 0],
    ['high_ground', 6, palette.safe, 1, '2 3', 0],
    ['open', 7, palette.text2, 1, '2 3', 0],
    ['hospital', 5, palette.text3, 1, null, 0.4],
    ['building', 5, palette.text3, 1, null, 0.4],
  ];
  for (const [kind, radius, color, weight, dashArray, fillOpacity] of cases) {
    const style = siteStyle(kind, state({ present: 400, short: true }));
    assert.deepEqual(
      { radius: style.radius, color: style.color, weight: style.weight, dashArray: style.dashArray, fillOpacity: style.fillOpacity },
      { radius, color, weight, dashArray, fillOpacity },
      kind,
    );
  }
});

test('site tooltips', () => {
  const shelter = {
    name: '町野小学校', kind: 'shelter', designated: true, capacity: 300, peak_observed: 450, note: null,
  };
  const cases = [
    [shelter, null, '<b>町野小学校</b><br>避難所（指定）'],
    [
      { ...shelter, designated: false, peak_observed: 0 },
      state({ present: 12, peak: 40, water_days: 2.25, food_days: 0.04, internet: true, board: 3 }),
      '<b>町野小学校</b><br>避難所（自主）<br>避難者 12人（最大 40、収容 300）<br>水 2.3日分 ・ 食料 0.0日分'
        + '<br>本部が把握 ・ 固定回線<br>掲示板 3件',
    ],
    // One decimal with halves upward, like every figure of the page (0.35 is stored just below).
    [
      { ...shelter, peak_observed: null },
      state({ present: 3, peak: 3, water_days: 0.35, food_days: 2.05, starlink: true, internet: true }),
      '<b>町野小学校</b><br>避難所（指定）<br>避難者 3人（最大 3、収容 300）<br>水 0.4日分 ・ 食料 2.1日分'
        + '<br>本部が把握 ・ Starlink<br>掲示板 0件',
    ],
    [
      shelter,
      state({ present: 0, peak: 500, known: false, starlink: true, internet: true }),
      '<b>町野小学校</b><br>避難所（指定）<br>避難者 0人（最大 500 / 記録 450、収容 300）'
        + '<br>本部は未把握 ・ Starlink<br>掲示板 0件',
    ],
    [
      { name: 'A&B <棟>', kind: 'building', note: '3階まで "浸水"' },
      state({ present: 5 }),
      '<b>A&amp;B &lt;棟&gt;</b><br>建物<br><span class="muted">3階まで &quot;浸水&quot;</span>',
    ],
  ];
  for (const [site, siteState, want] of cases) assert.equal(siteTip(site, siteState), want);
});

test('road and station tooltips and road colours', () => {
  assert.equal(roadTip({ name: '', cut_until_h: null }), '道路');
  assert.equal(
    roadTip({ name: '国道249号', cut_until_h: 71.5, cause: '土砂崩れ', foot_ok: true }),
    '国道249号<br>寸断: 〜72時間（土砂崩れ・徒歩可）',
  );
  assert.equal(roadTip({ name: '県道', cut_until_h: 2.49, cause: '', foot_ok: false }), '県道<br>寸断: 〜2時間（）');
  assert.equal(towerTip({ name: '船上基地局', from_h: 71.5, until_h: 300 }), '船上基地局<br>72時間後から〜300時間');
  assert.equal(towerTip({ name: '移動基地局', from_h: 24, until_h: null }), '移動基地局<br>24時間後から');

  const cases = [
    [true, false, { color: palette.warning, dashArray: '6 6', opacity: 0.95, weight: 3 }],
    [true, true, { color: palette.danger, dashArray: null, opacity: 0.95, weight: 3 }],
    [false, true, { color: '#3A4049', dashArray: null, opacity: 0.9, weight: 3 }],
    [false, false, { color: '#3A4049', dashArray: null, opacity: 0.9, weight: 3 }],
  ];
  for (const [cut, known, want] of cases) assert.deepEqual(roadStyle(cut, known), want, `[${cut}, ${known}]`);
});
