// Cursor effects: the settings members the effects tab writes and the overlay draws, their
// defaults and bounds, and the timing of the drawn effects (click ripples and presses,
// the trail, idle animations). No drawing here.
//
// The defaults of the members a recording's effect snapshot takes come from one file that
// the back end reads too (effect-defaults.json), and the bounds are those the snapshot
// keeps: what the tab shows is what recordings get. `cursorSize` is the cursor's size in
// pixels (the snapshot's highlight ring is 0.9 of it).
import SNAPSHOT_DEFAULTS from './effect-defaults.json' with { type: 'json' };

export const CLICK_STYLES = ['ripple', 'press', 'none'];
export const TRAIL_STYLES = ['glow', 'line', 'dots', 'comet', 'sparkle'];
// The size the overlay's cursor pictures are drawn at for a scale of 1.
export const BASE_CURSOR_SIZE = 32;
export const IDLE_PRESETS = ['none', 'breathe', 'pulse', 'bounce', 'spin', 'wiggle'];

export const DEFAULTS = {
  ...SNAPSHOT_DEFAULTS,
  cursorGlowEnabled: false,
  cursorGlowColor: '#ffcc00',
  cursorGlowSize: 24,
  cursorIdleAnimation: 'none',
  cursorIdleDelayMs: 1500,
  cursorEffectImage: '',
  keyDisplayEnabled: false,
};

export const NUMBERS = {
  cursorSize: [16, 96],
  cursorOpacity: [0, 1],
  trailLength: [15, 60],
  trailOpacity: [0.1, 1],
  trailParticleSize: [1, 32],
  cursorGlowSize: [4, 96],
  cursorIdleDelayMs: [200, 10000],
};
const CHOICES = { clickEffectStyle: CLICK_STYLES, trailStyle: TRAIL_STYLES, cursorIdleAnimation: IDLE_PRESETS };
const COLOURS = ['cursorColor', 'cursorGlowColor'];

// A cursor size saved as a scale (0.5 to 3 times, as the tab once stored it) in pixels;
// null when the size is none of that.
export function scaleAsPixels(size) {
  return typeof size === 'number' && size > 0 && size <= 4 ? Math.round(size * BASE_CURSOR_SIZE) : null;
}

// The effect settings of a settings document: every member present, numbers within
// their bounds, unknown choices and colours replaced by the defaults.
export function effectSettings(doc = {}) {
  const out = { ...DEFAULTS };
  for (const key of Object.keys(DEFAULTS)) {
    const v = key === 'cursorSize' ? (scaleAsPixels(doc[key]) ?? doc[key]) : doc[key];
    if (v === undefined || v === null) continue;
    if (NUMBERS[key]) {
      const n = Number(v);
      // As the snapshot reads them: a faint trail below 10 % is taken at 50 %.
      if (key === 'trailOpacity' && n < 0.1) out[key] = 0.5;
      else if (Number.isFinite(n)) out[key] = Math.min(NUMBERS[key][1], Math.max(NUMBERS[key][0], n));
    } else if (CHOICES[key]) {
      if (CHOICES[key].includes(v)) out[key] = v;
    } else if (COLOURS.includes(key)) {
      if (/^#[0-9a-f]{6}$/i.test(v)) out[key] = v;
    } else if (typeof v === typeof DEFAULTS[key]) {
      out[key] = v;
    }
  }
  return out;
}

export const CLICK_MS = { ripple: 450, press: 220, none: 0 };

// A click's look `age` ms after it: {radius, alpha} or null once it has faded.
export function clickShape(style, age, base = 14) {
  const span = CLICK_MS[style] || 0;
  if (!span || age < 0 || age >= span) return null;
  const p = age / span;
  if (style === 'ripple') return { radius: base + base * 2.2 * (1 - (1 - p) ** 2), alpha: 1 - p, ring: true };
  return { radius: base * (1 - 0.35 * Math.sin(p * Math.PI)), alpha: 0.8 * (1 - p), ring: false };
}

// Trail points: the newest `length` positions, each with its share of the opacity
// (newest brightest); points older than `maxAgeMs` are dropped.
export function trailPoints(history, now, { trailLength, trailOpacity }, maxAgeMs = 400) {
  const recent = history.filter((p) => now - p.t <= maxAgeMs).slice(-trailLength);
  return recent.map((p, i) => ({ x: p.x, y: p.y, alpha: (trailOpacity * (i + 1)) / recent.length }));
}

// An idle animation's transform `ms` into the idle stretch: {scale, angle (deg), dy}.
export function idleTransform(preset, ms) {
  const s = ms / 1000;
  switch (preset) {
    case 'breathe':
      return { scale: 1 + 0.12 * Math.sin(s * Math.PI), angle: 0, dy: 0 };
    case 'pulse':
      return { scale: 1 + 0.25 * Math.max(0, Math.sin(s * 2 * Math.PI)) ** 4, angle: 0, dy: 0 };
    case 'bounce':
      return { scale: 1, angle: 0, dy: -8 * Math.abs(Math.sin(s * Math.PI * 1.5)) };
    case 'spin':
      return { scale: 1, angle: (s * 180) % 360, dy: 0 };
    case 'wiggle':
      return { scale: 1, angle: 12 * Math.sin(s * 2 * Math.PI * 1.5), dy: 0 };
    default:
      return { scale: 1, angle: 0, dy: 0 };
  }
}
