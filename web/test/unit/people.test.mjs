import assert from 'node:assert/strict';
import { test } from 'node:test';
import { batchOrder, frameFlags as F } from '../../src/palette.js';
import { PersonCanvas } from '../../src/people.js';

// A map with a web Mercator view, answering what the canvas asks of Leaflet the way Leaflet does:
// its container points of positions are rounded to whole pixels.
function mercatorMap(center, zoom, width, height) {
  const scale = 256 * 2 ** zoom;
  const project = (lat, lon) => [
    (scale * (lon + 180)) / 360,
    scale * (0.5 - Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360)) / (2 * Math.PI)),
  ];
  const [cx, cy] = project(...center);
  const origin = point(Math.round(cx - width / 2), Math.round(cy - height / 2));
  const panePos = point(3, -2); // the map pane after some panning
  return {
    getZoom: () => zoom,
    project: ([lat, lon]) => point(...project(lat, lon)),
    getPixelOrigin: () => origin,
    layerPointToContainerPoint: (p) => point(p.x + panePos.x, p.y + panePos.y),
    latLngToContainerPoint([lat, lon]) {
      const [x, y] = project(lat, lon);
      return point(Math.round(x) - origin.x + panePos.x, Math.round(y) - origin.y + panePos.y);
    },
    containerPointToLatLng([x, y]) {
      const my = Math.PI - (2 * Math.PI * (y - panePos.y + origin.y)) / scale;
      return { lat: (360 / Math.PI) * Math.atan(Math.exp(my)) - 90, lng: ((x - panePos.x + origin.x) / scale) * 360 - 180 };
    },
    // Where a position truly is on screen, before any rounding.
    exactPoint(lat, lon) {
      const [x, y] = project(lat, lon);
      return point(x - origin.x + panePos.x, y - origin.y + panePos.y);
    },
  };
}

function point(x, y) {
  return { x, y, subtract: (q) => point(x - q.x, y - q.y) };
}

const projection = { lat0: 37.25, lon0: 136.98, kx: 88580.5, ky: 110574 };
const painter = () => new PersonCanvas({ getContext: () => ({}) });

function frameOf(persons) {
  const xy = new Float32Array(2 * persons.length);
  const flags = new Uint32Array(persons.length);
  persons.forEach(([x, y, f], i) => {
    xy[2 * i] = x;
    xy[2 * i + 1] = y;
    flags[i] = f;
  });
  return { t: 0, n: persons.length, xy, flags };
}

// The points of one batch, as [x, y] pairs.
const batchPoints = (canvas, key) => {
  const b = batchOrder.indexOf(key);
  return Array.from({ length: canvas.batchCount[b] }, (_, k) => [canvas.batchXY[b][2 * k], canvas.batchXY[b][2 * k + 1]]);
};

test('each person lands where the map shows its position, at every zoom', () => {
  for (const zoom of [9, 10, 13, 16, 19.5]) {
    const map = mercatorMap([37.27, 136.98], zoom, 780, 860);
    const canvas = painter();
    // Persons spread over the view; those drawn must sit at the map's own point for them.
    const span = 600 * 2 ** (13 - zoom) * 30;
    const persons = [];
    for (let i = 0; i < 400; i++) {
      persons.push([((i * 7919) % 1000) / 1000 * span - span / 2 + 0, ((i * 104729) % 1000) / 1000 * span - span / 2 + 2212, F.phone]);
    }
    canvas.collect(frameOf(persons), projection, map, 'comm', 780, 860);
    const drawn = batchPoints(canvas, 'text2');
    assert.ok(drawn.length > 50, `zoom ${zoom}: ${drawn.length} drawn`);
    let k = 0;
    for (const [x, y] of persons) {
      const want = map.exactPoint(projection.lat0 + y / projection.ky, projection.lon0 + x / projection.kx);
      if (want.x < -10 || want.x > 790 || want.y < -10 || want.y > 870) continue;
      const [gx, gy] = drawn[k++];
      assert.ok(Math.abs(gx - want.x) < 1e-3 && Math.abs(gy - want.y) < 1e-3, `zoom ${zoom}: (${gx}, ${gy}) vs (${want.x}, ${want.y})`);
    }
    assert.equal(k, drawn.length, `zoom ${zoom}: the drawn ones are exactly those within 10 pixels of the view`);
  }
});

test('persons are sorted into colour batches and movers, in frame order, without those who left', () => {
  const map = mercatorMap([37.25, 136.98], 15, 400, 300);
  const canvas = painter();
  const at = (dx) => [dx, 0];
  const frame = frameOf([
    [...at(0), F.phone | F.app | F.meshed],
    [...at(5), F.trapped],
    [...at(10), 3 << 8],
    [...at(15), F.phone | F.app | F.meshed],
    [...at(20), F.offmap | F.phone],
    [...at(25), (5 << 8) | F.trapped],
    [...at(30), F.dead],
    [...at(1e6), F.phone], // far outside the view
  ]);
  canvas.collect(frame, projection, map, 'comm', 400, 300);
  const g = map.exactPoint(projection.lat0, projection.lon0);
  const perMetre = map.exactPoint(projection.lat0, projection.lon0 + 1 / projection.kx).x - g.x;
  const metres = (x) => Math.round((x - g.x) / perMetre) || 0; // (no -0)
  const xsOf = (key) => batchPoints(canvas, key).map(([x]) => metres(x));
  assert.deepEqual(xsOf('primary'), [0, 15]);
  assert.deepEqual(xsOf('danger'), [5]);
  assert.deepEqual(xsOf('dead'), [30]);
  assert.deepEqual(xsOf('text2'), []);
  const movers = Array.from({ length: canvas.moverCount }, (_, m) => [
    metres(canvas.moverXY[2 * m]), canvas.moverKinds[m],
  ]);
  assert.deepEqual(movers, [[10, 3], [25, 5]]);

  // A second, smaller frame reuses the batches without leftovers of the first.
  canvas.collect(frameOf([[...at(0), F.dead]]), projection, map, 'comm', 400, 300);
  assert.deepEqual(xsOf('primary'), []);
  assert.deepEqual(xsOf('dead'), [0]);
  assert.equal(canvas.moverCount, 0);
});

test('batches grow past their first size', () => {
  const map = mercatorMap([37.25, 136.98], 12, 800, 800);
  const canvas = painter();
  const persons = Array.from({ length: 5000 }, (_, i) => [(i % 100) * 10, Math.floor(i / 100) * 10, F.phone | F.online]);
  canvas.collect(frameOf(persons), projection, map, 'comm', 800, 800);
  assert.equal(batchPoints(canvas, 'info').length, 5000);
});
