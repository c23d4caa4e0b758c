import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FrameDecoder } from '../../src/frame.js';

// Bytes of a frame as the native side writes them: t, n, then x, y, flags per person.
function encode(t, persons, declaredN = persons.length) {
  const view = new DataView(new ArrayBuffer(8 + 12 * persons.length));
  view.setFloat32(0, t, true);
  view.setUint32(4, declaredN, true);
  persons.forEach(([x, y, flags], i) => {
    view.setFloat32(8 + 12 * i, x, true);
    view.setFloat32(12 + 12 * i, y, true);
    view.setUint32(16 + 12 * i, flags, true);
  });
  return view.buffer;
}

const plain = (frame) => frame && {
  t: frame.t, n: frame.n, xy: Array.from(frame.xy), flags: Array.from(frame.flags),
};

test('frames decode to the clock, the count, positions and flag words', () => {
  const cases = [
    { name: 'no reply', buffer: null, want: null },
    { name: 'empty reply (no world)', buffer: new ArrayBuffer(0), want: null },
    { name: 'shorter than the header', buffer: new ArrayBuffer(7), want: null },
    { name: 'no persons', buffer: encode(61.5, []), want: { t: 61.5, n: 0, xy: [], flags: [] } },
    {
      name: 'persons in frame order, negative positions, every flag bit in use',
      buffer: encode(1440, [[-1250.5, 300.25, 0x1ffff], [0, -0.5, 512 | 8], [1e6, 2e5, 0]]),
      want: { t: 1440, n: 3, xy: [-1250.5, 300.25, 0, -0.5, 1e6, 2e5], flags: [0x1ffff, 520, 0] },
    },
    {
      name: 'a count beyond the bytes keeps the whole persons only',
      buffer: encode(5, [[1, 2, 3]], 4),
      want: { t: 5, n: 1, xy: [1, 2], flags: [3] },
    },
  ];
  for (const { name, buffer, want } of cases) {
    assert.deepEqual(plain(new FrameDecoder().decode(buffer)), want, name);
  }
});

test('a decoder reuses its arrays: a smaller frame after a larger one shows only its own persons', () => {
  const decoder = new FrameDecoder();
  const big = decoder.decode(encode(1, [[1, 1, 1], [2, 2, 2], [3, 3, 3]]));
  const storage = big.flags.buffer;
  const small = decoder.decode(encode(2, [[9, 8, 7]]));
  assert.deepEqual(plain(small), { t: 2, n: 1, xy: [9, 8], flags: [7] });
  assert.equal(small.flags.buffer, storage, 'no new storage for a frame that fits');
  const larger = decoder.decode(encode(3, [[1, 0, 0], [2, 0, 0], [3, 0, 0], [4, 0, 4]]));
  assert.deepEqual(Array.from(larger.flags), [0, 0, 0, 4]);
});
