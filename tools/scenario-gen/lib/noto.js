'use strict';
// The noto scenario: published parts plus the generated districts, shelters, roads and
// households.

const { Rng } = require('./rng');
const { haversine, toXY, elevEnvelope } = require('./geo');
const { raw, dec, fix, scenarioText } = require('./emit');
const PUB = require('./published');
const S = require('./noto_sites');
const P = require('./noto_places');
const { buildPlaces } = require('./noto_build');
const { buildRoads, G } = require('./noto_roads');
const { finishRoads, numberNodes, degrees } = require('./noto_sections');
const { buildHouseholds } = require('./noto_households');

const TOWN_PREFIX = { wajima: '輪島市立', suzu: '珠洲市立', noto: '能登町立', anamizu: '穴水町立', shika: '志賀町立', nanao: '七尾市立' };

function components(n, sections) {
  const parent = [...Array(n).keys()];
  const find = (x) => { while (parent[x] !== x) x = parent[x] = parent[parent[x]]; return x; };
  for (const sec of sections) parent[find(sec.a)] = find(sec.b);
  return new Set(parent.map((_, i) => find(i))).size;
}

function chooseNodeShares(rng, setl, pops) {
  // 39 pairs and 2 triples of neighbouring districts share a road node.
  const keepOwn = new Set(['nanao:中島町', 'wajima:河井町', 'suzu:宝立町']);
  const share = new Map();
  const hostOf = new Map();
  const nn = setl.map((s, i) => {
    let b = Infinity, bj = -1;
    setl.forEach((t, j) => {
      if (j === i || t.zone !== s.zone) return;
      const d = haversine(s.pos[0], s.pos[1], t.pos[0], t.pos[1]);
      if (d < b) { b = d; bj = j; }
    });
    return [b, bj];
  });
  const order = setl.map((_, i) => i).sort((a, b) => nn[a][0] - nn[b][0]);
  let pairs = 0, triples = 0;
  for (const i of order) {
    if (pairs === 39 && triples === 2) break;
    const [, j] = nn[i];
    if (keepOwn.has(setl[i].id) || share.has(i) || share.has(j) || hostOf.has(i)) continue;
    const count = (hostOf.get(j) || []).length;
    if (count === 0 && pairs < 39) { share.set(i, j); hostOf.set(j, [i]); pairs++; }
    else if (count === 1 && triples < 2) { share.set(i, j); hostOf.get(j).push(i); triples++; pairs--; }
  }
  // Make up the pairs again where a pair became a triple.
  for (const i of order) {
    if (pairs === 39) break;
    const [, j] = nn[i];
    if (keepOwn.has(setl[i].id) || share.has(i) || share.has(j) || hostOf.has(i) || hostOf.has(j)) continue;
    share.set(i, j); hostOf.set(j, [i]); pairs++;
  }
  if (pairs !== 39 || triples !== 2) throw new Error(`node shares ${pairs} ${triples}`);
  return share;
}

