// The run parameters the left panel edits: their groups, controls, ranges, value texts and hints.
// The four parameters without a control keep the scenario's defaults.

import { fixed, fmtPercent } from './format.js';

const P = fmtPercent;
const X = (v) => `×${fixed(v, 2)}`;
const M = (v) => `${v}m`;
const K = (v) => `${v}kbps`;
const S = (v) => `${Math.round(v) + 0}秒`;

const share = { min: 0, max: 1, step: 0.05 };

export const paramGroups = [
  {
    title: 'クエルタアプリの導入率',
    fields: [
      { kind: 'slider', key: 'adoption', label: '住民', ...share, fmt: P,
        hint: 'スマートフォンを持つ人のうち、プロトコル入りのアプリを入れている割合' },
      { kind: 'slider', key: 'adoption_students', label: '学生（キャンパスリンカ）', ...share, fmt: P,
        only: ['kawauchi'] },
      { kind: 'slider', key: 'staff_adoption', label: '自治体・避難所の職員', ...share, fmt: P },
      { kind: 'slider', key: 'elderly_adoption_factor', label: '高齢者の導入しやすさ', ...share, fmt: X },
    ],
  },
  {
    title: 'カーナビ',
    fields: [
      { kind: 'slider', key: 'carnav_adoption', label: '対応カーナビの普及率', ...share, fmt: P,
        hint: '世帯の車のうち、クエルタプロトコル対応のナビを積む割合。走行中と車中泊（アイドリング）の間だけ動く' },
      { kind: 'slider', key: 'carnav_range_m', label: 'カーナビの到達距離', min: 20, max: 200, step: 10, fmt: M,
        hint: 'ルーフのアンテナで携帯より遠くまで届く' },
      { kind: 'slider', key: 'carnav_connected', label: '通信モジュール付きの割合', ...share, fmt: P,
        hint: 'コネクテッドカー。基地局が生きていればアップロードできる' },
    ],
  },
  {
    title: '通信手段',
    fields: [
      { kind: 'toggle', key: 'starlink_fixed', label: '避難所へのStarlink配備',
        hint: '記録どおりの日時に避難所へ届く' },
      { kind: 'slider', key: 'starlink_capacity_factor', label: 'Starlink 衛星セルの容量',
        min: 0.05, max: 2, step: 0.05, fmt: X, hint: '下げると輻輳を再現できる' },
      { kind: 'toggle', key: 'ships', label: '船上基地局', only: ['noto'] },
      { kind: 'toggle', key: 'mobile_bs', label: '移動・可搬型基地局' },
      { kind: 'toggle', key: 'starlink_direct', label: 'Starlink Direct（反実仮想）',
        hint: 'au対応端末が屋外で衛星とSMS' },
      { kind: 'toggle', key: 'starlink_direct_data', label: 'Starlink Directでアプリも通信',
        hint: '2025年8月以降の限定データ通信' },
    ],
  },
  {
    title: 'プロトコルと運用',
    fields: [
      { kind: 'toggle', key: 'hq_appview', label: '本部がAppViewを見る',
        hint: '位置付き・署名付きの投稿を一覧で把握' },
      { kind: 'toggle', key: 'roster_aggregation', label: '避難所の名簿を集約して送る',
        hint: '職員が名簿を1件の投稿として中継' },
      { kind: 'toggle', key: 'priority', label: '優先度拡張', hint: '細い回線では要救助を先に送る' },
      { kind: 'slider', key: 'mesh_range_m', label: '端末間の到達距離（屋外）', min: 10, max: 100, step: 5, fmt: M },
      { kind: 'slider', key: 'mesh_range_indoor_m', label: '端末間の到達距離（屋内）', min: 3, max: 40, step: 1, fmt: M,
        hint: '家と家の間は壁でさらに6割に' },
      { kind: 'slider', key: 'mesh_kbps', label: '接触中の通信速度', min: 10, max: 2000, step: 10, fmt: K,
        hint: 'BLE GATT 約100kbps、L2CAP・Wi-Fiなら数Mbps' },
      { kind: 'slider', key: 'discovery_ios_pair_s', label: 'iPhone同士が見つけ合うまで', min: 10, max: 1800, step: 10, fmt: S,
        hint: 'バックグラウンドのiPhone同士はほぼ見つからない' },
      { kind: 'slider', key: 'ios_share', label: 'iPhoneの割合', ...share, fmt: P },
    ],
  },
  {
    title: '規模',
    fields: [
      { kind: 'slider', key: 'population_scale', label: '人口倍率', min: 0.05, max: 1, step: 0.05, fmt: X,
        hint: '能登全体は1/4で約3.4万人。大きくすると重くなる' },
      { kind: 'slider', key: 'rescue_capacity_factor', label: '救助隊の規模', min: 0.25, max: 4, step: 0.25, fmt: X },
      { kind: 'number', key: 'seed', label: '乱数シード' },
    ],
  },
];

// Whether a field is shown in a scenario.
export const fieldShown = (field, scenario) => !field.only || field.only.includes(scenario);

// The seed as typed: a whole number of at least 1, and 1 for an empty or unreadable entry. It
// stops at the largest whole number a number holds exactly: a larger one would reach the native
// side as another seed, or in a form (1e+21) or range it refuses, and the start would fail unseen.
export function seedFromInput(text) {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) ? Math.min(Number.MAX_SAFE_INTEGER, Math.max(1, n)) : 1;
}
