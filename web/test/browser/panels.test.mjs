// The parameter panel and the tabs in Chromium against the loopback test host: every control
// reaches create_sim, choosing the scenario again restores its defaults, the charts draw, the
// event log filters, the information flow sets the focus, and the comparison runs, charts and
// reports a failure. Screenshots of every tab go to the artefacts.
//   QUELTA_TESTHOST   the test host executable (default build/app/quelta-testhost)
//   QUELTA_ARTEFACTS  where screenshots go (default build/web-artefacts)
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fmtElapsed, fmtMetric, fmtPercent } from '../../src/format.js';
import { routeHops } from '../../src/flow.js';
import { overviewCharts } from '../../src/overview.js';
import { fieldShown, paramGroups } from '../../src/paramfields.js';
import { cellTone, chartedMetric, shownMetrics, sweepMetrics } from '../../src/sweepmodel.js';
import { launchChromium, newRecordedPage } from './chromium.mjs';
import { startTestHost } from './host.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const hostPath = process.env.QUELTA_TESTHOST || join(repo, 'build/app/quelta-testhost');
const artefacts = process.env.QUELTA_ARTEFACTS || join(repo, 'build/web-artefacts');

let host;
let browser;
let page;
let session;
let catalogue;
let world; // the SimInfo of the page's current world

const fields = paramGroups.flatMap((g) => g.fields);
const defaultsOf = (id) => catalogue.find((s) => s.id === id).defaults;
const defaultsDuration = (id) => catalogue.find((s) => s.id === id).duration_h;

// Runs the action and waits until the page has a new world; returns the arguments it sent to
// create_sim and the world description the host answered with.
async function restartWith(action) {
  const created = page.waitForResponse((r) => r.url().endsWith('/ipc/create_sim'));
  const focused = page.waitForRequest((r) => r.url().endsWith('/ipc/set_focus'));
  await action();
  const reply = await created;
  const info = await reply.json();
  world = info;
  await focused;
  return { sent: reply.request().postDataJSON(), info };
}

// The apply button, once a start has cleared its mark.
const applyCleared = () => page.waitForFunction(() => {
  const apply = document.getElementById('apply');
  return !apply.classList.contains('attention') && apply.textContent === '最初から';
});

const openTab = async (id) => {
  await page.click(`#tabs [data-tab="${id}"]`);
  await page.waitForSelector(`#tabs [data-tab="${id}"].selected`);
};

// The legend is redrawn once the native side has taken a new focus, after the tab shows it.
const legendTitleShows = (title) => page.waitForFunction(
  (want) => document.querySelector('#legend .legend-title')?.textContent === want, title);

const shot = (name) => page.screenshot({ path: join(artefacts, `tab-${name}.png`) });

// Pixels of each colour (exact RGB, mostly opaque) inside the plot box of a chart in the tab
// body, where no axis label is written.
async function chartPixels(index, colours) {
  return page.evaluate(([i, wanted]) => {
    const canvas = document.querySelectorAll('#tab-body canvas.chart')[i];
    const ratio = canvas.width / canvas.clientWidth;
    const [x0, x1] = [Math.ceil(34 * ratio), Math.floor(canvas.width - 8 * ratio)];
    const [y0, y1] = [Math.ceil(8 * ratio), Math.floor(canvas.height - 18 * ratio)];
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const counts = Object.fromEntries(wanted.map((c) => [c, 0]));
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const p = 4 * (y * canvas.width + x);
        if (data[p + 3] < 128) continue;
        const hex = `#${[data[p], data[p + 1], data[p + 2]].map((v) => v.toString(16).padStart(2, '0')).join('')}`.toUpperCase();
        if (hex in counts) counts[hex]++;
      }
    }
    return counts;
  }, [index, colours]);
}

before(async () => {
  host = await startTestHost(hostPath);
  catalogue = await host.post('list_scenarios');
  browser = await launchChromium();
  session = await newRecordedPage(browser.context, host.origin);
  page = session.page;
  await mkdir(artefacts, { recursive: true });
  await restartWith(() => page.goto(`${host.origin}/`));
});

after(async () => {
  await browser?.close();
  host?.stop();
});

