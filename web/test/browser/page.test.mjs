// The page in Chromium against the loopback test host: start-up, scenarios, play, "+1時間",
// map modes and legends, and screenshots of the two larger scenarios as artefacts.
//   QUELTA_TESTHOST   the test host executable (default build/app/quelta-testhost)
//   QUELTA_ARTEFACTS  where screenshots go (default build/web-artefacts)
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fmtElapsed, fmtWallClock } from '../../src/format.js';
import { FrameDecoder } from '../../src/frame.js';
import { frameFlags, mapLegends, moverKind, moverLegend, palette, personColor } from '../../src/palette.js';
import { roadTip, towerTip } from '../../src/sites.js';
import { TILE_HOST, launchChromium, newRecordedPage } from './chromium.mjs';
import { startTestHost } from './host.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const hostPath = process.env.QUELTA_TESTHOST || join(repo, 'build/app/quelta-testhost');
const artefacts = process.env.QUELTA_ARTEFACTS || join(repo, 'build/web-artefacts');

const catalogueOrder = ['shelter', 'kawauchi', 'noto'];

let host;
let browser;
let page;
let session; // { page, foreignRequests, errors }
let world = null; // the SimInfo of the page's current world

// Waits until the page shows a new world: its description came back, the map loaded it (the page
// sends the focus right after), its first frame is drawn and the clock shows its start.
// Returns the arguments the page created the world with.
async function showsNewWorld(action) {
  const created = page.waitForResponse((r) => r.url().endsWith('/ipc/create_sim'));
  const loaded = page.waitForRequest((r) => r.url().endsWith('/ipc/set_focus'));
  await action();
  const reply = await created;
  world = await reply.json();
  await loaded;
  await page.waitForFunction(() => {
    const c = document.getElementById('agents');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < d.length; i += 4) if (d[i]) return true;
    return false;
  });
  await page.waitForFunction((want) => document.getElementById('clock-wall').textContent === want,
    fmtWallClock(world.start, 0));
  await waitForClock(0);
  return reply.request().postDataJSON();
}

async function chooseScenario(id) {
  const args = await showsNewWorld(() => page.click(`#scenario-chips [data-id="${id}"]`));
  await page.waitForSelector(`#scenario-chips [data-id="${id}"].selected`);
  return args;
}

async function waitForClock(minutes) {
  const elapsed = `発災から ${fmtElapsed(minutes)}`;
  await page.waitForFunction((want) => document.getElementById('clock-elapsed').textContent === want, elapsed);
}

const text = (selector) => page.$eval(selector, (e) => e.textContent);

async function statusTime() {
  return (await host.post('status', { eventsFrom: 0, seriesFrom: 0 })).t;
}

async function currentFrame() {
  return new FrameDecoder().decode(await host.post('frame'));
}

const hex = (rgba) => `#${rgba.slice(0, 3).map((v) => v.toString(16).padStart(2, '0')).join('')}`.toUpperCase();

// Colours of the person canvas: [hex colour, pixel count] of every opaque pixel.
async function canvasColours() {
  const counts = await page.evaluate(() => {
    const canvas = document.getElementById('agents');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const seen = {};
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] !== 255) continue;
      const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
      seen[key] = (seen[key] || 0) + 1;
    }
    return seen;
  });
  return new Map(Object.entries(counts).map(([k, n]) => [`#${Number(k).toString(16).padStart(6, '0').toUpperCase()}`, n]));
}

async function pixelAt(x, y) {
  return hex(await page.evaluate(([px, py]) => Array.from(
    document.getElementById('agents').getContext('2d').getImageData(px, py, 1, 1).data,
  ), [x, y]));
}

// Where the map shows a latitude and longitude right after a world is loaded (its own view),
// in the map container's pixels: web Mercator at the view's zoom, origin rounded as the map does.
function viewPoint(lat, lon, size) {
  const scale = 256 * 2 ** world.view.zoom;
  const project = (la, lo) => [
    (scale * (lo + 180)) / 360,
    scale * (0.5 - Math.log(Math.tan(Math.PI / 4 + (la * Math.PI) / 360)) / (2 * Math.PI)),
  ];
  const [cx, cy] = project(...world.view.center);
  const origin = [Math.round(cx - size[0] / 2), Math.round(cy - size[1] / 2)];
  const [px, py] = project(lat, lon);
  return { x: px - origin[0], y: py - origin[1], width: size[0], height: size[1] };
}

