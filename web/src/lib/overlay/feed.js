// The broadcast overlay's model: the page address's options, the feed's address, and
// what the feed's messages leave on screen (the pointer, fading click rings, the last
// few keystrokes). No DOM: the page draws what `visible` answers.
import { chordText } from '../daily/timeline.js';

export const CLICK_MS = 600; // a click ring grows and fades over this long
export const KEY_MS = 1800; // a keystroke stays this long
export const MAX_KEYS = 5;

function offset(text) {
  if (!/^-?\d{1,6}$/.test(text ?? '')) return 0;
  return Number(text);
}

// {token, offsetX, offsetY} from the page's query ("?token=…&offsetX=0&offsetY=0").
export function pageOptions(search) {
  const q = new URLSearchParams(search || '');
  return { token: q.get('token') || '', offsetX: offset(q.get('offsetX')), offsetY: offset(q.get('offsetY')) };
}

// The feed's WebSocket address on the server that served the page.
export function feedAddress(host, token) {
  return `ws://${host}/feed?token=${encodeURIComponent(token)}`;
}

export function emptyState() {
  return { pointer: null, clicks: [], keys: [], nextId: 1 };
}

// The state after one message text of the feed at time `now` (ms). Unknown or malformed
// messages leave it as it was.
export function applyMessage(state, text, now) {
  let m;
  try {
    m = JSON.parse(text);
  } catch {
    return state;
  }
  if (!m || typeof m !== 'object') return state;
  const point = Number.isFinite(m.x) && Number.isFinite(m.y) ? { x: m.x, y: m.y } : null;
  switch (m.type) {
    case 'move':
      return point ? { ...state, pointer: point } : state;
    case 'click':
      if (!point) return state;
      return { ...state, pointer: point, clicks: [...state.clicks, { ...point, right: m.button === 'right', at: now }] };
    case 'key': {
      const label = Number.isFinite(m.keycode) ? chordText({ keycode: m.keycode, modifiers: Array.isArray(m.modifiers) ? m.modifiers : [] }) : null;
      if (!label) return state;
      const keys = [...state.keys, { id: state.nextId, label, at: now }].slice(-MAX_KEYS);
      return { ...state, keys, nextId: state.nextId + 1 };
    }
    default:
      return state;
  }
}

// What to draw at `now`: the pointer and click rings moved by the offsets, each ring
// with its progress 0..1, and the keystrokes still shown.
export function visible(state, now, offsetX = 0, offsetY = 0) {
  const shift = (p) => ({ ...p, x: p.x + offsetX, y: p.y + offsetY });
  return {
    pointer: state.pointer ? shift(state.pointer) : null,
    clicks: state.clicks.filter((c) => now - c.at < CLICK_MS).map((c) => ({ ...shift(c), progress: (now - c.at) / CLICK_MS })),
    keys: state.keys.filter((k) => now - k.at < KEY_MS),
  };
}

// The state without what has faded by `now` (so that it never grows).
export function prune(state, now) {
  const clicks = state.clicks.filter((c) => now - c.at < CLICK_MS);
  const keys = state.keys.filter((k) => now - k.at < KEY_MS);
  return clicks.length === state.clicks.length && keys.length === state.keys.length ? state : { ...state, clicks, keys };
}

// The reconnection delay after `failures` failed tries: 0.5 s doubling up to 5 s.
export function retryDelay(failures) {
  return Math.min(5000, 500 * 2 ** Math.max(0, failures));
}

// "Waiting for Velkaro" in the reader's language.
export function waitingText(language) {
  return /^zh/i.test(language || '') ? '正在等待 Velkaro…' : 'Waiting for Velkaro…';
}