describe('parameter panel', () => {
  test('every control changes the value sent to create_sim and built into the world', async () => {
    const { info: first } = await restartWith(() => page.click('#scenario-chips [data-id="kawauchi"]'));
    assert.deepEqual(first.params, defaultsOf('kawauchi'));

    const shownKeys = await page.$$eval('#params [data-key]', (inputs) => inputs.map((i) => i.dataset.key));
    assert.deepEqual(shownKeys, fields.filter((f) => fieldShown(f, 'kawauchi')).map((f) => f.key));
    assert.ok(shownKeys.includes('adoption_students') && !shownKeys.includes('ships'));

    const expected = { ...defaultsOf('kawauchi') };
    for (const field of fields.filter((f) => fieldShown(f, 'kawauchi'))) {
      const input = `#params [data-key="${field.key}"]`;
      if (field.kind === 'slider') {
        const atMax = await page.$eval(input, (e) => Number(e.value) >= Number(e.max));
        await page.focus(input);
        await page.keyboard.press(atMax ? 'ArrowLeft' : 'ArrowRight');
        expected[field.key] = await page.$eval(input, (e) => Number(e.value));
        assert.notEqual(expected[field.key], defaultsOf('kawauchi')[field.key], field.key);
        const shown = await page.$eval(input, (e) => e.closest('.field').querySelector('.field-value').textContent);
        assert.equal(shown, field.fmt(expected[field.key]), field.key);
      } else if (field.kind === 'toggle') {
        await page.click(input);
        expected[field.key] = !expected[field.key];
        assert.equal(await page.$eval(input, (e) => e.checked), expected[field.key], field.key);
      } else {
        await page.fill(input, '2.7');
        await page.press(input, 'Tab');
        expected[field.key] = 2;
        assert.equal(await page.$eval(input, (e) => e.value), '2');
      }
      assert.equal(await page.$eval('#apply', (b) => b.className.includes('attention') && b.textContent), 'この条件で開始し直す');
    }

    const applied = await restartWith(() => page.click('#apply'));
    assert.deepEqual(applied.sent, { id: 'kawauchi', params: expected });
    assert.deepEqual(applied.info.params, expected);
    await applyCleared();

    // "↺" starts over with the edited parameters too, and clears the mark.
    await page.fill('#params [data-key="seed"]', '-4');
    await page.press('#params [data-key="seed"]', 'Tab');
    assert.equal(await page.$eval('#params [data-key="seed"]', (e) => e.value), '1');
    assert.deepEqual((await restartWith(() => page.click('#reset'))).info.params, { ...expected, seed: 1 });
    await applyCleared();

    // Choosing the scenario restores its defaults.
    await page.focus('#params [data-key="adoption"]');
    await page.keyboard.press('ArrowLeft');
    const chosen = await restartWith(() => page.click('#scenario-chips [data-id="kawauchi"]'));
    assert.deepEqual(chosen.info.params, defaultsOf('kawauchi'));
    assert.equal(await page.$eval('#params [data-key="seed"]', (e) => Number(e.value)), defaultsOf('kawauchi').seed);
    assert.equal(await page.$eval('#params [data-key="adoption"]', (e) => Number(e.value)), defaultsOf('kawauchi').adoption);
    await applyCleared();
  });

  test('the ships toggle is shown in "noto" only, and reaches its world', async () => {
    await restartWith(() => page.click('#scenario-chips [data-id="noto"]'));
    const keys = await page.$$eval('#params [data-key]', (inputs) => inputs.map((i) => i.dataset.key));
    assert.ok(keys.includes('ships') && !keys.includes('adoption_students'));
    await page.click('#params [data-key="ships"]');
    // The smallest population keeps the second world of the whole peninsula quick to build.
    await page.focus('#params [data-key="population_scale"]');
    await page.keyboard.press('Home');
    const { info } = await restartWith(() => page.click('#apply'));
    assert.deepEqual(info.params, { ...defaultsOf('noto'), ships: !defaultsOf('noto').ships, population_scale: 0.05 });

    const { info: shelter } = await restartWith(() => page.click('#scenario-chips [data-id="shelter"]'));
    const shelterKeys = await page.$$eval('#params [data-key]', (inputs) => inputs.map((i) => i.dataset.key));
    assert.ok(!shelterKeys.includes('ships') && !shelterKeys.includes('adoption_students'));
    assert.deepEqual(shelter.params, defaultsOf('shelter'));
    await page.screenshot({ path: join(artefacts, 'params.png') });
  });
});

