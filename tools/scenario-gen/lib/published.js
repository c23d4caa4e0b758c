'use strict';
// The published parts of the two scenarios, written out as they are given: identities, frames,
// carriers, zones, the listed sites, stations, broadcasts, sections and sources.

const { raw, dec } = require('./emit');

const HOURS = [0, 1, 3, 6, 12, 24, 48, 72, 120, 168, 240, 336, 504, 720];
const sched = (values) => HOURS.map((h, i) => [h, values[i]]);
const pairs = (list) => list.map(([h, v]) => [h, v]);

const CARRIERS = [
  { id: 'docomo', name: 'ドコモ', share: 0.45, outage_factor: 1.15 },
  { id: 'au', name: 'au', share: 0.3, outage_factor: dec(1.0), direct_to_cell: true },
  { id: 'softbank', name: 'ソフトバンク', share: 0.2, outage_factor: 0.85 },
  { id: 'rakuten', name: '楽天', share: 0.05, roams_on: 'au', outage_factor: dec(1.0) },
];

const ZONE_ROWS = {
  wajima: ['輪島市', 0.6, [[0, 0.95], [720, 0.9]], [
    [0.8, 0.8, 0.8, 0.8, 0.75, 0.7, 0.75, 0.75, 0.75, 0.6, 0.45, 0.38, 0.22, 0.12],
    [0.5, 0.52, 0.55, 0.58, 0.65, 0.75, 0.85, 0.85, 0.75, 0.65, 0.55, 0.4, 0.2, 0.1],
    [0.9, 0.9, 0.9, 0.9, 0.9, 0.92, 0.95, 0.95, 0.95, 0.92, 0.88, 0.85, 0.75, 0.65]]],
  suzu: ['珠洲市', 0.35, [[0, 0.98], [720, 0.95]], [
    [0.97, 0.97, 0.97, 0.97, 0.97, 0.95, 0.95, 0.95, 0.92, 0.85, 0.7, 0.45, 0.3, 0.2],
    [0.55, 0.58, 0.6, 0.63, 0.7, 0.8, 0.9, 0.9, 0.8, 0.7, 0.6, 0.45, 0.2, 0.1],
    [0.97, 0.97, 0.97, 0.97, 0.97, 0.97, 0.98, 0.98, 0.97, 0.95, 0.92, 0.88, 0.8, 0.7]]],
  noto: ['能登町', 0.6, [[0, 0.9], [336, 0.7], [720, 0.5]], [
    [0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.45, 0.2, 0.2, 0.18, 0.03, 0.02],
    [0.4, 0.42, 0.45, 0.48, 0.55, 0.65, 0.75, 0.75, 0.6, 0.45, 0.2, 0.1, 0.03, 0.01],
    [0.8, 0.8, 0.8, 0.8, 0.8, 0.82, 0.85, 0.85, 0.75, 0.6, 0.45, 0.4, 0.3, 0.25]]],
  anamizu: ['穴水町', 0.6, [[0, 0.95], [336, 0.8], [720, 0.6]], [
    [0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.75, 0.55, 0.2, 0.16, 0.05, 0.02, 0.01],
    [0.35, 0.37, 0.4, 0.43, 0.5, 0.6, 0.7, 0.7, 0.55, 0.4, 0.15, 0.08, 0.02, 0.01],
    [0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.85, 0.7, 0.55, 0.4, 0.3, 0.2, 0.15]]],
  shika: ['志賀町', 0.75, [[0, 0.8], [168, 0.5], [720, 0.2]], [
    [0.15, 0.15, 0.15, 0.12, 0.1, 0.08, 0.05, 0.03, 0.01, 0.01, 0.01, dec(0), dec(0), dec(0)],
    [0.25, 0.27, 0.3, 0.32, 0.38, 0.45, 0.5, 0.4, 0.1, 0.03, 0.01, dec(0), dec(0), dec(0)],
    [0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.4, 0.2, 0.15, 0.1, 0.08, 0.05, 0.03]]],
  nanao: ['七尾市', 0.8, [[0, 0.8], [168, 0.6], [720, 0.4]], [
    [0.2, 0.2, 0.18, 0.16, 0.15, 0.15, 0.15, 0.01, 0.01, dec(0), dec(0), dec(0), dec(0), dec(0)],
    [0.12, 0.12, 0.14, 0.16, 0.2, 0.25, 0.3, 0.25, 0.15, 0.1, 0.07, 0.03, dec(0), dec(0)],
    [0.3, 0.3, 0.3, 0.3, 0.25, 0.25, 0.2, 0.15, 0.12, 0.1, 0.08, 0.06, 0.04, 0.02]]],
};

