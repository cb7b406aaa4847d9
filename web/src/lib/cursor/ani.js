// Animated cursors (.ani, a RIFF "ACON" file): reading frames, steps and timing, and
// writing one from cursor frames with a delay per frame.
import { concat } from './bytes.js';
import { parseCursor, CursorFormatError } from './cur.js';

const JIFFY_MS = 1000 / 60;

function fourcc(u8, at) {
  return String.fromCharCode(u8[at], u8[at + 1], u8[at + 2], u8[at + 3]);
}

// {width, height, frames: [parsed cursor], steps: [{frame, delayMs}], hotspot of the
// first frame}. Rates are in jiffies (1/60 s); a missing "rate" chunk uses the header's.
export function parseAni(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const dv = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
  if (u8.length < 12 || fourcc(u8, 0) !== 'RIFF' || fourcc(u8, 8) !== 'ACON') throw new CursorFormatError('not an animated cursor');
  let header = null;
  let rates = null;
  let seq = null;
  const frames = [];
  const end = Math.min(u8.length, 8 + dv.getUint32(4, true));
  const walk = (from, to, inFrames) => {
    let at = from;
    while (at + 8 <= to) {
      const id = fourcc(u8, at);
      const size = dv.getUint32(at + 4, true);
      const body = at + 8;
      if (body + size > to) throw new CursorFormatError(`chunk "${id}" runs past the end of the file`);
      if (id === 'LIST') {
        walk(body + 4, body + size, fourcc(u8, body) === 'fram');
      } else if (id === 'anih') {
        if (size < 36) throw new CursorFormatError('animation header too short');
        header = {
          frames: dv.getUint32(body + 4, true),
          steps: dv.getUint32(body + 8, true),
          width: dv.getUint32(body + 12, true),
          height: dv.getUint32(body + 16, true),
          rate: dv.getUint32(body + 28, true),
          flags: dv.getUint32(body + 32, true),
        };
      } else if (id === 'rate') {
        rates = Array.from({ length: size >> 2 }, (_, i) => dv.getUint32(body + i * 4, true));
      } else if (id === 'seq ') {
        seq = Array.from({ length: size >> 2 }, (_, i) => dv.getUint32(body + i * 4, true));
      } else if (id === 'icon' && inFrames) {
        frames.push(parseCursor(u8.subarray(body, body + size)));
      }
      at = body + size + (size & 1);
    }
  };
  walk(12, end, false);
  if (!header) throw new CursorFormatError('animated cursor without a header');
  if (frames.length === 0) throw new CursorFormatError('animated cursor without frames');
  const stepCount = seq ? seq.length : header.steps || frames.length;
  const steps = [];
  for (let i = 0; i < stepCount; i++) {
    const frame = seq ? seq[i] : i % frames.length;
    if (frame >= frames.length) throw new CursorFormatError(`step ${i} names frame ${frame} of ${frames.length}`);
    const jiffies = rates && rates[i] !== undefined ? rates[i] : header.rate;
    steps.push({ frame, delayMs: Math.round(Math.max(1, jiffies) * JIFFY_MS) });
  }
  const first = frames[0].entries[0];
  return {
    width: header.width || first.width,
    height: header.height || first.height,
    header,
    frames,
    steps,
    hotspotX: first.hotspotX,
    hotspotY: first.hotspotY,
  };
}

function chunk(id, body) {
  const out = new Uint8Array(8 + body.length + (body.length & 1));
  for (let i = 0; i < 4; i++) out[i] = id.charCodeAt(i);
  new DataView(out.buffer).setUint32(4, body.length, true);
  out.set(body, 8);
  return out;
}

function words(values) {
  const out = new Uint8Array(values.length * 4);
  const dv = new DataView(out.buffer);
  values.forEach((v, i) => dv.setUint32(i * 4, v >>> 0, true));
  return out;
}

// frames: [{cur: Uint8Array (a .cur file), delayMs}] -> the bytes of an .ani file.
// Delays are kept per frame in a "rate" chunk (rounded to jiffies, at least one).
export function encodeAni(frames, { title } = {}) {
  if (!frames || frames.length === 0) throw new CursorFormatError('an animation needs at least one frame');
  const first = parseCursor(frames[0].cur).entries[0];
  const jiffies = frames.map((f) => Math.max(1, Math.round((f.delayMs || 100) / JIFFY_MS)));
  const anih = words([36, frames.length, frames.length, first.width, first.height, 32, 1, jiffies[0], 1]);
  const parts = [new TextEncoder().encode('ACON')];
  if (title) {
    const text = new TextEncoder().encode(title + '\0');
    parts.push(chunk('LIST', concat([new TextEncoder().encode('INFO'), chunk('INAM', text)])));
  }
  parts.push(chunk('anih', anih));
  if (jiffies.some((j) => j !== jiffies[0])) parts.push(chunk('rate', words(jiffies)));
  parts.push(chunk('LIST', concat([new TextEncoder().encode('fram'), ...frames.map((f) => chunk('icon', f.cur))])));
  return chunk('RIFF', concat(parts));
}