describe('tabs', () => {
  test('the overview charts draw once a few hours have passed', async () => {
    await openTab('overview');
    await page.waitForSelector('#tab-body .kpi');
    const colours = overviewCharts.map((chart) => chart.series.map((s) => s.color));
    // One point so far: no line yet, only the waiting text in the labels' grey.
    for (const [i, set] of colours.entries()) {
      const lines = set.filter((c) => c !== '#6B7480');
      assert.deepEqual(Object.values(await chartPixels(i, lines)), lines.map(() => 0), `chart ${i} before`);
    }
    for (let hour = 1; hour <= 3; hour++) {
      const before = await page.$eval('#clock-elapsed', (c) => c.textContent);
      await page.click('#step');
      await page.waitForFunction((was) => document.getElementById('clock-elapsed').textContent !== was, before);
    }
    await page.waitForFunction(() => document.querySelectorAll('#tab-body canvas.chart').length === 2);
    for (const [i, set] of colours.entries()) {
      let counts;
      for (let tries = 0; tries < 50; tries++) {
        counts = await chartPixels(i, set);
        if (Object.values(counts).every((n) => n >= 5)) break;
        await page.waitForTimeout(100);
      }
      for (const colour of set) assert.ok(counts[colour] >= 5, `chart ${i}: ${colour} drawn (${JSON.stringify(counts)})`);
    }
    const labels = await page.$$eval('#tab-body .kpi-label', (ls) => ls.map((l) => l.textContent));
    assert.equal(labels.length, 14);
    assert.equal(labels[0], '家族に安否が届いた');
    // The cards' sub lines break between their parts, not inside a word such as 本部未把握.
    const brokenWords = await page.$$eval('#tab-body .kpi-sub', (subs) => subs.flatMap((sub) => {
      const text = sub.firstChild;
      const range = document.createRange();
      const top = (i) => {
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        return range.getClientRects()[0]?.top;
      };
      const broken = [];
      for (let i = 0; i + 1 < text.length; i++) {
        const between = ' 、'.includes(text.data[i]) || text.data[i + 1] === ' ';
        if (!between && top(i) !== top(i + 1)) broken.push(text.data);
      }
      return broken;
    }));
    assert.deepEqual(brokenWords, []);

    // The polls' renders keep the body scrolled to the charts.
    const scrolled = await page.$eval('#tab-body', (b) => {
      b.scrollTop = b.scrollHeight;
      b.querySelector('.kpi').dataset.old = 'yes';
      return b.scrollTop;
    });
    assert.ok(scrolled > 0);
    await page.waitForFunction(() => !document.querySelector('#tab-body .kpi[data-old]'));
    assert.equal(await page.$eval('#tab-body', (b) => b.scrollTop), scrolled);
    await page.waitForTimeout(100);
    await shot('overview');
  });

  test('the events tab lists the newest events and filters them by severity', async () => {
    await host.post('advance', { minutes: 72 * 60 });
    const { events } = await host.post('status', { eventsFrom: 0, seriesFrom: 0 });
    const severe = events.filter((e) => e.severity >= 3).length;
    assert.ok(new Set(events.map((e) => e.severity)).size === 3, 'events of all three severities');
    await page.waitForFunction((n) => document.querySelector('#tabs [data-tab="events"] .badge')?.textContent === String(n), severe);

    await openTab('events');
    assert.equal(await page.$eval('#tab-body', (b) => b.scrollTop), 0, 'another tab opens at its top');
    const pills = await page.$$eval('#tab-body .event-summary .pill', (ps) => ps.map((p) => p.textContent));
    const total = pills.reduce((sum, p) => sum + Number(p.split(' ').pop()), 0);
    assert.equal(total, events.length);
    for (const severity of [3, 2, 1]) {
      await page.click(`#tab-body [data-severity="${severity}"]`);
      await page.waitForSelector(`#tab-body [data-severity="${severity}"].selected`);
      const listed = await page.$$eval('#tab-body .event', (es) => es.map((e) => [
        e.className, e.querySelector('.event-time').textContent, e.querySelector('.event-label').textContent,
        e.querySelector('.event-text').textContent,
      ]));
      const want = events.filter((e) => e.severity >= severity).reverse()
        .map((e) => [`event sev${e.severity}`, fmtElapsed(e.t), e.label, e.text]);
      assert.deepEqual(listed, want, `severity ${severity}`);
      // The summary counts every event whatever the filter.
      assert.deepEqual(await page.$$eval('#tab-body .event-summary .pill', (ps) => ps.map((p) => p.textContent)), pills);
    }
    await shot('events');
  });

  test('the information flow shows each message\'s route and sets the focus', async () => {
    await openTab('flow');
    const { messages } = await host.post('status', { eventsFrom: 0, seriesFrom: 0 });
    assert.ok(messages.length > 0);
    await page.waitForSelector('#tab-body .msg');
    const first = await page.$eval('#tab-body .msg', (m) => Number(m.dataset.id));
    const message = messages.find((m) => m.id === first);
    const hops = await page.$$eval('#tab-body .msg:first-child .hop', (hs) => hs.map((h) => [h.textContent, h.classList.contains('done')]));
    assert.deepEqual(hops, routeHops(message).map((h) => [h.text, h.done]));

    // A slow press still chooses the message: the polls' renders wait for its release.
    const focused = page.waitForRequest((r) => r.url().endsWith('/ipc/set_focus'));
    const card = await page.$eval('#tab-body .msg:first-child', (m) => {
      const box = m.getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    });
    await page.mouse.move(card.x, card.y);
    await page.mouse.down();
    await page.waitForTimeout(1000);
    await page.mouse.up();
    assert.deepEqual((await focused).postDataJSON(), { focus: { type: 'message', value: first } });
    await page.waitForSelector(`#tab-body .msg.selected[data-id="${first}"]`);
    await legendTitleShows(message.text);
    assert.deepEqual(await page.$$eval('#map-modes .chip.selected', (cs) => cs.map((c) => c.dataset.mode)), ['focus']);
    await shot('flow');

    const kindFocus = page.waitForRequest((r) => r.url().endsWith('/ipc/set_focus'));
    await page.click('#tab-body [data-kind="road_cut"]');
    assert.deepEqual((await kindFocus).postDataJSON(), { focus: { type: 'kind', value: 'road_cut' } });
    await page.waitForSelector('#tab-body [data-kind="road_cut"].selected');
    await legendTitleShows('道路寸断');
  });

  test('the about tab shows the scenario\'s notes and sources as text', async () => {
    await openTab('about');
    assert.equal(world.id, 'shelter');
    assert.equal(await page.$eval('#tab-body .about-title', (t) => t.textContent), world.name);
    assert.deepEqual(await page.$$eval('#tab-body .notes li', (ls) => ls.map((l) => l.textContent)), world.notes);
    assert.deepEqual(await page.$$eval('#tab-body .sources li', (ls) => ls.map((l) => [l.firstChild.textContent, l.querySelector('.url').textContent])),
      world.sources.map((s) => [s.label, s.url]));
    assert.ok(world.notes.length > 0 && world.sources.length > 0);
    await shot('about');
  });
});