function buildNoto(ctx) {
  const { land, seed } = ctx;
  const rng = (s) => new Rng(seed, `noto/${s}`);
  const given = [...S.FIRE, ...S.PEAK, ...S.HALLS, ...S.HQ, S.DEPOT, ...S.SIGNAL];
  const log = (m) => { if (process.env.GEN_LOG) console.error(`${((Date.now() - ctx.t0) / 1000).toFixed(1)} s: ${m}`); };
  const pl = buildPlaces(ctx, given);
  log('places');
  const { setl, pops, radius, elderly, uncovered, genShelters } = pl;

  // --- roads ---
  const share = chooseNodeShares(rng('share'), setl, pops);
  // A draft of the network that misses a degree figure or the total length gives way to the
  // next draft (numbered, so the result stays the same for the same seed).
  let rd = null;
  let fr = null;
  for (let attempt = 0; attempt < 12 && !fr; attempt++) {
    try {
      rd = buildRoads(ctx, setl, share, attempt);
      fr = finishRoads(ctx, rd, setl, (la, lo) => nearestName(la, lo));
      if (components(fr.nodes.length, fr.sections) !== 1) {
        if (process.env.GEN_LOG) {
          const parent = [...Array(fr.nodes.length).keys()];
          const find = (x) => { while (parent[x] !== x) x = parent[x] = parent[parent[x]]; return x; };
          for (const sec of fr.sections) parent[find(sec.a)] = find(sec.b);
          const size = new Map();
          fr.nodes.forEach((nd, i) => size.set(find(i), (size.get(find(i)) || []).concat([nd.pos])));
          for (const [, l] of size) if (l.length < 1000) console.error('apart:', l.length, JSON.stringify(l.slice(0, 3)));
        }
        fr = null;
        throw new Error('degrees off: the network falls apart');
      }
    } catch (e) {
      if (!/degrees off|total length|no room|came out/.test(e.message)) throw e;
      log(`road draft ${attempt}: ${e.message}`);
    }
  }
  if (!fr) throw new Error('no road network met the figures');
  function nearestName(la, lo) {
    let b = Infinity, n = '';
    for (const s of setl) {
      const d = haversine(la, lo, s.pos[0], s.pos[1]);
      if (d < b) { b = d; n = s.name; }
    }
    return n;
  }
  log('sections');
  const nodeOfSettlement = setl.map((s, i) => fr.nodeOfPoint.get(rd.anchorOf.get(i)));
  const pinned = fr.pinned.concat([
    [nodeOfSettlement[pl.idx('nanao:中島町')], 1693],
    [nodeOfSettlement[pl.idx('wajima:河井町')], 3759],
    [nodeOfSettlement[pl.idx('suzu:宝立町')], 3783],
  ]);
  const ids = numberNodes(fr.nodes, pinned);
  const nid = (n) => `n${ids[n]}`;

  // --- cuts ---
  assignCuts(rng('cuts'), fr.sections, fr.nodes);

  // --- sites ---
  const rs = rng('sites');
  const used = new Set([...S.FIRE, ...S.PEAK, ...S.HALLS].map((s) => Number(s.id.slice(1))));
  const free = [];
  for (let n = 17; n < 246; n++) if (!used.has(n)) free.push(n);
  rs.shuffle(free);
  const numbers = free.slice(0, genShelters.length).sort((a, b) => a - b);
  const kinds = [];
  for (const [k, c] of [['es', 48], ['jh', 25], ['hs', 14], ['other', 3], ['hall', 14]]) for (let i = 0; i < c; i++) kinds.push(k);
  // The shelters next to the largest places are schools; halls go to the smaller ones.
  const order = genShelters.map((_, i) => i);
  rs.shuffle(order);
  const names = new Set();
  const designated = [];
  const powers = genShelters.map(() => rs.int(27, 158));
  const stars = genShelters.map(() => rs.int(156, 416));
  powers[0] = 26; powers[1] = 159; stars[2] = 155; stars[3] = 417;
  order.forEach((gi, k) => {
    const g = genShelters[gi];
    const kind = kinds[k];
    const place = nearestName(g.pos[0], g.pos[1]);
    const st = place.replace(/^(能登島|富来|西海)/, '').replace(/町$/, '');
    let name;
    for (let t = 0; ; t++) {
      const sfx = t === 0 ? '' : ['第二', '東', '西', '南', '北'][t % 5];
      const base = `${st}${sfx}`;
      name = {
        es: `${TOWN_PREFIX[g.zone]}${base}小学校`,
        jh: `${TOWN_PREFIX[g.zone]}${base}中学校`,
        hs: `石川県立${base}高等学校`,
        other: [`石川県立${base}特別支援学校`, `${base}体育館`, `${base}文化会館`][k % 3],
        hall: `${base}${k % 2 ? '公民館' : 'コミュニティセンター'}`,
      }[kind];
      if (!names.has(name)) break;
    }
    names.add(name);
    const big = { es: [350, 50], jh: [400, 50], hs: [600, 50], other: [350, 50], hall: [150, 25] }[kind];
    designated.push({
      num: numbers[k],
      site: {
        id: `S${numbers[k]}`, name, kind: 'shelter', zone: g.zone, pos: [fix(g.pos[0], 7), fix(g.pos[1], 7)],
        radius_m: big[1], capacity: big[0], designated: true, stock_water_l: dec(big[0]), stock_food: dec(big[0]),
        power_from_h: powers[k], starlink_from_h: stars[k],
      },
    });
  });
  const numbered = [...S.FIRE.map((f) => ({ num: Number(f.id.slice(1)), site: f })),
    ...S.PEAK.map((s) => ({ num: Number(s.id.slice(1)), site: s })),
    ...S.HALLS.map((s) => ({ num: Number(s.id.slice(1)), site: s })), ...designated].sort((a, b) => a.num - b.num);
  // Residents' shelters: districts of more than 40 persons with no designated shelter or hall of
  // their town within 2.5 km, but for 直津町.
  const sheltersOf = (z) => numbered.filter((x) => x.site.kind === 'shelter' && x.site.zone === z).map((x) => x.site.pos);
  const resid = [];
  const rj = rng('residents');
  setl.forEach((s, i) => {
    if (pops[i] <= 40 || s.id === 'nanao:直津町') return;
    if (sheltersOf(s.zone).some(([a, b]) => haversine(a, b, s.pos[0], s.pos[1]) <= 2500)) return;
    resid.push({
      id: `J_${s.id}`, name: `${s.name} 集会所（自主避難所）`, kind: 'shelter', zone: s.zone,
      pos: [fix(s.pos[0] + 0.0015, 6), fix(s.pos[1] + 0.0015, 6)], radius_m: 25,
      capacity: Math.max(40, Math.floor(0.4 * pops[i])), designated: false, known_to_hq: false,
      stock_water_l: 0, stock_food: 0, starlink_from_h: rj.int(302, 497), note: '住民が開いた避難所。本部は当初把握していない',
    });
  });
  resid.sort((a, b) => Buffer.compare(Buffer.from(a.id), Buffer.from(b.id)));
  resid[0].starlink_from_h = 301;
  resid[resid.length - 1].starlink_from_h = 498;
  const sites = [...numbered.map((x) => x.site), ...resid, ...S.HQ, S.DEPOT, ...S.SIGNAL.map(({ place, ...s }) => s)];

  // --- households ---
  log('sites');
  const hh = buildHouseholds(ctx, pl, fr.sections.map((x) => x.fine));
  log('households');

  // --- text ---
  const settlements = setl.map((s, i) => {
    const zc = P.Z[s.zone];
    const hc = P.HIGH_COLLAPSE[s.zone];
    return {
      id: s.id, name: s.name, zone: s.zone, pos: s.pos, pop: hh.pops[i], radius_m: radius[i],
      elderly: dec(elderly[i]),
      tsunami_arrival_h: zc.ta === null ? undefined : zc.ta,
      collapse: hc && hc[1].includes(s.name) ? hc[0] : zc.collapse,
      evac_ratio: zc.evac, car_ratio: 0.25, node: nid(nodeOfSettlement[i]),
      tsunami_height_m: dec(zc.th), tsunami_flee_m: dec(zc.tf),
    };
  });
  const roadNodes = fr.nodes.map((n, i) => ({ id: nid(i), pos: n.pos })).sort((a, b) => Number(a.id.slice(1)) - Number(b.id.slice(1)));
  const roads = fr.sections.map((s) => ({
    a: nid(s.a), b: nid(s.b), name: s.group.name, speed_kmh: s.group.speed,
    cut: s.cut ? { until_h: s.cut.until_h, foot_ok: s.cut.foot_ok, cause: s.cut.cause } : undefined,
    length_m: s.length, geom: s.geom,
  }));
  roads.sort((x, y) => Number(x.a.slice(1)) - Number(y.a.slice(1)) || Number(x.b.slice(1)) - Number(y.b.slice(1)));

  const spec = {
    id: 'noto',
    name: '能登半島全体',
    description:
      '令和6年能登半島地震（2024-01-01 16:10, M7.6）。奥能登6市町の約13.1万人を、国勢調査の500mメッシュとOpenStreetMapの建物に置き、実際の道路網・基地局の停波・停電・避難・孤立の記録に合わせて再現する。発災直後から携帯がおおむね復旧する1月下旬（21日間）まで。',
    start: '2024-01-01T16:10:00+09:00',
    duration_h: 504,
    dt_schedule: [[0, 1], [6, 2], [72, 5]],
    origin: [37.25, 136.98],
    view: { center: [37.27, 136.98], zoom: 10 },
    defaults: { population_scale: dec(1.0), adoption: 0.3 },
    carriers: PUB.CARRIERS,
    zones: P.ZONES.map(PUB.zone),
    settlements,
    households: 'noto_households.csv',
    sites,
    road_nodes: roadNodes,
    roads,
    exits: [{ id: 'kanazawa', name: '金沢方面', node: 'n0', travel_h: [[0, dec(4.0)], [72, 2.5], [168, 1.5]], internet: true }],
    towers: { radius_m: 3500, people_per_tower: 1200, battery_h: [3, 24] },
    congestion: PUB.CONGESTION(30),
    broadcasts: [
      ...PUB.FIRST_FOUR_BROADCASTS,
      { t_h: 40, kind: 'official', text: '自衛隊・緊急消防援助隊が各市町で救助活動中', channels: ['tv', 'radio', 'internet'], expires_h: 200 },
      { t_h: 72, kind: 'official', text: '給水所・物資配布所を開設（各市町）', channels: ['tv', 'radio', 'musen', 'internet'], expires_h: 500 },
    ],
    ships: [
      { name: '船上基地局「きずな」(町野沖)', pos: [37.4878, 137.076], from_h: 114, until_h: 240, radius_m: 4000, carriers: ['docomo', 'au', 'rakuten'], capacity: 150 },
      { name: '船上基地局「きずな」(大沢沖)', pos: [37.3955, 136.8006], from_h: 282, until_h: 410, radius_m: 4000, carriers: ['docomo', 'au', 'rakuten'], capacity: 150 },
    ],
    mobile_bs: [
      ...S.SIGNAL.map((s) => ({ name: `高台で拾える遠くの局（${s.place}）`, pos: s.pos, from_h: 0, radius_m: 300, carriers: ['docomo', 'au', 'softbank'] })),
      { name: '可搬型基地局(au 輪島市役所)', pos: [37.3889338, 136.9041352], from_h: 36, radius_m: 1500, carriers: ['au', 'rakuten'], satellite: true },
      { name: '車載型基地局(SB 穴水町役場)', pos: [37.2309986, 136.9123697], from_h: 46, radius_m: 1500, carriers: ['softbank'], satellite: true },
      { name: '可搬型基地局(楽天 珠洲市役所)', pos: [37.4363641, 137.2604821], from_h: 76, radius_m: 1200, carriers: ['rakuten', 'au'], satellite: true },
      { name: '有線給電ドローン(SB 門前)', pos: [37.2079279, 136.7314979], from_h: 110, radius_m: 4000, carriers: ['softbank'], satellite: true },
      { name: '車載型基地局(docomo 宝立)', pos: [37.4022858, 137.2416877], from_h: 100, radius_m: 2000, carriers: ['docomo'], satellite: true },
    ],
    starlink: PUB.STARLINK,
    starlink_direct: PUB.DIRECT,
    rescue: {
      base: 'AIRPORT',
      teams: [[0, 8], [6, 14], [24, 50], [48, 110], [72, 180], [168, 220]],
      local_teams: 8,
      duration_h: [1.5, 6],
      search_find_per_h: 0.12,
      search_from_h: 30,
      survival: PUB.SURVIVAL,
      light_share: 0.75,
      neighbor_rescue_h: 2.5,
      trapped_per_person_collapsed: 0.1,
      helicopters: [[0, 0], [20, 4], [48, 12], [96, 20]],
    },
    supply: {
      depot: 'AIRPORT',
      water_l_per_h: [[0, 0], [16, 800], [48, 3000], [96, 6000], [168, 5000], [336, 4000]],
      food_per_h: [[0, 0], [16, 800], [48, 3000], [96, 6000], [168, 5000], [336, 4000]],
      trucks: [[0, 0], [16, 10], [48, 40], [96, 80], [168, 100]],
      truck_water_l: 2000,
      truck_food: 2000,
      water_l_per_person_day: 3,
      food_per_person_day: 3,
      surplus_days: 4,
      plan_every_h: 3,
      liaisons_per_zone: 3,
      liaison_from_h: 18,
    },
    behavior: PUB.behavior({ evac_delay_h: 0.8, self_evac_tsunami: 0.6, warned_evac_tsunami: 0.85, talk_per_h: 2.0, signal_trip_share: 0.25, board_read_h: 4, staff_ratio: 0.012 }),
    hazards: { fires: [{ name: '輪島朝市通り', pos: [37.3924, 136.9035], from_h: 0.3 }], fake_sns_rate: 0.095 },
    sources: NOTO_SOURCES,
    notes: NOTO_NOTES,
  };
  const text = scenarioText(spec, ['rescue', 'supply', 'behavior']);
  return { text, csv: hh.csv, spec, report: { uncovered: uncovered.size, residents: resid.length } };
}

