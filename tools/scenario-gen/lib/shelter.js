'use strict';
// The shelter scenario: the published text plus the generated roads and households of the five
// districts around 宝立小中学校.

const { dec, scenarioText } = require('./emit');
const PUB = require('./published');
const { buildShelterRoads } = require('./shelter_roads');
const { buildShelterHouseholds, SETTLEMENTS } = require('./shelter_households');

function buildShelter(ctx) {
  // Some drafts of the network miss a figure (degrees, the total length, room for a published
  // section); the next draft is tried (deterministically, by number).
  let net = null;
  for (let attempt = 0; attempt < 40 && !net; attempt++) {
    try {
      net = buildShelterRoads(ctx, attempt);
    } catch (e) {
      if (!/total length|degrees|no room|published sections|came out|no course|two-point/.test(e.message)) throw e;
      if (process.env.GEN_LOG) console.error(`shelter draft ${attempt}: ${e.message}`);
    }
  }
  if (!net) throw new Error('no shelter network met the figures');
  const { nodes, sections, ids } = net;
  const nid = (n) => `n${ids[n]}`;
  const csv = buildShelterHouseholds(ctx, sections.map((s) => s.fine));
  const H = PUB.HOST;
  const spec = {
    id: 'shelter',
    name: '避難所一つ（珠洲市 宝立小中学校）',
    description:
      '収容287人の宝立小中学校に、津波と家屋倒壊から800〜900人が避難した。住民が運営し、携帯は止まり、Starlinkが届くのは1/7以降。周辺の住民一人ひとりを実在の建物に置き、10日間を再現する。',
    start: '2024-01-01T16:10:00+09:00',
    duration_h: 240,
    dt_schedule: [[0, 0.5], [6, 1], [72, 2]],
    origin: [37.4038433, 137.2377717],
    view: { center: [37.407843299999996, 137.24077169999998], zoom: 15, max_zoom: 20 },
    defaults: { population_scale: dec(1.0), adoption: 0.3 },
    carriers: PUB.CARRIERS,
    zones: [PUB.zone('suzu')],
    settlements: SETTLEMENTS.map(([name, pos, pop, radius, elderly, collapse], i) => ({
      id: `suzu:${name}`, name, zone: 'suzu', pos, pop, radius_m: radius, elderly: dec(elderly),
      tsunami_arrival_h: 0.05, collapse, evac_ratio: 0.813, car_ratio: 0.25,
      node: ['n90', 'n22', 'n51', 'n22', 'n22'][i], shelters: i === 2 ? ['HOURYU'] : undefined,
      tsunami_height_m: dec(4.0), tsunami_flee_m: dec(10.0),
    })),
    households: 'shelter_households.csv',
    sites: [
      { id: 'HOURYU', name: '珠洲市立宝立小中学校', kind: 'shelter', zone: 'suzu', pos: [37.4038433, 137.2377717], radius_m: 45, floor: [70, 45], capacity: 287, designated: true, stock_water_l: 300, stock_food: 300, power_from_h: 60, starlink_from_h: 150, satphone_from_h: 120, peak_observed: 900, note: '収容287人に800〜900人が避難。住民約30人が運営' },
      { id: 'HQ_S', name: '珠洲市役所（災害対策本部）', kind: 'hq', zone: 'suzu', pos: [37.4363641, 137.2604821], radius_m: 50, power_from_h: 0, starlink_from_h: 80, satphone_from_h: 12 },
      { id: 'F_S', name: '奥能登広域圏事務組合 珠洲消防署', kind: 'fire', zone: 'suzu', pos: [37.4343815, 137.2527359], radius_m: 30 },
      { id: 'DEPOT', name: '珠洲市 物資拠点', kind: 'depot', zone: 'suzu', pos: [37.437364099999996, 137.25848209999998], radius_m: 40, power_from_h: 0 },
      { id: 'S16', name: '珠洲市立上戸小学校', kind: 'shelter', zone: 'suzu', pos: [37.4270941, 137.2503004], radius_m: 50, capacity: 350, designated: true, stock_water_l: dec(350), stock_food: dec(350), power_from_h: 113, starlink_from_h: 372 },
      { id: 'S18', name: '上戸公民館', kind: 'shelter', zone: 'suzu', pos: [37.4274784, 137.2513315], radius_m: 25, capacity: 150, designated: true, stock_water_l: dec(150), stock_food: dec(150), power_from_h: 96, starlink_from_h: 153 },
      { id: 'SIG0', name: '高台（標高209m、電波が届く場所）', kind: 'signal_spot', zone: 'suzu', pos: [37.42354, 137.20823], radius_m: 60 },
    ],
    road_nodes: nodes.map((n, i) => ({ id: nid(i), pos: n.pos })).sort((a, b) => Number(a.id.slice(1)) - Number(b.id.slice(1))),
    roads: sections.map((s) => ({
      a: nid(s.a), b: nid(s.b), name: s.group.name, speed_kmh: s.group.speed,
      cut: s.cut, length_m: s.length, geom: s.geom,
    })).sort((x, y) => Number(x.a.slice(1)) - Number(y.a.slice(1)) || Number(x.b.slice(1)) - Number(y.b.slice(1))),
    exits: [{ id: 'kanazawa', name: '金沢方面（珠洲道路経由）', node: 'n11', travel_h: [[0, 6], [72, 4], [168, 3]], internet: true }],
    towers: { radius_m: 3000, people_per_tower: 800 },
    congestion: PUB.CONGESTION(6),
    broadcasts: [...PUB.FIRST_FOUR_BROADCASTS, { t_h: 72, kind: 'official', text: '珠洲市: 給水所を開設', channels: ['tv', 'radio', 'internet'], expires_h: 240 }],
    mobile_bs: [
      { name: '車載型基地局(docomo 宝立)', pos: [37.4038433, 137.2377717], from_h: 100, radius_m: 2000, carriers: ['docomo'], satellite: true },
      { name: '高台で拾える遠くの局', pos: [37.42354, 137.20823], from_h: 0, radius_m: 250, carriers: ['docomo', 'au'] },
    ],
    starlink: PUB.STARLINK,
    starlink_direct: PUB.DIRECT,
    rescue: {
      base: 'F_S',
      teams: [[0, 2], [24, 4], [48, 8], [96, 10]],
      local_teams: 2,
      duration_h: [1.5, 6],
      search_find_per_h: 0.15,
      search_from_h: 30,
      survival: PUB.SURVIVAL,
      light_share: 0.75,
      neighbor_rescue_h: dec(2.0),
      trapped_per_person_collapsed: 0.1,
    },
    supply: {
      depot: 'DEPOT',
      water_l_per_h: [[0, 0], [20, 80], [48, 300], [96, 500], [168, 400]],
      food_per_h: [[0, 0], [20, 80], [48, 300], [96, 500], [168, 400]],
      trucks: [[0, 0], [20, 1], [48, 2], [96, 3]],
      truck_water_l: 1000,
      truck_food: 1000,
      water_l_per_person_day: 3,
      food_per_person_day: 3,
      surplus_days: 4,
      plan_every_h: 3,
      liaisons_per_zone: 1,
      liaison_from_h: 30,
    },
    behavior: PUB.behavior({ evac_delay_h: 0.3, self_evac_tsunami: 0.65, warned_evac_tsunami: 0.9, talk_per_h: 3.0, signal_trip_share: 0.3, board_read_h: 3, staff_ratio: 0.035 }),
    hazards: { fake_sns_rate: 0.095 },
    sources: [
      ['内閣府 避難所運営実態調査（珠洲市宝立小中学校 ほか）', `${H.cao}/taisaku/hinanjo/`],
      ['内閣府 令和6年能登半島地震に係る被害状況等について（各報）', `${H.cao}/updates/r60101notojishin/`],
      ['石川県 令和6年能登半島地震 検証報告書（2025）', `${H.pref}/bousai/bousai_g/kenshou.html`],
      ['総務省 情報通信白書 令和6年版（能登半島地震と通信）', `${H.soumu}/johotsusintokei/whitepaper/r06.html`],
      ['KDDI 能登半島地震における通信の復旧（Starlink・船上基地局）', `${H.kddiNews}/`],
      ['気象庁 令和6年能登半島地震 津波警報の伝達に関する調査', `${H.jma}/jma/kishou/know/tsunami/`],
      ['NICT X上の救助要請投稿の分析（発災24時間、1,091件中104件が偽）', `${H.nict}/`],
      ['KDDI au Starlink Direct（SMS 2025-04-10〜、データ 2025-08-28〜）', `${H.au}/mobile/area/starlink-direct/`],
      ['阪神・淡路大震災 救出時間と生存率（1日目約8割→3日目約2割）', `${H.cao}/kyoiku/kyokun/hanshin_awaji/`],
      ['総務省統計局 令和2年国勢調査 地域メッシュ統計（500mメッシュ、e-Stat）', `${H.estat}/gis/statmap-search?type=1`],
    ].map(([label, url]) => ({ label, url })).concat([PUB.OSM_SOURCE, { label: '国土地理院 地理院タイル 標高タイル（DEM）・淡色地図', url: `${H.gsi}/development/ichiran.html` }]),
    notes: [
      PUB.NOTE1,
      '宝立小中学校は収容287人に対して元日の夜に800〜900人。住民約30人が運営し、名簿と聞き取りで72時間以内の安否確認を目指した（内閣府 避難所運営実態調査）。',
      '珠洲市の携帯は停波率9割前後が続き、避難所へのStarlinkの搬入は1/7〜1/11。',
      '避難所の外（自宅・車中泊）の人も地図に含め、物資や情報を取りに来る動きを再現する。',
    ],
  };
  return { text: scenarioText(spec, ['rescue', 'supply', 'behavior']), csv };
}

module.exports = { buildShelter };
