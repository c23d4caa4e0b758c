// Measures decoding and drawing the person frame in Chromium against a running host:
//   node web/bench/draw-bench.mjs http://127.0.0.1:PORT [scenario] [rounds]
// Prints the median and 95th percentile per map zoom (the scenario's own view first).
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../test/browser/chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [origin, scenario = 'noto', rounds = '60'] = process.argv.slice(2);
if (!origin) {
  console.error('usage: node web/bench/draw-bench.mjs <host origin> [scenario] [rounds]');
  process.exit(2);
}

const bundle = await build({
  entryPoints: [join(here, 'draw-page.js')],
  bundle: true,
  minify: true,
  format: 'esm',
  outdir: '/bench',
  write: false,
  loader: { '.png': 'dataurl', '.svg': 'dataurl' },
});
const files = Object.fromEntries(bundle.outputFiles.map((f) => [f.path.split('/').pop(), f.text]));
const html = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/bench/draw-page.css">
<script type="module" src="/bench/draw-page.js"></script></head>
<body style="display:block"><div class="mapwrap" style="width:780px;height:860px"><div id="map"></div><canvas id="agents"></canvas></div></body></html>`;

const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.route('https://cyberjapandata.gsi.go.jp/**', (route) => route.fulfill({ status: 404, body: '' }));
  await page.route(`${origin}/bench/**`, (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    if (name === 'index.html') return route.fulfill({ contentType: 'text/html', body: html });
    const type = name.endsWith('.css') ? 'text/css' : 'text/javascript';
    return route.fulfill({ contentType: type, body: files[name] });
  });
  await page.goto(`${origin}/bench/index.html`);
  await page.waitForFunction(() => typeof window.runBench === 'function');
  const results = await page.evaluate(
    ([id, n]) => window.runBench(id, [null, 11, 13, 15], n), [scenario, Number(rounds)],
  );
  const ms = (v) => v.toFixed(2).padStart(7);
  console.log(`${scenario}: decode + draw of the person frame, ${rounds} rounds per zoom, 780 × 860 map`);
  console.log('  zoom  persons  decode ms  draw ms  total ms: median    p95    min   (decode and draw: medians)');
  for (const r of results) {
    console.log(`  ${String(r.zoom).padStart(4)}  ${String(r.persons).padStart(7)}  ${ms(r.decodeMedian)}    ${ms(r.drawMedian)}          ${ms(r.totalMedian)} ${ms(r.totalP95)} ${ms(r.totalMin)}`);
  }
} finally {
  await browser.close();
}