const H = PUB.HOST;
const NOTO_SOURCES = [
  ['内閣府 令和6年能登半島地震に係る被害状況等について（各報）', `${H.cao}/updates/r60101notojishin/`],
  ['石川県 令和6年能登半島地震による被害等の状況について（各報）', `${H.pref}/saigai/202401jishin-taioutop.html`],
  ['石川県 令和6年能登半島地震 検証報告書（2025）', `${H.pref}/bousai/bousai_g/kenshou.html`],
  ['総務省 情報通信白書 令和6年版（能登半島地震と通信）', `${H.soumu}/johotsusintokei/whitepaper/r06.html`],
  ['総務省 能登半島地震における通信インフラの被害・復旧（有識者会議資料）', `${H.soumu}/main_sosiki/kenkyu/saigai_tsushin/`],
  ['気象庁 令和6年能登半島地震 津波警報の伝達に関する調査', `${H.jma}/jma/kishou/know/tsunami/`],
  ['NICT X上の救助要請投稿の分析（発災24時間、1,091件中104件が偽）', `${H.nict}/`],
  ['KDDI 能登半島地震における通信の復旧（Starlink・船上基地局）', `${H.kddiNews}/`],
  ['NTTドコモ・KDDI 船上基地局「きずな」運用（1/6〜1/11 町野、1/13〜1/18 大沢）', `${H.docomo}/info/news_release/`],
  ['ソフトバンク 有線給電ドローン基地局（輪島市門前町、1/6〜）', `${H.softbank}/corp/news/`],
  ['KDDI au Starlink Direct（SMS 2025-04-10〜、データ 2025-08-28〜）', `${H.au}/mobile/area/starlink-direct/`],
  ['内閣府 避難所運営実態調査（珠洲市宝立小中学校 ほか）', `${H.cao}/taisaku/hinanjo/`],
  ['消防庁 令和6年能登半島地震 消防の活動', `${H.fdma}/disaster/info/`],
  ['国土交通省 能登半島地震 道路啓開（くしの歯）', `${H.mlit}/road/`],
  ['阪神・淡路大震災 救出時間と生存率（1日目約8割→3日目約2割）', `${H.cao}/kyoiku/kyokun/hanshin_awaji/`],
  ['総務省統計局 令和2年国勢調査 地域メッシュ統計（500mメッシュ、e-Stat）', `${H.estat}/gis/statmap-search?type=1`],
].map(([label, url]) => ({ label, url }))
  .concat([PUB.OSM_SOURCE, { label: '国土地理院 地理院タイル 標高タイル（DEM）・淡色地図', url: `${H.gsi}/development/ichiran.html` }]);

