// The map of the scenario area: background tiles, roads with their cuts, sites with their live
// state, base stations and temporary stations with coverage, and the person canvas above them.

import L from 'leaflet';
import { PersonCanvas } from './people.js';
import { palette, personColor } from './palette.js';
import {
  roadColor, roadStyle, roadTip, siteStyle, siteTip, towerStyle, towerTip,
} from './sites.js';

// The national mapping agency's pale map.
const TILE_URL = 'https://cyberjapandata.gsi.go.jp/xyz/pale/{z}/{x}/{y}.png';
const TILE_LIST_URL = 'https://maps.gsi.go.jp/development/ichiran.html';

const tipOptions = { className: 'tip', direction: 'right', offset: [10, 0], pane: 'tips' };

export class MapView {
  constructor(container, canvas) {
    this.info = null;
    this.frame = null;
    this.mode = 'comm';
    this.onSiteClick = () => {};
    this.lastStatus = null;
    this.canvas = canvas;
    this.siteMarkers = [];
    this.roadLines = [];
    this.towerMarkers = [];
    this.coverCircles = [];
    this.roadStates = []; // last [cut, known] drawn per road, as 0 to 3
    this.towerStates = []; // last up flag drawn per tower
    this.people = new PersonCanvas(canvas);

    this.map = L.map(container, {
      zoomControl: false,
      attributionControl: true,
      preferCanvas: true,
      zoomSnap: 0.25,
      // The container's own size changes are watched below; a second watcher on the window
      // would race it and leave the vector layers' canvas offset from the map.
      trackResize: false,
    });
    L.control.zoom({ position: 'bottomright' }).addTo(this.map);
    L.tileLayer(TILE_URL, {
      attribution: `<a href="${TILE_LIST_URL}" target="_blank" rel="noopener">地理院タイル</a>`,
      maxNativeZoom: 18,
      maxZoom: 21,
    }).addTo(this.map);

    // Every vector layer draws on the map's one canvas, in the order it was added (load and update
    // keep the order bottom to top): a canvas per pane would take the pointer from the panes below,
    // and roads and temporary stations would never show their tooltips.
    this.coverLayer = L.layerGroup().addTo(this.map);
    this.roadLayer = L.layerGroup().addTo(this.map);
    this.siteLayer = L.layerGroup().addTo(this.map);
    this.towerLayer = L.layerGroup(); // shown only on demand (showTowers)

    // Tooltips sit above the person canvas, which lies above everything inside the map's own
    // pane: their pane is the container's child and follows the map pane's offset instead.
    const tips = this.map.createPane('tips', container);
    tips.style.zIndex = 460;
    this.map.on('move zoom viewreset', () => {
      L.DomUtil.setPosition(tips, this.map.layerPointToContainerPoint([0, 0]));
    });

    const redraw = () => this.draw();
    this.map.on('move zoom resize viewreset', redraw);
    this.map.on('zoomanim', (e) => this.followZoomAnimation(e.center, e.zoom));
    new ResizeObserver(() => {
      this.map.invalidateSize();
      this.draw();
    }).observe(container);
  }

