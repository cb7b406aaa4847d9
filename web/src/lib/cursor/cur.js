// Windows cursor and icon files (.cur, .ico): reading every common entry form (32-, 24-,
// 8-, 4- and 1-bit pictures with their AND masks, PNG entries) into RGBA, and writing a
// one-picture cursor (32-bit with its mask) that the system and the back end read.

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export class CursorFormatError extends Error {}

function view(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return { u8, dv: new DataView(u8.buffer, u8.byteOffset, u8.byteLength) };
}

function isPng(u8, at) {
  return PNG_SIGNATURE.every((b, i) => u8[at + i] === b);
}

// PNG entries keep their bytes; width and height come from the IHDR chunk.
function pngEntry(u8, dv, at, size) {
  if (size < 24) throw new CursorFormatError('PNG entry too short');
  return { png: u8.slice(at, at + size), width: dv.getUint32(at + 16), height: dv.getUint32(at + 20) };
}

// A device-independent picture with the icon convention: the height counts the colour
// rows and the AND-mask rows together; rows run bottom-up.
function bmpEntry(u8, dv, at, size, dirWidth, dirHeight) {
  if (size < 40) throw new CursorFormatError('bitmap entry too short');
  const headerSize = dv.getUint32(at, true);
  const width = dv.getInt32(at + 4, true) || dirWidth;
  const doubled = Math.abs(dv.getInt32(at + 8, true));
  const height = doubled >= 2 * width || doubled === 2 * dirHeight ? doubled / 2 : doubled;
  const bpp = dv.getUint16(at + 14, true);
  const compression = dv.getUint32(at + 16, true);
  if (compression !== 0 && compression !== 3) throw new CursorFormatError(`unsupported bitmap compression ${compression}`);
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024) throw new CursorFormatError(`bad picture size ${width}x${height}`);
  let colours = dv.getUint32(at + 32, true);
  if (bpp <= 8 && colours === 0) colours = 1 << bpp;
  if (bpp > 8) colours = 0;
  const paletteAt = at + headerSize + (compression === 3 && headerSize === 40 ? 12 : 0);
  const pixelsAt = paletteAt + colours * 4;
  const stride = Math.floor((width * bpp + 31) / 32) * 4;
  const maskStride = Math.floor((width + 31) / 32) * 4;
  const maskAt = pixelsAt + stride * height;
  const end = at + size;
  if (pixelsAt + stride * height > end) throw new CursorFormatError('bitmap pixels run past the entry');
  const hasMask = maskAt + maskStride * height <= end;
  const palette = [];
  for (let i = 0; i < colours; i++) {
    const p = paletteAt + i * 4;
    palette.push([u8[p + 2], u8[p + 1], u8[p]]);
  }
  const rgba = new Uint8Array(width * height * 4);
  let anyAlpha = false;
  for (let y = 0; y < height; y++) {
    const row = pixelsAt + (height - 1 - y) * stride;
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      let r, g, b, a = 255;
      if (bpp === 32) {
        const p = row + x * 4;
        [b, g, r, a] = [u8[p], u8[p + 1], u8[p + 2], u8[p + 3]];
        if (a) anyAlpha = true;
      } else if (bpp === 24) {
        const p = row + x * 3;
        [b, g, r] = [u8[p], u8[p + 1], u8[p + 2]];
      } else if (bpp === 16) {
        const v = dv.getUint16(row + x * 2, true);
        [r, g, b] = [((v >> 10) & 31) * 8.226, ((v >> 5) & 31) * 8.226, (v & 31) * 8.226].map(Math.round);
      } else if (bpp === 8 || bpp === 4 || bpp === 1) {
        const bit = x * bpp;
        const byte = u8[row + (bit >> 3)];
        const index = (byte >> (8 - bpp - (bit & 7))) & ((1 << bpp) - 1);
        [r, g, b] = palette[index] || [0, 0, 0];
      } else {
        throw new CursorFormatError(`unsupported bit depth ${bpp}`);
      }
      rgba.set([r, g, b, a], o);
    }
  }
  // The AND mask decides transparency unless a 32-bit picture carries its own alpha.
  // A masked pixel whose colour is not black inverts the screen; it is drawn transparent.
  if (hasMask && !(bpp === 32 && anyAlpha)) {
    for (let y = 0; y < height; y++) {
      const row = maskAt + (height - 1 - y) * maskStride;
      for (let x = 0; x < width; x++) {
        const masked = (u8[row + (x >> 3)] >> (7 - (x & 7))) & 1;
        if (masked) rgba.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 4);
      }
    }
  } else if (bpp === 32 && !anyAlpha && !hasMask) {
    for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
  }
  return { width, height, bpp, rgba };
}