describe('focus across worlds', () => {
  // What the information view highlights in the next world: a message is one of the old world's
  // and is dropped, a kind is in every world and stays. Ends on "shelter".
  const cases = [
    { chosen: 'message', then: 'choosing "kawauchi"', press: '#scenario-chips [data-id="kawauchi"]' },
    { chosen: 'message', then: '"↺"', press: '#reset' },
    { chosen: 'kind', then: 'choosing "shelter"', press: '#scenario-chips [data-id="shelter"]' },
    { chosen: 'kind', then: 'the apply button', press: '#apply' },
  ];
  const kind = { type: 'kind', value: 'road_cut' };

  const focusReply = () => page.waitForResponse((r) => r.url().endsWith('/ipc/set_focus'));

  async function choose(chosen) {
    await openTab('flow');
    const replied = focusReply();
    if (chosen === 'kind') {
      await page.click(`#tab-body [data-kind="${kind.value}"]`);
      await replied;
      await legendTitleShows('道路寸断');
      return kind;
    }
    // The world's first hour brings messages to choose from.
    const before = await page.$eval('#clock-elapsed', (c) => c.textContent);
    await page.click('#step');
    await page.waitForFunction((was) => document.getElementById('clock-elapsed').textContent !== was, before);
    await page.waitForSelector('#tab-body .msg');
    const id = await page.$eval('#tab-body .msg', (m) => Number(m.dataset.id));
    const { messages } = await host.post('status', { eventsFrom: 0, seriesFrom: 0 });
    await page.click(`#tab-body .msg[data-id="${id}"]`);
    await replied;
    await legendTitleShows(messages.find((m) => m.id === id).text);
    return { type: 'message', value: id };
  }

  test('a chosen message is dropped by choosing a scenario or starting over; a chosen kind stays', async () => {
    for (const { chosen, then, press } of cases) {
      const what = `a ${chosen}, then ${then}`;
      const focus = await choose(chosen);
      const want = chosen === 'kind' ? focus : null;
      // The legend drawn for the old world, to see it redrawn for the new one.
      await page.$$eval('#legend > *', (rows) => rows.forEach((r) => { r.dataset.old = 'yes'; }));
      const replied = focusReply();
      const { info } = await restartWith(() => page.click(press));
      assert.deepEqual((await replied).request().postDataJSON(), { focus: want }, what);

      await page.waitForFunction(() => !document.querySelector('#legend > [data-old]'));
      const titles = await page.$$eval('#legend .legend-title', (ts) => ts.map((t) => t.textContent));
      assert.deepEqual(titles, want ? [info.msg_kinds.find((k) => k.id === want.value).label] : [], what);
      assert.deepEqual(await page.$$eval('#map-modes .chip.selected', (cs) => cs.map((c) => c.dataset.mode)), ['focus'], what);
      const selected = await page.$$eval('#tab-body .selected', (es) => es.map((e) => e.dataset.kind ?? `message ${e.dataset.id}`));
      assert.deepEqual(selected, want ? [want.value] : [], what);
    }
  });
});

