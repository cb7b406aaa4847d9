// The cursor editor's model: per role a square picture size, frames (RGBA + delay), a
// hotspot and a tilt; and the files a role becomes (.cur for one frame, .ani for more).
import { encodeCursor, parseCursor, largestEntry } from './cur.js';
import { encodeAni, parseAni } from './ani.js';
import { tilt } from './roles.js';

export const SIZES = [32, 48, 64, 96, 128];
export const MIN_DELAY_MS = 17;

export function blankFrame(size, delayMs = 100) {
  return { rgba: new Uint8Array(size * size * 4), delayMs };
}

export function blankRole(size = 32) {
  return { size, frames: [blankFrame(size)], hotspot: { x: 0, y: 0 }, tilt: 0, dirty: false };
}

export function clampHotspot(role, x, y) {
  return { x: Math.max(0, Math.min(role.size - 1, Math.round(x))), y: Math.max(0, Math.min(role.size - 1, Math.round(y))) };
}

// Nearest-neighbour resample of an RGBA picture onto size x size, centred, keeping its
// aspect ratio; returns the new pixels and where a point of the source lands.
export function fitPicture({ width, height, rgba }, size) {
  const scale = Math.min(size / width, size / height);
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  const ox = Math.floor((size - w) / 2);
  const oy = Math.floor((size - h) / 2);
  const out = new Uint8Array(size * size * 4);
  for (let y = 0; y < h; y++) {
    const sy = Math.min(height - 1, Math.floor(y / scale));
    for (let x = 0; x < w; x++) {
      const sx = Math.min(width - 1, Math.floor(x / scale));
      const s = (sy * width + sx) * 4;
      out.set(rgba.subarray(s, s + 4), ((y + oy) * size + x + ox) * 4);
    }
  }
  return { rgba: out, map: (px, py) => ({ x: Math.round(px * scale + ox), y: Math.round(py * scale + oy) }) };
}

// A role from the bytes of a .cur or .ani file, fitted to `size`.
export function roleFromCursorFile(bytes, size = 32) {
  const u8 = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  const isAni = u8[0] === 0x52 && u8[1] === 0x49 && u8[2] === 0x46 && u8[3] === 0x46;
  const pictures = [];
  let hotspot;
  if (isAni) {
    const ani = parseAni(u8);
    for (const step of ani.steps) pictures.push({ entry: largestEntry(ani.frames[step.frame]), delayMs: step.delayMs });
  } else {
    pictures.push({ entry: largestEntry(parseCursor(u8)), delayMs: 100 });
  }
  const frames = [];
  for (const { entry, delayMs } of pictures) {
    if (!entry.rgba) throw new Error('PNG pictures inside cursor files are opened through the picture import');
    const fitted = fitPicture(entry, size);
    if (!hotspot) hotspot = fitted.map(entry.hotspotX, entry.hotspotY);
    frames.push({ rgba: fitted.rgba, delayMs });
  }
  return { size, frames, hotspot: clampHotspot({ size }, hotspot.x, hotspot.y), tilt: 0, dirty: true };
}

// The frames as drawn: tilted about the hotspot when a tilt is set.
export function renderedFrames(role) {
  return role.frames.map((f) =>
    role.tilt ? { ...f, rgba: tilt({ width: role.size, height: role.size, rgba: f.rgba, hotspotX: role.hotspot.x, hotspotY: role.hotspot.y }, role.tilt).rgba } : f,
  );
}

export function isEmptyRole(role) {
  return role.frames.every((f) => f.rgba.every((v, i) => i % 4 !== 3 || v === 0));
}

// {ext: "cur" | "ani", bytes}: what the role is saved as.
export function roleFile(role) {
  const frames = renderedFrames(role);
  const curOf = (f) => encodeCursor({ width: role.size, height: role.size, rgba: f.rgba, hotspotX: role.hotspot.x, hotspotY: role.hotspot.y });
  if (frames.length === 1) return { ext: 'cur', bytes: curOf(frames[0]) };
  return { ext: 'ani', bytes: encodeAni(frames.map((f) => ({ cur: curOf(f), delayMs: Math.max(MIN_DELAY_MS, f.delayMs) }))) };
}
