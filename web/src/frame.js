// Decoding of the person frame: the clock, then x, y (f32 metres) and a u32 flag word per person,
// little-endian. The decoder keeps its arrays and refills them frame after frame.

const littleEndianHost = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

export class FrameDecoder {
  constructor() {
    this.xyStore = new Float32Array(0);
    this.flagStore = new Uint32Array(0);
  }

  // Returns {t, n, xy, flags}, or null for a reply that is missing or shorter than 8 bytes.
  // The arrays are views into the decoder's own storage, valid until the next decode.
  decode(buffer) {
    if (!buffer || buffer.byteLength < 8) return null;
    const view = new DataView(buffer);
    const t = view.getFloat32(0, true);
    // A frame cut short keeps only its whole persons.
    const n = Math.min(view.getUint32(4, true), Math.floor((buffer.byteLength - 8) / 12));
    if (this.flagStore.length < n) {
      this.xyStore = new Float32Array(2 * n);
      this.flagStore = new Uint32Array(n);
    }
    const xy = this.xyStore.subarray(0, 2 * n);
    const flags = this.flagStore.subarray(0, n);
    if (littleEndianHost) {
      const words = new Float32Array(buffer, 8, 3 * n);
      const bits = new Uint32Array(buffer, 8, 3 * n);
      for (let i = 0, w = 0; i < n; i++, w += 3) {
        xy[2 * i] = words[w];
        xy[2 * i + 1] = words[w + 1];
        flags[i] = bits[w + 2];
      }
    } else {
      for (let i = 0, at = 8; i < n; i++, at += 12) {
        xy[2 * i] = view.getFloat32(at, true);
        xy[2 * i + 1] = view.getFloat32(at + 4, true);
        flags[i] = view.getUint32(at + 8, true);
      }
    }
    return { t, n, xy, flags };
  }
}
