// The page's modules import one another without a circle: what re-renders a part of the page asks
// the render module, and never imports that part (a circle would leave a module's imports
// undefined while the module itself loads, depending on which module the bundle starts with).
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const web = join(dirname(fileURLToPath(import.meta.url)), '../..');

// module -> the page's modules it imports, as the bundler resolves them.
async function importGraph() {
  const sources = (await readdir(join(web, 'src'))).filter((f) => f.endsWith('.js')).map((f) => `src/${f}`);
  const { metafile } = await build({
    absWorkingDir: web,
    entryPoints: sources,
    bundle: true,
    write: false,
    metafile: true,
    outdir: 'unused',
    format: 'esm',
    loader: { '.png': 'dataurl', '.svg': 'dataurl' },
    logLevel: 'silent',
  });
  const own = (path) => path.startsWith('src/') && path.endsWith('.js');
  const graph = new Map();
  for (const [path, input] of Object.entries(metafile.inputs)) {
    if (own(path)) graph.set(path, input.imports.map((i) => i.path).filter(own));
  }
  return graph;
}

// Every circle of imports, each as the modules along it, starting from its first module in name
// order.
function circles(graph) {
  const found = new Set();
  const walk = (path, trail) => {
    const at = trail.indexOf(path);
    if (at >= 0) {
      const circle = trail.slice(at);
      const first = circle.indexOf([...circle].sort()[0]);
      found.add([...circle.slice(first), ...circle.slice(0, first)].join(' → '));
      return;
    }
    for (const next of graph.get(path) ?? []) walk(next, [...trail, path]);
  };
  for (const path of graph.keys()) walk(path, []);
  return [...found].sort();
}

test('the finder names every circle of a small graph once', () => {
  const graph = new Map([
    ['a', ['b']], ['b', ['c', 'd']], ['c', ['a']], ['d', ['d', 'e']], ['e', []],
  ]);
  assert.deepEqual(circles(graph), ['a → b → c', 'd']);
  assert.deepEqual(circles(new Map([['a', ['b']], ['b', []]])), []);
});

test('no module of the page imports itself through others', async () => {
  const graph = await importGraph();
  assert.ok(graph.get('src/main.js')?.includes('src/session.js'), 'the graph holds the page\'s imports');
  assert.ok(graph.size >= 20, `${graph.size} modules`);
  assert.deepEqual(circles(graph), []);
});
