// The poll's bookkeeping, with the native calls replaced: a forced poll asked for while another
// poll waits for its reply still fetches a status once that poll ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeApi } from '../../src/native.js';
import { pollNative } from '../../src/session.js';
import { clientState, page } from '../../src/state.js';

test('a forced poll during another poll runs when that one ends', async () => {
  const calls = [];
  let releaseFrame;
  nativeApi.frame = () => {
    calls.push('frame');
    // The first frame waits (as behind "+1時間" on the native side); later ones answer at once.
    return calls.length === 1 ? new Promise((resolve) => { releaseFrame = () => resolve(null); }) : Promise.resolve(null);
  };
  nativeApi.status = () => {
    calls.push('status');
    return Promise.resolve(null);
  };
  page.mapView = { setFrame() {}, update() {} };
  clientState.info = { id: 'shelter' };

  const waiting = pollNative(false);
  await pollNative(true); // returns at once: a poll is in progress
  releaseFrame();
  await waiting;
  for (let i = 0; i < 10 && calls.at(-1) !== 'status'; i++) await new Promise((r) => setTimeout(r, 0));
  const afterRelease = calls.slice(calls.indexOf('frame', 1));
  assert.deepEqual(afterRelease, ['frame', 'status']);
});