const NOTO_NOTES = [
  PUB.NOTE1,
  '地区は OpenStreetMap の地名（町・字）ごとにまとめ、避難所は学校・公民館・集会所の実在地点。住民が開いた自主避難所は、近くに避難所がない地区に置く。',
  '基地局は市町ごとの停波率の推移（内閣府の停波局数と市町別の支障解消日から補間）に合わせて止まる。',
  '1/1夜の音声の発信規制率は公表されておらず、通話の成功率は推定値。',
  '道路は OpenStreetMap の幹線（国道・県道）。寸断は路線名と区間で国交省「くしの歯」の到達日に合わせ、それ以外の山間の県道には市町ごとの確率で土砂崩れを置いた（推定）。',
  '津波は家ごとの標高と海岸からの距離で判定。輪島・門前は隆起で浸水しなかったため、逃げはするが浸水は数えない。',
  'Starlink Direct は2024年1月には存在しない。反実仮想として、2025年以降の能力（SMS、オプションでデータ）を置ける。',
  '要救助者は全壊家屋の居住者の一部として推定し、専門機関による救助約550人（警察114・消防435）に近づけている。',
  'SNSの救助要請の約1割が偽（NICTの分析）として、偽の救助要請も発生させる。',
];

// Cuts: the published rows by road and cause, laid where the damage was (the outer coast, the
// uplifted north-west, the tsunami coast of the east), and the scattered landslides.
function assignCuts(rng, sections, nodes) {
  const mid = (s) => s.geom[Math.floor(s.geom.length / 2)];
  const near = (lat, lon) => (a, b) => {
    const pa = mid(a), pb = mid(b);
    return haversine(pa[0], pa[1], lat, lon) - haversine(pb[0], pb[1], lat, lon);
  };
  const take = (filter, n, at, cut) => {
    const c = sections.filter((s) => !s.cut && filter(s));
    if (at) c.sort(near(...at));
    if (c.length < n) throw new Error(`only ${c.length} sections for cut ${cut.cause} ${cut.until_h}`);
    for (let i = 0; i < n; i++) c[i].cut = cut;
  };
  const named = (name, speed) => (s) => s.group.name === name && (speed === undefined || s.group.speed === speed);
  const fixedTunnel = sections.find((s) => s.fixed && s.group.name === '国道249号');
  fixedTunnel.cut = { until_h: 450, foot_ok: false, cause: 'トンネル崩落・大規模崩落' };
  const bridge = sections.find((s) => s.fixed && s.group.name === '能登島大橋');
  bridge.cut = { until_h: 200, foot_ok: true, cause: '橋梁損傷' };
  const c = (until_h, foot_ok, cause) => ({ until_h, foot_ok, cause });
  take(named('国道249号'), 24, [37.475, 137.1], c(450, false, 'トンネル崩落・大規模崩落'));
  take(named('国道249号仮設迂回路'), 6, null, c(450, false, 'トンネル崩落・大規模崩落'));
  take(named('国道249号仮設迂回路'), 1, null, c(360, true, '土砂崩れ・隆起'));
  take(named('国道249号'), 28, [37.36, 136.78], c(360, true, '土砂崩れ・隆起'));
  take(named('国道249号'), 9, [37.5, 137.25], c(300, true, '土砂崩れ'));
  take(named('国道249号'), 58, [37.40, 137.23], c(90, true, '津波・家屋倒壊'));
  take(named('国道249号'), 28, [37.30, 137.15], c(60, true, '津波・路面損傷'));
  take(named('国道249号'), 56, [37.44, 137.0], c(100, true, '土砂崩れ'));
  take(named('国道249号'), 31, [37.2, 136.74], c(96, true, '土砂崩れ'));
  take(named('国道249号'), 60, [37.18, 136.88], c(40, true, '路面損傷'));
  take(named('珠洲道路'), 95, null, c(50, true, '路面損傷'));
  take(named('七尾輪島線'), 88, [37.33, 136.92], c(28, true, '土砂崩れ'));
  take(named('のと里山海道'), 54, [37.2, 136.88], c(66, true, '盛土崩落'));
  take(named('のと里山海道;能越自動車道'), 1, null, c(66, true, '盛土崩落'));
  take(named('能越自動車道'), 50, [37.03, 136.92], c(72, true, '路面損傷'));
  take(named('能越自動車道（穴水道路）'), 2, null, c(72, true, '路面損傷'));
  take(named('国道249号旧道'), 23, [37.41, 137.24], c(90, true, '津波・家屋倒壊'));
  take(named('大谷道路'), 12, null, c(300, true, '土砂崩れ'));
  // 65 landslides on the mountain roads: 37 unnamed, 28 on 20 named roads (four on 珠洲広域農道).
  const hours = [];
  for (let h = 14; h < 355; h++) hours.push(h);
  rng.shuffle(hours);
  const until = [13, 355, ...hours.slice(0, 63)];
  rng.shuffle(until);
  const foot = new Array(65).fill(true).map((_, i) => i >= 15);
  rng.shuffle(foot);
  let k = 0;
  const slide = (s) => { s.cut = c(until[k], foot[k], '土砂崩れ'); k++; };
  const mountain = sections.filter((s) => !s.cut && !s.fixed && s.group.name === '' && s.group.speed === 35 && s.a !== s.b && s.length > 100);
  rng.shuffle(mountain);
  mountain.slice(0, 37).forEach(slide);
  const farm = sections.filter((s) => !s.cut && s.group.name === '珠洲広域農道');
  rng.shuffle(farm);
  farm.slice(0, 4).forEach(slide);
  const cutNames = new Set(['珠洲道路', '七尾輪島線', '国道249号旧道', '珠洲広域農道']);
  const byName = new Map();
  for (const s of sections) {
    if (s.cut || cutNames.has(s.group.name) || !s.group.name) continue;
    if (s.group.speed !== 35 && s.group.speed !== 40) continue;
    if (!byName.has(s.group.name)) byName.set(s.group.name, []);
    byName.get(s.group.name).push(s);
  }
  const routeNames = [...byName.keys()].sort();
  rng.shuffle(routeNames);
  // The five roads with two landslides need two sections to carry them.
  const twice = routeNames.filter((n) => byName.get(n).length >= 2).slice(0, 5);
  routeNames.splice(0, routeNames.length, ...twice, ...routeNames.filter((n) => !twice.includes(n)));
  // 18 roads at 35 or 40 km/h: five with two landslides, thirteen with one; and one road of
  // the major prefectural class with a single landslide.
  routeNames.slice(0, 18).forEach((n, i) => {
    const list = byName.get(n);
    rng.shuffle(list);
    list.slice(0, i < 5 ? 2 : 1).forEach(slide);
  });
  const major = sections.filter((s) => !s.cut && s.group.speed === 45 && s.group.name && !['七尾輪島線', '珠洲穴水線', '珠洲道路', '大谷狼煙飯田線', '能登島大橋', '国道249号旧道'].includes(s.group.name));
  slide(major[Math.floor(rng.next() * major.length)]);
  if (k !== 65) throw new Error(`landslides ${k}`);
  void nodes;
}

module.exports = { buildNoto };