describe('comparison tab', () => {
  test('a small "kawauchi" sweep runs to the end, fills the table and draws the chart', async () => {
    await restartWith(() => page.click('#scenario-chips [data-id="kawauchi"]'));
    await openTab('sweep');
    // The target of another scenario gives way to the students here; levels 0 and 90 %.
    assert.deepEqual(await page.$$eval('#tab-body [data-target]', (cs) => cs.map((c) => [c.dataset.target, c.classList.contains('selected')])),
      [['students', false], ['residents', false], ['all', true]]);
    for (const level of ['0.3', '0.6']) await page.click(`#tab-body [data-level="${level}"]`);
    await page.fill('#sweep-seeds', '25');
    await page.press('#sweep-seeds', 'Tab');
    assert.equal(await page.$eval('#sweep-seeds', (e) => e.value), '20');
    await page.fill('#sweep-seeds', '2');
    await page.press('#sweep-seeds', 'Tab');
    // No hour limit: the runs go to the scenario's end.
    assert.equal(await page.$eval('#sweep-hours', (e) => [e.value, e.placeholder].join('|')), `|${defaultsDuration('kawauchi')}`);

    // Record every width the progress bar takes.
    await page.evaluate(() => {
      window.sweepWidths = [];
      new MutationObserver(() => {
        const fill = document.querySelector('#sweep-progress .progress-fill');
        if (fill && fill.style.width) window.sweepWidths.push(fill.style.width);
      }).observe(document.getElementById('tab-body'), { attributes: true, subtree: true, attributeFilter: ['style'] });
    });
    const replied = page.waitForResponse((r) => r.url().endsWith('/ipc/sweep'), { timeout: 120000 });
    await page.click('#sweep-run');
    assert.deepEqual(await page.$eval('#sweep-run', (b) => [b.textContent, b.disabled]), ['計算中…', true]);
    const reply = await replied;
    assert.ok(reply.ok(), await reply.text());
    const sent = reply.request().postDataJSON();
    assert.deepEqual(sent.request, { adoptions: [0, 0.9], seeds: 2, target: 'all', hours: null });
    assert.deepEqual(sent.params, defaultsOf('kawauchi'));
    const points = await reply.json();
    await page.waitForSelector('#tab-body .sweep-table');
    assert.equal(await page.$eval('#sweep-run', (b) => b.textContent), '比較を実行');
    const widths = await page.evaluate(() => window.sweepWidths);
    assert.ok(widths.includes('25%') || widths.includes('50%') || widths.includes('75%'), `steps: ${widths}`);
    assert.equal(await page.$eval('#sweep-progress .progress-fill', (f) => f.style.width), '100%');

    // The table: a column per level, a row per metric that has a mean, coloured against 0 %.
    const head = await page.$$eval('.sweep-table thead th', (ths) => ths.map((t) => t.textContent));
    assert.deepEqual(head, ['指標', ...points.map((p) => fmtPercent(p.adoption))]);
    const rows = await page.$$eval('.sweep-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => [c.textContent, c.className, c.title])));
    const metrics = shownMetrics(points);
    assert.deepEqual(rows.map((r) => r[0][0]), metrics.map((m) => m.label));
    for (const [r, m] of metrics.entries()) {
      points.forEach((p, i) => {
        const [textShown, cls] = rows[r][i + 1];
        assert.equal(textShown, fmtMetric(m.unit, p.mean[m.key]), m.key);
        const tone = i > 0 ? cellTone(m, p.mean[m.key], points[0].mean[m.key]) : '';
        assert.equal(cls, tone ? `num ${tone}` : 'num', m.key);
      });
    }

    // The charted metric at first (the trapped-to-headquarters median when a run reached it, else
    // the first row), then the one of the chosen row, its mean in the primary colour.
    const title = () => page.$eval('#tab-body .sweep-results .chart-title', (t) => t.textContent);
    const first = chartedMetric('trapped_to_hq_median_h', points);
    assert.equal(first.key, metrics.some((m) => m.key === 'trapped_to_hq_median_h') ? 'trapped_to_hq_median_h' : metrics[0].key);
    assert.equal(await title(), `${first.label}（行を選ぶと切り替え）`);
    const next = metrics.find((m) => m.key === 'anpi_24h');
    await page.click(`.sweep-table tr[data-metric="${next.key}"]`);
    await page.waitForSelector(`.sweep-table tr.selected[data-metric="${next.key}"]`);
    assert.equal(await title(), `${next.label}（行を選ぶと切り替え）`);
    let mean = 0;
    for (let tries = 0; tries < 50 && mean < 5; tries++) {
      await page.waitForTimeout(50);
      mean = (await chartPixels(0, ['#FFB900']))['#FFB900'];
    }
    assert.ok(mean >= 5, `mean line drawn (${mean} pixels)`);
    await shot('sweep');
  });

  // Before the failure below, whose rejected call the browser logs.
  test('made no request outside its own origin but map tiles, and logged no error', () => {
    assert.deepEqual(session.foreignRequests, []);
    assert.deepEqual(session.errors, []);
  });

  test('a sweep that fails shows its error text and keeps the results', async () => {
    const rejection = 'task 7 panicked with message "<b>run failed</b>"';
    await page.route(`${host.origin}/ipc/sweep`, (route) => route.fulfill({
      status: 400, contentType: 'text/plain; charset=utf-8', body: rejection,
    }));
    const rowsBefore = await page.$$eval('.sweep-table tbody tr', (trs) => trs.length);
    await page.click('#sweep-run');
    await page.waitForSelector('#tab-body .sweep-error');
    assert.equal(await page.$eval('#tab-body .sweep-error', (e) => e.textContent), rejection);
    assert.equal(await page.$eval('#sweep-run', (b) => b.textContent), '比較を実行');
    assert.equal(await page.$$eval('.sweep-table tbody tr', (trs) => trs.length), rowsBefore);

    // With no level chosen the button sends nothing.
    const sent = [];
    page.on('request', (r) => { if (r.url().endsWith('/ipc/sweep')) sent.push(r); });
    for (const level of await page.$$eval('#tab-body [data-level].selected', (cs) => cs.map((c) => c.dataset.level))) {
      await page.click(`#tab-body [data-level="${level}"]`);
    }
    await page.click('#sweep-run');
    await page.waitForTimeout(200);
    assert.equal(sent.length, 0);
    await page.unroute(`${host.origin}/ipc/sweep`);
  });

  // How the results table reads in the tab: the panel's sideways overflow; the cells not whole in
  // sight ("row:column") when their column is brought into view where the table scrolls sideways;
  // and the most lines a metric's name takes.
  const tableReading = () => page.evaluate(() => {
    const body = document.getElementById('tab-body');
    const table = body.querySelector('.sweep-table');
    const padding = getComputedStyle(body);
    const bodyBox = body.getBoundingClientRect();
    const inside = {
      left: bodyBox.left + body.clientLeft + parseFloat(padding.paddingLeft),
      right: bodyBox.left + body.clientLeft + body.clientWidth - parseFloat(padding.paddingRight),
    };
    const frame = table.parentElement;
    if (frame !== body && ['auto', 'scroll'].includes(getComputedStyle(frame).overflowX)) {
      const box = frame.getBoundingClientRect();
      inside.left = Math.max(inside.left, box.left + frame.clientLeft);
      inside.right = Math.min(inside.right, box.left + frame.clientLeft + frame.clientWidth);
    }
    const rows = [...table.rows];
    const hidden = [];
    for (let j = 0; j < rows[0].cells.length; j++) {
      const head = rows[0].cells[j].getBoundingClientRect();
      frame.scrollLeft += head.right - inside.right;
      rows.forEach((row, r) => {
        const cell = row.cells[j];
        const box = cell.getBoundingClientRect();
        const left = j === 0 ? inside.left : Math.max(inside.left, row.cells[0].getBoundingClientRect().right);
        if (box.left < left - 0.5 || box.right > inside.right + 0.5 || cell.scrollWidth > cell.clientWidth) hidden.push(`${r}:${j}`);
      });
    }
    const lines = rows.map((row) => {
      const range = document.createRange();
      range.selectNodeContents(row.cells[0]);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    return { sideways: body.scrollWidth - body.clientWidth, hidden, columns: rows[0].cells.length, lines: Math.max(...lines) };
  });

  test('with all eight levels every column of the table can be read, in the largest and the smallest window', async () => {
    await restartWith(() => page.click('#scenario-chips [data-id="shelter"]'));
    await openTab('sweep');
    for (const level of await page.$$eval('#tab-body [data-level]:not(.selected)', (cs) => cs.map((c) => c.dataset.level))) {
      await page.click(`#tab-body [data-level="${level}"]`);
    }
    assert.equal(await page.$$eval('#tab-body [data-level]:not(.selected)', (cs) => cs.length), 0);
    await page.fill('#sweep-seeds', '1');
    await page.press('#sweep-seeds', 'Tab');
    assert.equal(await page.$eval('#sweep-hours', (e) => e.value), '', 'to the scenario\'s end');
    const replied = page.waitForResponse((r) => r.url().endsWith('/ipc/sweep'), { timeout: 120000 });
    await page.click('#sweep-run');
    assert.equal((await replied).status(), 200);
    await page.waitForSelector('#tab-body .sweep-table');
    try {
      for (const [width, height] of [[1480, 920], [1100, 700]]) {
        await page.setViewportSize({ width, height });
        const reading = await tableReading();
        assert.equal(reading.columns, 9);
        assert.deepEqual({ sideways: reading.sideways, hidden: reading.hidden }, { sideways: 0, hidden: [] }, `${width}×${height}`);
        assert.ok(reading.lines <= 3, `${width}×${height}: a metric's name takes ${reading.lines} lines`);
        await page.$eval('#tab-body .sweep-table', (t) => t.scrollIntoView());
        await shot(`sweep-all-levels-${width}`);
      }
      // Choosing a row to chart draws the tab again; the table stays scrolled where it was.
      const scrolled = await page.$eval('.sweep-table-frame', (f) => {
        f.scrollLeft = f.scrollWidth;
        return f.scrollLeft;
      });
      assert.ok(scrolled > 0);
      await page.waitForFunction((left) => document.querySelector('.sweep-table-frame').scrollLeft === left, scrolled);
      const row = await page.$eval('.sweep-table tbody tr:not(.selected)', (r) => r.dataset.metric);
      await page.click(`.sweep-table tr[data-metric="${row}"] td:first-child`);
      await page.waitForSelector(`.sweep-table tr.selected[data-metric="${row}"]`);
      assert.equal(await page.$eval('.sweep-table-frame', (f) => f.scrollLeft), scrolled);
    } finally {
      await page.setViewportSize({ width: 1480, height: 920 });
    }
  });

});