// Reads a .cur or .ico file: {type: 1 icon | 2 cursor, entries: [{width, height,
// hotspotX, hotspotY, bpp, rgba} or {png, width, height, hotspotX, hotspotY}]}.
export function parseCursor(bytes) {
  const { u8, dv } = view(bytes);
  if (u8.length < 6) throw new CursorFormatError('file too short for a cursor header');
  const reserved = dv.getUint16(0, true);
  const type = dv.getUint16(2, true);
  const count = dv.getUint16(4, true);
  if (reserved !== 0 || (type !== 1 && type !== 2)) throw new CursorFormatError('not a cursor or icon file');
  if (count === 0) throw new CursorFormatError('the file holds no pictures');
  if (u8.length < 6 + count * 16) throw new CursorFormatError('directory runs past the end of the file');
  const entries = [];
  for (let i = 0; i < count; i++) {
    const d = 6 + i * 16;
    const dirWidth = u8[d] || 256;
    const dirHeight = u8[d + 1] || 256;
    const hotspotX = type === 2 ? dv.getUint16(d + 4, true) : 0;
    const hotspotY = type === 2 ? dv.getUint16(d + 6, true) : 0;
    let size = dv.getUint32(d + 8, true);
    const at = dv.getUint32(d + 12, true);
    // Some writers put a wrong, too small size in the directory; the picture then runs
    // to the end of the file.
    if (size < 40 && at < u8.length && !isPng(u8, at)) size = u8.length - at;
    if (at + size > u8.length || size === 0) throw new CursorFormatError(`entry ${i} runs past the end of the file`);
    const picture = isPng(u8, at) ? pngEntry(u8, dv, at, size) : bmpEntry(u8, dv, at, size, dirWidth, dirHeight);
    entries.push({ ...picture, hotspotX, hotspotY });
  }
  return { type, entries };
}

// The entry a page shows: the largest picture (PNG or bitmap).
export function largestEntry(parsed) {
  return parsed.entries.reduce((best, e) => (e.width * e.height > best.width * best.height ? e : best));
}

// Writes a cursor file of one 32-bit picture: {width, height, rgba, hotspotX, hotspotY}.
// Sizes up to 256; the AND mask marks fully transparent pixels so older readers agree.
export function encodeCursor({ width, height, rgba, hotspotX = 0, hotspotY = 0 }) {
  if (!(width >= 1 && width <= 256 && height >= 1 && height <= 256)) throw new CursorFormatError(`bad picture size ${width}x${height}`);
  if (!rgba || rgba.length !== width * height * 4) throw new CursorFormatError('picture buffer does not match its size');
  const hx = Math.max(0, Math.min(width - 1, Math.round(hotspotX)));
  const hy = Math.max(0, Math.min(height - 1, Math.round(hotspotY)));
  const stride = width * 4;
  const maskStride = Math.floor((width + 31) / 32) * 4;
  const imageSize = 40 + stride * height + maskStride * height;
  const out = new Uint8Array(6 + 16 + imageSize);
  const dv = new DataView(out.buffer);
  dv.setUint16(2, 2, true);
  dv.setUint16(4, 1, true);
  out[6] = width === 256 ? 0 : width;
  out[7] = height === 256 ? 0 : height;
  dv.setUint16(10, hx, true);
  dv.setUint16(12, hy, true);
  dv.setUint32(14, imageSize, true);
  dv.setUint32(18, 22, true);
  const at = 22;
  dv.setUint32(at, 40, true);
  dv.setInt32(at + 4, width, true);
  dv.setInt32(at + 8, height * 2, true);
  dv.setUint16(at + 12, 1, true);
  dv.setUint16(at + 14, 32, true);
  dv.setUint32(at + 20, stride * height + maskStride * height, true);
  const pixelsAt = at + 40;
  const maskAt = pixelsAt + stride * height;
  for (let y = 0; y < height; y++) {
    const row = pixelsAt + (height - 1 - y) * stride;
    const mrow = maskAt + (height - 1 - y) * maskStride;
    for (let x = 0; x < width; x++) {
      const s = (y * width + x) * 4;
      const p = row + x * 4;
      out[p] = rgba[s + 2];
      out[p + 1] = rgba[s + 1];
      out[p + 2] = rgba[s];
      out[p + 3] = rgba[s + 3];
      if (rgba[s + 3] === 0) out[mrow + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return out;
}
