// The drawn cursor as the export draws it: where it is at a source time (from the input
// log the editor reads, `get_cursor_log`), which sprite of the active cursor scheme it
// shows and how large. The export draws the sprite only when the recording's own cursor
// is left out of the picture and the scheme has one; otherwise the recorded cursor is the
// only one in the film and the preview draws none either.

const KIND_SLOTS = 12; // Normal, Text, Link, Busy, SizeWE, SizeNS, SizeNWSE, SizeNESW, Move, Cross, Help, No

// The index of the first time in the ascending `ts` later than `key` (its length when none is).
export function firstAfter(ts, key) {
  let lo = 0;
  let hi = ts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ts[mid] <= key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The pointer at log seconds `key` (seconds from the log's first sample): linear between
// two samples, but after a rest of 251 ms or more it stays on the first and moves only in
// the last min(0.4 gap, 120 ms). Before the first sample nobody knows where it is: null.
export function cursorAt(log, key) {
  const ts = log && Array.isArray(log.raw_t) ? log.raw_t : null;
  if (!ts || !ts.length) return null;
  const sample = (i) => ({ x: log.raw_x[i], y: log.raw_y[i], kind: Array.isArray(log.raw_cursor) ? log.raw_cursor[i] || 0 : 0 });
  const lo = firstAfter(ts, key);
  if (lo === 0) return key < ts[0] ? null : sample(0);
  if (lo >= ts.length) return sample(ts.length - 1);
  const a = sample(lo - 1);
  const b = sample(lo);
  const gap = (ts[lo] - ts[lo - 1]) * 1000;
  const s = gap > 0 ? ((key - ts[lo - 1]) * 1000) / gap : 0;
  let sp = s;
  if (gap >= 251) {
    const win = Math.min(0.4 * gap, 120);
    sp = Math.min(1, Math.max(0, (key * 1000 + win - ts[lo] * 1000) / win));
  }
  return { x: a.x + sp * (b.x - a.x), y: a.y + sp * (b.y - a.y), kind: a.kind };
}

// The log time of source time t: the project's offset moves the log against the video.
export const logKey = (log, t, offsetMs = 0) => t - (Number(offsetMs) || 0) / 1000 - (Number(log && log.log_t0) || 0);
// The source time of log time `key` (seconds after the log's first event, as the cursor
// data gives its samples and clicks): where the video shows it.
export const sourceTime = (log, key, offsetMs = 0) => key + (Number(offsetMs) || 0) / 1000 + (Number(log && log.log_t0) || 0);

// The sprite slot for a cursor kind: its own picture, else the arrow's; null when the
// scheme has none (the export then draws the cursor's effects only).
export function spriteSlot(log, kind) {
  const images = log && Array.isArray(log.cursor_images) ? log.cursor_images : [];
  const k = kind >= 0 && kind < KIND_SLOTS && images[kind] ? kind : 0;
  return images[k] ? k : null;
}

// Whether the film has a drawn cursor: the person asked for it, the recording's own
// cursor is not in the picture, and the scheme has a sprite.
export function drawsCursor(doc, log) {
  if (!doc.cursor.composite || !log) return false;
  if (log.cursor_baked === true) return false;
  return spriteSlot(log, 0) != null;
}

// The sprite's box on the output for a pointer at (ox, oy): its hot spot there, its size
// the picture's pixels times the camera's scale and the cursor size.
export function spriteBox(log, slot, img, ox, oy, k) {
  const hot = Array.isArray(log.hotspots) && log.hotspots[slot] ? log.hotspots[slot] : [0, 0];
  const m = Math.max(img.w, img.h) || 1;
  const w = Math.trunc(k * img.w);
  const h = Math.trunc(k * img.h);
  return { x: Math.trunc(ox) - Math.trunc(hot[0] * m * k), y: Math.trunc(oy) - Math.trunc(hot[1] * m * k), w, h };
}

// The cursor's effects as the export takes them: the project's own choices when it has
// them, else the recording's (the effects file beside its log, `log.effects`), over the
// defaults.
export const EFFECT_DEFAULTS = Object.freeze({
  highlight: { enabled: true, color: '#50dcff', radius: 28, thickness: 3, glow_spread: 8, opacity: 0.45 },
  click: { enabled: true, style: 'ripple', color: '#ffc850', max_radius: 60, duration_ms: 500 },
});

export function cursorEffects(doc, log) {
  const own = doc.effects || (log && log.effects) || {};
  return {
    highlight: { ...EFFECT_DEFAULTS.highlight, ...(own.highlight || {}) },
    click: { ...EFFECT_DEFAULTS.click, ...(own.click || {}) },
  };
}

const CLICK_TYPES = new Set([2, 3]); // click, rclick

// The clicks whose ripple shows at log seconds `key`: where they were and how far the
// ripple has run (0..1).
export function clickRipples(log, key, durationMs) {
  const ts = log && Array.isArray(log.raw_t) ? log.raw_t : [];
  const dur = durationMs / 1000;
  const out = [];
  if (!(dur > 0)) return out;
  const end = firstAfter(ts, key);
  // From the first click still running: key - t <= dur, as the test below reads it.
  let i = firstAfter(ts, key - dur);
  while (i > 0 && !(key - ts[i - 1] > dur)) i--;
  for (; i < end; i++) {
    if (key - ts[i] > dur || !CLICK_TYPES.has(log.raw_type[i])) continue;
    out.push({ x: log.raw_x[i], y: log.raw_y[i], p: (key - ts[i]) / dur });
  }
  return out;
}
