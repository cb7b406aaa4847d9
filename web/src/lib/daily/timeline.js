// A day on one line: where each stretch of activity sits, in which row, what a search
// finds, and how the screen's scan codes read as key names.

// The span the day's items cover, widened to whole hours.
export function dayBounds(items) {
  const hour = 3600000;
  if (!items.length) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const it of items) {
    lo = Math.min(lo, it.start_ms);
    hi = Math.max(hi, it.end_ms ?? it.start_ms);
  }
  return { startMs: Math.floor(lo / hour) * hour, endMs: Math.max(Math.ceil(hi / hour) * hour, Math.floor(lo / hour) * hour + hour) };
}

// Lays items out across `width` pixels between startMs and endMs; overlapping items go to
// further rows (first row that is free). Every block is at least `minWidth` wide so a short
// stretch can still be clicked.
export function layoutDay(items, { width, startMs, endMs, minWidth = 3 }) {
  const span = Math.max(1, endMs - startMs);
  const rows = [];
  const sorted = items
    .map((it, index) => ({ it, index }))
    .filter(({ it }) => (it.end_ms ?? it.start_ms) >= startMs && it.start_ms <= endMs)
    .sort((a, b) => a.it.start_ms - b.it.start_ms || a.index - b.index);
  return sorted.map(({ it, index }) => {
    const s = Math.max(startMs, it.start_ms);
    const e = Math.min(endMs, it.end_ms ?? it.start_ms);
    const x = ((s - startMs) / span) * width;
    const w = Math.max(minWidth, ((e - s) / span) * width);
    let row = rows.findIndex((endX) => endX <= x);
    if (row < 0) {
      row = rows.length;
      rows.push(0);
    }
    rows[row] = x + w;
    return { index, item: it, x, width: w, row };
  });
}

// The time at pixel x of the line.
export function timeAt(x, { width, startMs, endMs }) {
  const f = Math.max(0, Math.min(1, x / Math.max(1, width)));
  return Math.round(startMs + f * (endMs - startMs));
}

// Hour ticks (ms) inside the span, at most ~12 of them.
export function hourTicks({ startMs, endMs }) {
  const hour = 3600000;
  const hours = Math.max(1, Math.round((endMs - startMs) / hour));
  const step = hour * Math.max(1, Math.ceil(hours / 12));
  const out = [];
  for (let t = Math.ceil(startMs / step) * step; t <= endMs; t += step) out.push(t);
  return out;
}

// Items whose text, label, app, window names or sites contain every word of the query.
export function searchItems(items, query) {
  const words = String(query || '').toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return items.map((_, i) => i);
  const out = [];
  items.forEach((it, i) => {
    const hay = [it.text, it.label, it.app, ...(it.apps || []), ...(it.names || []), ...(it.hosts || [])]
      .filter((x) => typeof x === 'string')
      .join(' ')
      .toLowerCase();
    if (words.every((w) => hay.includes(w))) out.push(i);
  });
  return out;
}

// Where the picked stretch ({kind, start_ms}) is in a list read again: by its start, which
// stays while a running day's list grows (its last stretch lengthens, new ones follow, an
// answer in another language words them anew). -1 when the list no longer holds it.
export function pickedIndex(items, pick, kind) {
  if (!items || !pick || pick.kind !== kind) return -1;
  return items.findIndex((it) => it.start_ms === pick.start_ms);
}

// A clip name from the chosen stretch: its label, else its app, else the time.
export function clipName(item, clock) {
  const base = (item.label || item.app || '').trim() || clock;
  return base.replace(/[\\/:*?"<>|]+/g, ' ').trim().slice(0, 60) || 'clip';
}

// The name of a clip cut from the day: the person's own label of the stretch, else "clip-"
// and the local time it starts (hhmm; the day is added to it). Never the window's title,
// which is a page's or another program's text, not a name for a folder.
export function clipFileName(item, startMs) {
  const label = (item.label || '').replace(/[\\/:*?"<>|]+/g, ' ').replace(/\s+/g, ' ').trim().slice(0, 60);
  if (label) return label;
  const d = new Date(startMs);
  const two = (n) => String(n).padStart(2, '0');
  return Number.isFinite(d.getTime()) ? `clip-${two(d.getHours())}${two(d.getMinutes())}` : 'clip';
}

// Set-1 scan codes (what the input hook sends) to the names a keystroke display shows.
const SCAN = {
  0x01: 'Esc', 0x0e: 'Backspace', 0x0f: 'Tab', 0x1c: 'Enter', 0x39: 'Space', 0x3a: 'CapsLock',
  0x0c: '-', 0x0d: '=', 0x1a: '[', 0x1b: ']', 0x27: ';', 0x28: "'", 0x29: '`', 0x2b: '\\', 0x33: ',', 0x34: '.', 0x35: '/',
  0x47: 'Home', 0x48: '↑', 0x49: 'PgUp', 0x4b: '←', 0x4d: '→', 0x4f: 'End', 0x50: '↓', 0x51: 'PgDn', 0x52: 'Ins', 0x53: 'Del',
  0x57: 'F11', 0x58: 'F12',
};
const ROWS = [[0x02, '1234567890'], [0x10, 'QWERTYUIOP'], [0x1e, 'ASDFGHJKL'], [0x2c, 'ZXCVBNM']];
for (const [start, keys] of ROWS) [...keys].forEach((k, i) => (SCAN[start + i] = k));
for (let i = 0; i < 10; i++) SCAN[0x3b + i] = `F${i + 1}`;
// Keys the hook leaves at their virtual-key codes (none of them a set-1 code).
const VIRTUAL = {
  186: ';', 187: '=', 188: ',', 189: '-', 190: '.', 191: '/', 192: '`', 219: '[', 220: '\\', 221: ']', 222: "'",
};
for (let i = 0; i < 12; i++) VIRTUAL[112 + i] = `F${i + 1}`;
// Modifier keys themselves are shown through the modifier list, not as keys: their scan
// codes, the Windows keys' codes, and the left and right Shift, Ctrl and Alt keys, which
// the hook reports by their virtual-key codes (160 to 165).
const MODIFIER_CODES = new Set([0x1d, 0x2a, 0x36, 0x38, 0x5b, 0x5c, 0x0e5b, 0x0e5c, 160, 161, 162, 163, 164, 165]);

export function keyName(code) {
  if (MODIFIER_CODES.has(code)) return null;
  return SCAN[code] ?? VIRTUAL[code] ?? `#${Number(code).toString(16)}`;
}

// "Ctrl + Shift + S" from a "keydown" event; null for a lone modifier.
export function chordText(ev) {
  const key = keyName(ev.keycode);
  if (!key) return null;
  const order = ['Ctrl', 'Alt', 'Shift', 'Meta'];
  const mods = order.filter((m) => (ev.modifiers || []).includes(m));
  return [...mods, key].join(' + ');
}
