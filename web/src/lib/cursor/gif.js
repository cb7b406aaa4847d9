// Animated GIF writing for cursor previews and exports: a fixed 6x7x6 colour cube plus
// one transparent index (cursor art has few colours and hard alpha), LZW-packed frames,
// a delay per frame and an endless loop.
import { concat } from './bytes.js';

const LEVELS = [6, 7, 6];
const TRANSPARENT = 252;

function cubeIndex(r, g, b) {
  const ri = Math.round((r * (LEVELS[0] - 1)) / 255);
  const gi = Math.round((g * (LEVELS[1] - 1)) / 255);
  const bi = Math.round((b * (LEVELS[2] - 1)) / 255);
  return (ri * LEVELS[1] + gi) * LEVELS[2] + bi;
}

function palette() {
  const out = new Uint8Array(256 * 3);
  let i = 0;
  for (let r = 0; r < LEVELS[0]; r++)
    for (let g = 0; g < LEVELS[1]; g++)
      for (let b = 0; b < LEVELS[2]; b++, i++) {
        out[i * 3] = Math.round((r * 255) / (LEVELS[0] - 1));
        out[i * 3 + 1] = Math.round((g * 255) / (LEVELS[1] - 1));
        out[i * 3 + 2] = Math.round((b * 255) / (LEVELS[2] - 1));
      }
  return out;
}

// Pixels with alpha below the threshold become the transparent index.
export function quantize(rgba, alphaThreshold = 128) {
  const out = new Uint8Array(rgba.length / 4);
  for (let i = 0; i < out.length; i++) {
    const o = i * 4;
    out[i] = rgba[o + 3] < alphaThreshold ? TRANSPARENT : cubeIndex(rgba[o], rgba[o + 1], rgba[o + 2]);
  }
  return out;
}

// Variable-width LZW of 8-bit indices, packed into 255-byte sub-blocks.
export function lzw(indices, minCodeSize = 8) {
  const clear = 1 << minCodeSize;
  const eoi = clear + 1;
  const bytes = [];
  let acc = 0;
  let bits = 0;
  let size = minCodeSize + 1;
  const emit = (code) => {
    acc |= code << bits;
    bits += size;
    while (bits >= 8) {
      bytes.push(acc & 0xff);
      acc >>>= 8;
      bits -= 8;
    }
  };
  let dict = new Map();
  let next = eoi + 1;
  emit(clear);
  let prefix = -1;
  for (let i = 0; i < indices.length; i++) {
    const k = indices[i];
    if (prefix < 0) {
      prefix = k;
      continue;
    }
    const key = prefix * 256 + k;
    const found = dict.get(key);
    if (found !== undefined) {
      prefix = found;
      continue;
    }
    emit(prefix);
    if (next < 4096) {
      dict.set(key, next++);
      if (next > 1 << size && size < 12) size++;
    } else {
      emit(clear);
      dict = new Map();
      next = eoi + 1;
      size = minCodeSize + 1;
    }
    prefix = k;
  }
  if (prefix >= 0) emit(prefix);
  emit(eoi);
  if (bits > 0) bytes.push(acc & 0xff);
  const out = [];
  for (let i = 0; i < bytes.length; i += 255) {
    const n = Math.min(255, bytes.length - i);
    out.push(n, ...bytes.slice(i, i + n));
  }
  out.push(0);
  return Uint8Array.from(out);
}

// frames: [{rgba, delayMs}] all of width x height -> GIF89a bytes.
export function encodeGif(frames, width, height, { loop = 0 } = {}) {
  if (!frames || frames.length === 0) throw new Error('a GIF needs at least one frame');
  if (!(width > 0 && height > 0 && width < 65536 && height < 65536)) throw new Error(`bad GIF size ${width}x${height}`);
  const parts = [];
  const u16 = (v) => [v & 0xff, (v >> 8) & 0xff];
  parts.push(Uint8Array.from([...'GIF89a'].map((c) => c.charCodeAt(0))));
  parts.push(Uint8Array.from([...u16(width), ...u16(height), 0xf7, TRANSPARENT, 0]));
  parts.push(palette());
  parts.push(Uint8Array.from([0x21, 0xff, 11, ...[...'NETSCAPE2.0'].map((c) => c.charCodeAt(0)), 3, 1, ...u16(loop), 0]));
  for (const f of frames) {
    if (!f.rgba || f.rgba.length !== width * height * 4) throw new Error('frame buffer does not match the GIF size');
    const delay = Math.max(2, Math.round((f.delayMs || 100) / 10));
    // Disposal 2 (restore to background) so transparent cursor frames do not smear.
    parts.push(Uint8Array.from([0x21, 0xf9, 4, (2 << 2) | 1, ...u16(delay), TRANSPARENT, 0]));
    parts.push(Uint8Array.from([0x2c, 0, 0, 0, 0, ...u16(width), ...u16(height), 0]));
    parts.push(Uint8Array.of(8));
    parts.push(lzw(quantize(f.rgba)));
  }
  parts.push(Uint8Array.of(0x3b));
  return concat(parts);
}

// The delays and frame count a GIF holds (enough to check what was written, and to read
// the timing of a GIF the user imports; pixels are decoded by the browser).
export function gifTiming(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (String.fromCharCode(...u8.subarray(0, 6)) !== 'GIF89a' && String.fromCharCode(...u8.subarray(0, 6)) !== 'GIF87a') throw new Error('not a GIF');
  const width = u8[6] | (u8[7] << 8);
  const height = u8[8] | (u8[9] << 8);
  let at = 13;
  if (u8[10] & 0x80) at += 3 * (2 << (u8[10] & 7));
  const delays = [];
  let pending = 100;
  const skipBlocks = () => {
    while (at < u8.length && u8[at] !== 0) at += u8[at] + 1;
    at++;
  };
  while (at < u8.length) {
    const b = u8[at];
    if (b === 0x3b) break;
    if (b === 0x21) {
      if (u8[at + 1] === 0xf9) pending = (u8[at + 4] | (u8[at + 5] << 8)) * 10;
      at += 2;
      skipBlocks();
    } else if (b === 0x2c) {
      const flags = u8[at + 9];
      at += 10;
      if (flags & 0x80) at += 3 * (2 << (flags & 7));
      at++;
      skipBlocks();
      delays.push(pending);
      pending = 100;
    } else {
      throw new Error(`unexpected GIF block 0x${b.toString(16)}`);
    }
  }
  return { width, height, delays };
}