  load(info) {
    this.info = info;
    this.frame = null;
    this.lastStatus = null;
    const { view } = info;
    this.map.setMaxZoom(Math.max(view.max_zoom, 18) + 1);
    this.map.setView(view.center, view.zoom);
    for (const layer of [this.siteLayer, this.roadLayer, this.towerLayer, this.coverLayer]) {
      layer.clearLayers();
    }
    const towersShown = this.map.hasLayer(this.towerLayer);
    this.towerLayer.remove();

    this.roadLines = info.roads.map((road) => {
      const points = road.geom.length >= 2 ? road.geom : [road.a, road.b];
      const line = L.polyline(points, {
        color: roadColor, weight: 2.5, opacity: 0.9,
      });
      line.bindTooltip(roadTip(road), { ...tipOptions, sticky: true });
      this.roadLayer.addLayer(line);
      return line;
    });
    this.roadStates = info.roads.map(() => -1);

    this.coverCircles = [];
    this.towerMarkers = info.towers.map((tower) => {
      const temporary = tower.temporary;
      const marker = L.circleMarker([tower.lat, tower.lon], {
        radius: temporary ? 6 : 2.5,
        color: palette.info,
        weight: temporary ? 2 : 0,
        fillColor: palette.info,
        fillOpacity: 0.6,
        interactive: temporary,
      });
      if (temporary) {
        marker.bindTooltip(towerTip(tower), tipOptions);
        this.coverLayer.addLayer(marker);
        marker.bringToBack();
        this.coverCircles.push(L.circle([tower.lat, tower.lon], {
          radius: tower.radius,
          color: palette.info,
          weight: 1,
          dashArray: '4 4',
          fillOpacity: 0.04,
          interactive: false,
        }));
      } else {
        this.towerLayer.addLayer(marker);
        this.coverCircles.push(null);
      }
      return marker;
    });
    this.towerStates = info.towers.map(() => null);

    this.siteMarkers = info.sites.map((site, i) => {
      const marker = L.circleMarker([site.lat, site.lon], siteStyle(site.kind, null));
      marker.bindTooltip(() => this.siteTip(i), tipOptions);
      marker.on('click', () => this.onSiteClick(i));
      this.siteLayer.addLayer(marker);
      return marker;
    });
    if (towersShown) this.towerLayer.addTo(this.map);
    this.draw();
  }

  update(status) {
    this.lastStatus = status;
    if (!this.info) return;
    const { sites, roads, towers } = this.info;
    sites.forEach((site, i) => {
      this.siteMarkers[i].setStyle(siteStyle(site.kind, status.sites[i] ?? null));
    });
    roads.forEach((_, i) => {
      const [cut, known] = status.roads[i] ?? [false, false];
      const state = (cut ? 2 : 0) + (known ? 1 : 0);
      if (this.roadStates[i] === state) return;
      this.roadStates[i] = state;
      this.roadLines[i].setStyle(roadStyle(cut, known));
    });
    towers.forEach((_, i) => {
      const up = Boolean(status.towers_up[i]);
      if (this.towerStates[i] === up) return;
      this.towerStates[i] = up;
      this.towerMarkers[i].setStyle(towerStyle(up));
      const cover = this.coverCircles[i];
      if (cover && up) {
        this.coverLayer.addLayer(cover);
        cover.bringToBack();
      }
      if (cover && !up) this.coverLayer.removeLayer(cover);
    });
  }

  siteTip(i) {
    return siteTip(this.info.sites[i], this.lastStatus?.sites[i] ?? null);
  }

  siteStyle(kind, state) {
    return siteStyle(kind, state);
  }

  showTowers(on) {
    if (on) this.towerLayer.addTo(this.map);
    else this.towerLayer.remove();
  }

  flyTo(lat, lon) {
    const zoom = Math.max(this.map.getZoom(), this.info?.id === 'noto' ? 13 : 17);
    this.map.flyTo([lat, lon], zoom, { duration: 0.6 });
  }

  setFrame(frame) {
    this.frame = frame;
    this.draw();
  }

  // While the map animates a zoom, the dots drawn for the view before it are scaled along with
  // the map; they are drawn anew once it settles.
  followZoomAnimation(center, zoom) {
    const map = this.map;
    if (!this.drawnView) return;
    const scale = map.getZoomScale(zoom, this.drawnView.zoom);
    const offset = this.drawnView.topLeft.multiplyBy(scale).subtract(map._getTopLeftPoint(center, zoom));
    L.DomUtil.setTransform(this.canvas, offset, scale);
  }

  draw() {
    if (this.map._animatingZoom) return;
    this.canvas.style.transform = '';
    // Before the first world the map has no view, and asking its size would fix a stale one.
    if (!this.info) return;
    this.people.draw(this.frame, this.info?.projection, this.map, this.mode);
    this.drawnView = { topLeft: this.map._getTopLeftPoint(), zoom: this.map.getZoom() };
  }

  color(flags) {
    return personColor(flags, this.mode);
  }
}
