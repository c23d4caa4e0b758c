'use strict';
// Land and sea of the Noto peninsula from the full-resolution GSHHG shoreline (Debian's
// gmt-gshhg-full, read through GMT): point-in-land tests, distance to the coast, and the terrain
// model.

const { hash32 } = require('./rng');

const R_EARTH = 6371008.8;
const LAT0 = 37.2;
const LON0 = 137.0;
const KX = (Math.PI / 180) * R_EARTH * Math.cos((LAT0 * Math.PI) / 180);
const KY = (Math.PI / 180) * R_EARTH;

function toXY(lat, lon) {
  return [(lon - LON0) * KX, (lat - LAT0) * KY];
}
function toLatLon(x, y) {
  return [LAT0 + y / KY, LON0 + x / KX];
}

// Great-circle distance in metres.
function haversine(lat1, lon1, lat2, lon2) {
  const r = Math.PI / 180;
  const dlat = (lat2 - lat1) * r;
  const dlon = (lon2 - lon1) * r;
  const s =
    Math.sin(dlat / 2) ** 2 + Math.cos(lat1 * r) * Math.cos(lat2 * r) * Math.sin(dlon / 2) ** 2;
  return 2 * R_EARTH * Math.asin(Math.min(1, Math.sqrt(s)));
}

// Length along a list of [lat, lon] points.
function pathLength(pts) {
  let s = 0;
  for (let i = 1; i < pts.length; i++) s += haversine(pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1]);
  return s;
}

// The region read from GSHHG: wide enough that every shoreline north of the points we ask about
// is whole (the cuts at its edges lie south, west and east of the peninsula).
const REGION = { s: 36.6, n: 37.8, w: 136.3, e: 137.7 };

// Shoreline pieces (level 1: land against sea) of the full-resolution GSHHG in REGION, as lists
// of [lon, lat], read through GMT. Lakes are left out: a pond inland is no coast.
function readShoreline() {
  const { execFileSync } = require('child_process');
  const r = `${REGION.w}/${REGION.e}/${REGION.s}/${REGION.n}`;
  let text;
  try {
    text = execFileSync('gmt', ['coast', `-R${r}`, '-Df', '-A0/1/1', '-W1', '-M'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  } catch (e) {
    throw new Error(`cannot read the GSHHG coastline through GMT (apt-get install gmt gmt-gshhg-full): ${e.message}`);
  }
  const pieces = [];
  let cur = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('>')) {
      cur = [];
      pieces.push(cur);
    } else if (line.trim() && cur) {
      const [lon, lat] = line.trim().split(/\s+/).map(Number);
      cur.push([lon, lat]);
    }
  }
  return joinPieces(pieces.filter((p) => p.length >= 2));
}

// GSHHG comes in bins: the pieces of one shoreline meet end to end at the bins' edges. Joined,
// they give whole rings (an island's included), open only where the region cuts the mainland.
function joinPieces(pieces) {
  const key = ([lon, lat]) => `${lon},${lat}`;
  const open = pieces.map((p) => p.slice());
  const out = [];
  while (open.length) {
    let cur = open.shift();
    for (let grown = true; grown && key(cur[0]) !== key(cur[cur.length - 1]); ) {
      grown = false;
      const end = key(cur[cur.length - 1]);
      const j = open.findIndex((p) => key(p[0]) === end);
      if (j >= 0) {
        cur = cur.concat(open[j].slice(1));
        open.splice(j, 1);
        grown = true;
        continue;
      }
      const start = key(cur[0]);
      const k = open.findIndex((p) => key(p[p.length - 1]) === start);
      if (k >= 0) {
        cur = open[k].concat(cur.slice(1));
        open.splice(k, 1);
        grown = true;
      }
    }
    out.push(cur);
  }
  return out;
}