async function screenPositions(frame) {
  const { lat0, lon0, kx, ky } = world.projection;
  const size = await page.$eval('#map', (m) => [m.clientWidth, m.clientHeight]);
  const points = [];
  for (let i = 0; i < frame.n; i++) {
    if (frame.flags[i] & frameFlags.offmap) continue;
    const p = viewPoint(lat0 + frame.xy[2 * i + 1] / ky, lon0 + frame.xy[2 * i] / kx, size);
    points.push({ i, flags: frame.flags[i], ...p });
  }
  return points;
}

before(async () => {
  host = await startTestHost(hostPath);
  browser = await launchChromium();
  session = await newRecordedPage(browser.context, host.origin);
  page = session.page;
  await mkdir(artefacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  host?.stop();
});

describe('the page', () => {
  test('starts with the scenario chips in catalogue order, "shelter" paused at ×60', async () => {
    await showsNewWorld(() => page.goto(`${host.origin}/`));

    const chips = await page.$$eval('#scenario-chips .chip', (cs) => cs.map((c) => [c.dataset.id, c.className]));
    assert.deepEqual(chips.map(([id]) => id), catalogueOrder);
    assert.deepEqual(chips.filter(([, cls]) => cls.includes('selected')).map(([id]) => id), ['shelter']);
    assert.equal(world.id, 'shelter');

    const speeds = await page.$$eval('#speed-chips .chip', (cs) => cs.map((c) => [c.textContent, c.title, c.classList.contains('selected')]));
    assert.deepEqual(speeds, [
      ['×60', '1秒で1時間進める', true],
      ['×600', '1秒で10時間進める', false],
      ['×3600', '1秒で60時間進める', false],
      ['最速', '計算できる限り速く', false],
    ]);
    assert.equal(await text('#play'), '再生');
    assert.equal(await text('#clock-wall'), fmtWallClock(world.start, 0));
    assert.equal(await page.title(), 'クエルタシミュレーター');
  });

  test('each scenario builds its world with its own defaults and draws its dots', async () => {
    const catalogue = await host.post('list_scenarios');
    for (const id of ['kawauchi', 'noto', 'shelter']) {
      const args = await chooseScenario(id);
      assert.deepEqual(args, { id, params: catalogue.find((s) => s.id === id).defaults });
      assert.equal(world.id, id);
      const frame = await currentFrame();
      assert.ok(frame.n > 0, `${id} has persons`);
      // The dots are there in the colours the rules give the frame's persons.
      const expected = new Set();
      for (let i = 0; i < frame.n; i++) {
        if (moverKind(frame.flags[i]) < 3) expected.add(personColor(frame.flags[i], 'comm'));
      }
      const drawn = await canvasColours();
      const dotPixels = [...expected].reduce((sum, colour) => sum + (drawn.get(colour) || 0), 0);
      assert.ok(dotPixels >= Math.min(frame.n, 50), `${id}: ${dotPixels} pixels in dot colours`);
      if (id !== 'shelter') await page.screenshot({ path: join(artefacts, `${id}.png`) });
    }
  });

  test('map modes recolour the dots and the legend follows the mode', async () => {
    await chooseScenario('shelter');
    const frame = await currentFrame();
    const points = await screenPositions(frame);
    const drawnRadius = 6; // a dot and its neighbours' dots keep apart by this much
    const isolated = points.filter((p) => moverKind(p.flags) < 3
      && !(p.flags & (frameFlags.dead | frameFlags.trapped))
      && p.x > p.width * 0.35 && p.x < p.width * 0.95 && p.y > p.height * 0.15 && p.y < p.height * 0.7
      && points.every((q) => q === p || Math.hypot(q.x - p.x, q.y - p.y) > drawnRadius + 4));
    assert.ok(isolated.length > 0, 'a person stands apart from the others in the view');
    const chosen = isolated.slice(0, 5);

    const legendRows = () => page.$$eval('#legend .legend-row', (rows) => rows.map((r) => [
      getComputedStyle(r.querySelector('.swatch')).backgroundColor, r.textContent,
      r.querySelector('.swatch').classList.contains('square'),
    ]));
    const rgb = (h) => `rgb(${parseInt(h.slice(1, 3), 16)}, ${parseInt(h.slice(3, 5), 16)}, ${parseInt(h.slice(5, 7), 16)})`;

    for (const mode of ['anpi', 'focus', 'comm']) {
      await page.click(`#map-modes [data-mode="${mode}"]`);
      const selected = await page.$$eval('#map-modes .chip.selected', (cs) => cs.map((c) => c.dataset.mode));
      assert.deepEqual(selected, [mode]);
      for (const p of chosen) {
        assert.equal(await pixelAt(Math.floor(p.x), Math.floor(p.y)), personColor(p.flags, mode),
          `person ${p.i} (flags ${p.flags}) in ${mode}`);
      }
      const want = [
        ...mapLegends[mode].map(([colour, label]) => [rgb(colour), label, false]),
        ...moverLegend.map(([colour, label]) => [rgb(colour), label, true]),
      ];
      assert.deepEqual(await legendRows(), want, `legend of ${mode}`);
      const title = await page.$$eval('#legend .legend-title', (ts) => ts.map((t) => t.textContent));
      assert.deepEqual(title, mode === 'focus' ? ['津波警報'] : []);
    }
    // The colours of one person differ between "通信" and "安否" whatever its flags.
    assert.notEqual(personColor(chosen[0].flags, 'comm'), personColor(chosen[0].flags, 'anpi'));
    assert.equal(palette.warning, personColor(0, 'anpi'));
  });

  test('roads and temporary stations show their tooltips under the pointer', async () => {
    const size = await page.$eval('#map', (m) => [m.clientWidth, m.clientHeight]);
    const box = await page.$eval('#map', (m) => m.getBoundingClientRect().toJSON());
    // A place the pointer reaches the map at (not an overlay), away from every site marker, which
    // would take the pointer instead.
    const sites = world.sites.map((s) => viewPoint(s.lat, s.lon, size));
    const free = async (p) => p.x > 10 && p.x < p.width - 10 && p.y > 10 && p.y < p.height - 10
      && sites.every((q) => Math.hypot(q.x - p.x, q.y - p.y) > 20)
      && page.evaluate(([x, y]) => Boolean(document.elementFromPoint(x, y)?.closest('#map')), [box.x + p.x, box.y + p.y]);
    const firstFree = async (candidates) => {
      for (const c of candidates) if (await free(c.at)) return c;
      return null;
    };
    const tipShown = (html) => page.waitForFunction((want) => [...document.querySelectorAll('.leaflet-tooltip.tip')]
      .some((t) => t.innerHTML === want), html, { timeout: 3000 });
    // The map's canvas takes one pointer move per 32 ms.
    const hover = async (p) => {
      await page.mouse.move(box.x + 1, box.y + 1);
      await page.waitForTimeout(50);
      await page.mouse.move(box.x + p.x, box.y + p.y);
    };

    const road = await firstFree(world.roads.map((r) => {
      const points = r.geom.length >= 2 ? r.geom : [r.a, r.b];
      const [p, q] = [points[0], points[1]].map(([lat, lon]) => viewPoint(lat, lon, size));
      return { r, at: { ...p, x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 }, length: Math.hypot(q.x - p.x, q.y - p.y) };
    }).filter((c) => c.length > 30));
    assert.ok(road, 'a road segment in view away from the sites');
    await hover(road.at);
    await tipShown(roadTip(road.r));

    // The peninsula's ship-borne stations lie in its view apart from its sites.
    await chooseScenario('noto');
    const notoSites = world.sites.map((s) => viewPoint(s.lat, s.lon, size));
    sites.splice(0, sites.length, ...notoSites);
    const tower = await firstFree(world.towers.filter((t) => t.temporary)
      .map((t) => ({ t, at: viewPoint(t.lat, t.lon, size) })));
    assert.ok(tower, 'a temporary station in view away from the sites');
    await hover(tower.at);
    await tipShown(towerTip(tower.t));
    await page.mouse.move(box.x + 1, box.y + 1);
    await chooseScenario('shelter');
  });

  test('"+1時間" moves the clock to the first step boundary an hour on', async () => {
    const before = await statusTime();
    await page.click('#step');
    const afterT = await (async () => {
      for (;;) {
        const t = await statusTime();
        if (t !== before) return t;
        await page.waitForTimeout(20);
      }
    })();
    assert.ok(afterT >= before + 60 && afterT < before + 120, `${before} → ${afterT}`);
    await waitForClock(afterT);
    assert.equal(await text('#clock-wall'), fmtWallClock(world.start, afterT));
    assert.equal(await text('#play'), '再生');
  });

  test('play advances the clock and the progress bar; at the end the button reads "終了"', async () => {
    const progress = () => page.$eval('#progress-bar', (e) => parseFloat(e.style.width) || 0);
    const startProgress = await progress();
    await page.click('#speed-chips .chip:nth-child(3)'); // ×3600
    await page.click('#play');
    assert.equal(await text('#play'), '一時停止');
    await page.waitForFunction((p) => parseFloat(document.getElementById('progress-bar').style.width) > p + 1, startProgress);
    await page.click('#play');
    assert.equal(await text('#play'), '再生');
    const paused = await statusTime();
    assert.ok(paused > 60, `the world ran on to minute ${paused}`);
    await waitForClock(paused);
    const total = world.duration_h * 60;
    assert.ok(Math.abs(await progress() - (100 * paused) / total) < 100 / total, 'progress within a minute');

    await page.click('#speed-chips .chip:nth-child(4)'); // 最速
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('play').textContent === '終了', null, { timeout: 60000 });
    assert.equal(await progress(), 100);
    await page.click('#play');
    assert.equal(await text('#play'), '終了');
    assert.equal((await host.post('status', { eventsFrom: 0, seriesFrom: 0 })).done, true);

    // "↺" starts the same scenario over.
    await showsNewWorld(() => page.click('#reset'));
    assert.equal(await text('#play'), '再生');
  });

  test('in a narrow window the scenario chips share the room and a short name stays whole', async () => {
    const chips = () => page.$$eval('#scenario-chips .chip', (cs) => cs.map((c) => ({
      width: c.getBoundingClientRect().width, whole: c.scrollWidth <= c.clientWidth,
    })));
    try {
      await page.setViewportSize({ width: 1280, height: 800 });
      const medium = await chips();
      assert.ok(medium.some((c) => c.whole), JSON.stringify(medium));
      await page.setViewportSize({ width: 1100, height: 700 });
      const narrow = await chips();
      const widths = narrow.map((c) => c.width);
      assert.ok(Math.max(...widths) - Math.min(...widths) < 2, JSON.stringify(narrow));
    } finally {
      await page.setViewportSize({ width: 1480, height: 920 });
    }
  });

  test('a failure at start-up is shown as text and stops the start', async () => {
    const tab = await browser.context.newPage();
    await tab.route(`https://${TILE_HOST}/**`, (route) => route.fulfill({ status: 404, body: '' }));
    const rejection = 'unknown scenario <b>shelter</b>';
    await tab.route(`${host.origin}/ipc/list_scenarios`, (route) => route.fulfill({
      status: 400, contentType: 'text/plain; charset=utf-8', body: rejection,
    }));
    const created = [];
    tab.on('request', (r) => { if (r.url().endsWith('/ipc/create_sim')) created.push(r); });
    await tab.goto(`${host.origin}/`);
    await tab.waitForSelector('pre.fatal');
    assert.equal(await tab.$eval('pre.fatal', (e) => e.textContent), rejection);
    assert.ok(await tab.$eval('pre.fatal', (e) => e.getBoundingClientRect().height > 0 && e.getBoundingClientRect().bottom <= innerHeight));
    await tab.waitForTimeout(500);
    assert.equal(created.length, 0);
    await tab.close();
  });

  test('made no request outside its own origin but map tiles, and logged no error', () => {
    assert.deepEqual(session.foreignRequests, []);
    assert.deepEqual(session.errors, []);
  });
});
