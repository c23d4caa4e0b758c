// Debian's Chromium driven by playwright-core, headless, with nothing reaching out on its own.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const executablePath = process.env.QUELTA_CHROMIUM || '/usr/bin/chromium';

export const TILE_HOST = 'cyberjapandata.gsi.go.jp';

export async function launchChromium() {
  const profile = await mkdtemp(join(tmpdir(), 'quelta-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    viewport: { width: 1480, height: 920 },
    deviceScaleFactor: 1,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// A new tab that records what the page asks for and every console error. Map tiles are answered
// with "not found", as when the machine is offline. The caller opens the page with goto.
export async function newRecordedPage(context, origin) {
  const page = await context.newPage();
  const foreignRequests = [];
  const errors = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    // A tile that cannot be had is the offline map's ordinary state, not a fault of the page.
    if (message.location().url.includes(TILE_HOST)) return;
    errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.origin !== origin && url.host !== TILE_HOST) foreignRequests.push(request.url());
  });
  await page.route(`https://${TILE_HOST}/**`, (route) => route.fulfill({ status: 404, body: '' }));
  return { page, foreignRequests, errors };
}