// Land and sea from shoreline pieces. A point is on land when a ray from it due north crosses
// the shoreline an odd number of times; the pieces need not be joined into rings for that, only
// whole north of the point.
class Land {
  constructor(pieces = readShoreline()) {
    this.pieces = pieces;
    this.polys = [];
    this.segs = [];
    for (const piece of pieces) {
      const pts = piece.map(([lon, lat]) => toXY(lat, lon));
      this.polys.push([{ pts }]);
      for (let i = 0; i + 1 < pts.length; i++) this.segs.push([pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1]]);
    }
    this.buildSegGrid();
    this.buildColumns();
  }

  // Edges bucketed by columns of easting, for the northward ray.
  buildColumns() {
    this.colW = 200;
    this.cols = new Map();
    this.segs.forEach((s, i) => {
      const c1 = Math.floor(Math.min(s[0], s[2]) / this.colW), c2 = Math.floor(Math.max(s[0], s[2]) / this.colW);
      for (let c = c1; c <= c2; c++) {
        if (!this.cols.has(c)) this.cols.set(c, []);
        this.cols.get(c).push(i);
      }
    });
  }

  isLandXY(x, y) {
    const list = this.cols.get(Math.floor(x / this.colW));
    if (!list) return false;
    let inside = false;
    for (const i of list) {
      const [x1, y1, x2, y2] = this.segs[i];
      if (x1 > x !== x2 > x) {
        const yc = y1 + ((x - x1) * (y2 - y1)) / (x2 - x1);
        if (yc > y) inside = !inside;
      }
    }
    return inside;
  }

  isLand(lat, lon) {
    const [x, y] = toXY(lat, lon);
    return this.isLandXY(x, y);
  }

  buildSegGrid() {
    this.cell = 500;
    this.grid = new Map();
    this.segs.forEach((s, i) => {
      const [x1, y1, x2, y2] = s;
      const cx1 = Math.floor(Math.min(x1, x2) / this.cell), cx2 = Math.floor(Math.max(x1, x2) / this.cell);
      const cy1 = Math.floor(Math.min(y1, y2) / this.cell), cy2 = Math.floor(Math.max(y1, y2) / this.cell);
      for (let cx = cx1; cx <= cx2; cx++)
        for (let cy = cy1; cy <= cy2; cy++) {
          const k = cx * 100000 + cy;
          if (!this.grid.has(k)) this.grid.set(k, []);
          this.grid.get(k).push(i);
        }
    });
  }

  // Distance in metres from a point to the nearest coastline.
  coastXY(x, y) {
    const cx = Math.floor(x / this.cell), cy = Math.floor(y / this.cell);
    let best = Infinity;
    for (let r = 0; r < 80; r++) {
      for (let dx = -r; dx <= r; dx++)
        for (let dy = -r; dy <= r; dy++) {
          if (Math.max(Math.abs(dx), Math.abs(dy)) !== r) continue;
          const list = this.grid.get((cx + dx) * 100000 + (cy + dy));
          if (!list) continue;
          for (const i of list) {
            const d = segDist(x, y, this.segs[i]);
            if (d < best) best = d;
          }
        }
      if (best <= r * this.cell) break;
    }
    return best;
  }

  coast(lat, lon) {
    const [x, y] = toXY(lat, lon);
    return this.coastXY(x, y);
  }

  // The closed shoreline piece (an island's ring, as [lat, lon]) around a point, or null.
  ringAround(lat, lon) {
    for (const piece of this.pieces) {
      const [f, l] = [piece[0], piece[piece.length - 1]];
      if (f[0] !== l[0] || f[1] !== l[1]) continue;
      const ring = piece.map(([lo, la]) => [la, lo]);
      let inside = false;
      for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
        const [ya, xa] = ring[i];
        const [yb, xb] = ring[j];
        if (ya > lat !== yb > lat && lon < xa + ((lat - ya) * (xb - xa)) / (yb - ya)) inside = !inside;
      }
      if (inside && ring.length > 100) return ring;
    }
    return null;
  }

  // A segment between two points lies on land when points every `step` metres along it do.
  segmentOnLand(lat1, lon1, lat2, lon2, step = 25) {
    const [x1, y1] = toXY(lat1, lon1);
    const [x2, y2] = toXY(lat2, lon2);
    const n = Math.max(1, Math.ceil(Math.hypot(x2 - x1, y2 - y1) / step));
    for (let i = 0; i <= n; i++) {
      const t = i / n;
      if (!this.isLandXY(x1 + (x2 - x1) * t, y1 + (y2 - y1) * t)) return false;
    }
    return true;
  }

  polylineOnLand(pts, step = 25) {
    for (let i = 1; i < pts.length; i++)
      if (!this.segmentOnLand(pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1], step)) return false;
    return true;
  }
}

function segDist(px, py, s) {
  const [x1, y1, x2, y2] = s;
  const dx = x2 - x1, dy = y2 - y1;
  const l2 = dx * dx + dy * dy;
  let t = l2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / l2 : 0;
  t = Math.max(0, Math.min(1, t));
  return Math.hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

// Smooth value noise in [0, 1] over the plane, from a seed.
function makeNoise(seed) {
  const h = (ix, iy, o) => hash32(`${seed}:${o}:${ix}:${iy}`) / 4294967296;
  const smooth = (t) => t * t * (3 - 2 * t);
  const layer = (x, y, scale, o) => {
    const fx = x / scale, fy = y / scale;
    const ix = Math.floor(fx), iy = Math.floor(fy);
    const tx = smooth(fx - ix), ty = smooth(fy - iy);
    const a = h(ix, iy, o), b = h(ix + 1, iy, o), c = h(ix, iy + 1, o), d = h(ix + 1, iy + 1, o);
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
  };
  return (x, y) => {
    const v = 0.55 * layer(x, y, 4200, 0) + 0.3 * layer(x, y, 1500, 1) + 0.15 * layer(x, y, 500, 2);
    return Math.min(1, Math.max(0, (v - 0.15) / 0.7));
  };
}

// Ground height in metres. The coastal plains and valley floors are flat and low for a width
// that changes along the coast (this is where the towns are, and where the tsunami came in);
// beyond them the hills rise towards the ridges of the peninsula (about 400 m), slowly where a
// valley runs inland and fast on the ridges.
const PLAIN_TOP = 6;
function plainWidth(noise, x, y) {
  return 150 + 1300 * noise(x + 91000, y - 37000);
}
function terrainXY(noise, x, y, coastM) {
  const ridge = noise(x, y);
  const w = plainWidth(noise, x, y);
  if (coastM <= w) return 0.3 + (PLAIN_TOP - 0.3) * (coastM / w) * (0.35 + 0.65 * ridge);
  const rise = 1 - Math.exp(-(coastM - w) / 2600);
  return PLAIN_TOP + (400 - PLAIN_TOP) * rise * (0.12 + 0.88 * ridge * ridge);
}
function terrainAt(noise, lat, lon, coastM) {
  const [x, y] = toXY(lat, lon);
  return terrainXY(noise, x, y, coastM);
}

// The highest ground plausible at a distance from the coast.
function elevEnvelope(coastM) {
  return PLAIN_TOP + 400 * (1 - Math.exp(-coastM / 2600));
}

module.exports = {
  Land,
  REGION,
  readShoreline,
  toXY,
  toLatLon,
  haversine,
  pathLength,
  makeNoise,
  elevEnvelope,
  terrainAt,
  terrainXY,
  PLAIN_TOP,
  KX,
  KY,
};
