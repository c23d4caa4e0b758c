// Builds the page into <outdir>: index.html, assets/app.js and assets/app.css (Leaflet included).
import { build } from 'esbuild';
import { copyFile, mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const outdir = process.argv[2];
if (!outdir) {
  console.error('usage: node web/build.mjs <outdir>');
  process.exit(2);
}
const assets = resolve(outdir, 'assets');
await mkdir(assets, { recursive: true });

await build({
  absWorkingDir: here,
  entryPoints: { app: 'src/main.js' },
  bundle: true,
  minify: true,
  format: 'esm',
  target: ['es2020', 'chrome100', 'safari15'],
  outdir: assets,
  // Leaflet's style sheet refers to a few small images; they travel inside app.css.
  loader: { '.png': 'dataurl', '.svg': 'dataurl' },
  logLevel: 'warning',
});
await copyFile(join(here, 'src/index.html'), resolve(outdir, 'index.html'));
