// In the browser: decodes the host's frame and draws it on the map view, many times, and reports
// the time of each part.
import '../src/styles/app.css';
import { FrameDecoder } from '../src/frame.js';
import { MapView } from '../src/mapview.js';

const post = async (command, args = {}) => {
  const response = await fetch(`/ipc/${command}`, { method: 'POST', body: JSON.stringify(args) });
  if (!response.ok) throw new Error(await response.text());
  return command === 'frame' ? response.arrayBuffer() : response.json();
};

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

window.runBench = async (scenario, zooms, rounds) => {
  const scenarios = await post('list_scenarios');
  const entry = scenarios.find((s) => s.id === scenario);
  const info = await post('create_sim', { id: scenario, params: entry.defaults });
  const bytes = await post('frame');
  const view = new MapView(document.getElementById('map'), document.getElementById('agents'));
  view.load(info);
  const decoder = new FrameDecoder();
  const results = [];
  for (const zoom of zooms) {
    view.map.setView(info.view.center, zoom ?? info.view.zoom, { animate: false });
    const decode = [];
    const draw = [];
    for (let k = 0; k < rounds; k++) {
      const t0 = performance.now();
      const frame = decoder.decode(bytes);
      const t1 = performance.now();
      view.setFrame(frame);
      const t2 = performance.now();
      decode.push(t1 - t0);
      draw.push(t2 - t1);
    }
    const total = decode.map((d, i) => d + draw[i]);
    results.push({
      zoom: view.map.getZoom(),
      persons: decoder.decode(bytes).n,
      decodeMedian: percentile(decode, 0.5),
      drawMedian: percentile(draw, 0.5),
      totalMedian: percentile(total, 0.5),
      totalP95: percentile(total, 0.95),
      totalMin: Math.min(...total),
    });
  }
  return results;
};