function zone(id) {
  const [name, musen, water, [power, cell, fixed]] = ZONE_ROWS[id];
  return {
    id,
    name,
    power_out: sched(power),
    cell_out: sched(cell),
    fixed_out: sched(fixed),
    water_out: pairs(water),
    musen_ok: musen,
  };
}

const ALL5 = ['tv', 'radio', 'musen', 'cell_broadcast', 'internet'];
const FIRST_FOUR_BROADCASTS = [
  { t_h: 0.033, kind: 'tsunami_warning', text: '津波警報（能登・加賀）', channels: ALL5, expires_h: 0.2 },
  { t_h: 0.2, kind: 'tsunami_warning', text: '大津波警報（石川県能登）直ちに高台へ', channels: ALL5, expires_h: 4.33 },
  { t_h: 4.33, kind: 'tsunami_update', text: '津波警報に切り替え（能登）', channels: ['tv', 'radio', 'internet'], expires_h: 9.08 },
  { t_h: 9.08, kind: 'tsunami_update', text: '津波注意報に切り替え', channels: ['tv', 'radio', 'internet'], expires_h: 17.83 },
];

const CONGESTION = (fireLines) => ({
  voice_success: [[0, 0.5], [1, 0.55], [3, 0.75], [6, 0.95], [12, dec(1.0)]],
  data_success: [[0, 0.85], [3, 0.85], [3.1, dec(1.0)]],
  fire_lines_per_h: fireLines,
});

const SURVIVAL = [[0, dec(1.0)], [24, 0.74], [48, 0.45], [72, 0.25], [96, 0.1], [120, 0.06], [168, 0.02]];

function behavior(o) {
  return {
    evac_delay_h: o.evac_delay_h,
    self_evac_tsunami: o.self_evac_tsunami,
    warned_evac_tsunami: o.warned_evac_tsunami,
    talk_per_h: dec(o.talk_per_h),
    talk_items: 2,
    trips_per_day: 0.6,
    signal_trip_share: o.signal_trip_share,
    leave_per_day: 0.03,
    phone_by_age: [0.5, 0.97, 0.75],
    family_outside: 0.85,
    phone_tries_per_h: dec(2.0),
    drain_per_h: 0.025,
    mesh_drain_per_h: 0.01,
    charge_per_h: 0.4,
    car_charge: 0.4,
    sns_post: 0.25,
    broadcast_per_h: 0.6,
    radio_without_power: 0.25,
    board_read_h: o.board_read_h,
    report_in_person: 0.5,
    household_size: 2.3,
    staff_ratio: o.staff_ratio,
    leaders_per_100: dec(1.0),
    rounds_h: 36,
  };
}

const STARLINK = { terminal_mbps: 100, cell_capacity_mbps: 1500, user_kbps: 400, wifi_radius_m: 70 };
const DIRECT = { beam_msgs_per_min: 300, visibility: 0.85, indoor_factor: 0.1, device_share: 0.6, attempts_per_h: 2 };

const NOTE1 =
  '人口は国勢調査2020の500mメッシュを、市町ごとに2024-01-01推計人口へ合わせ、帰省客として1.1倍（推定）。住居はOpenStreetMapの建物に置き、標高と海岸からの距離は地理院DEMから。';

// Source addresses: hosts of the named kinds of site, with the published paths.
const HOST = {
  cao: 'https://www.bousai.go.jp',
  pref: 'https://www.pref.ishikawa.lg.jp',
  soumu: 'https://www.soumu.go.jp',
  kddiNews: 'https://newsroom.kddi.com',
  jma: 'https://www.data.jma.go.jp',
  nict: 'https://www.nict.go.jp',
  au: 'https://www.au.com',
  estat: 'https://www.e-stat.go.jp',
  osm: 'https://www.openstreetmap.org',
  gsi: 'https://maps.gsi.go.jp',
  docomo: 'https://www.docomo.ne.jp',
  softbank: 'https://www.softbank.jp',
  fdma: 'https://www.fdma.go.jp',
  mlit: 'https://www.mlit.go.jp',
};
const OSM_SOURCE = {
  label: 'OpenStreetMap contributors（建物・道路・地名・施設、ODbL）',
  url: `${HOST.osm}/copyright`,
};

module.exports = {
  raw,
  dec,
  CARRIERS,
  zone,
  FIRST_FOUR_BROADCASTS,
  CONGESTION,
  SURVIVAL,
  behavior,
  STARLINK,
  DIRECT,
  NOTE1,
  HOST,
  OSM_SOURCE,
};
