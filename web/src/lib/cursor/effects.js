// Cursor effects: the settings members the effects tab writes and the overlay draws, their
// defaults and bounds, and the timing of the drawn effects (click ripples and presses,
// the trail, idle animations). No drawing here.

export const CLICK_STYLES = ['ripple', 'press', 'none'];
export const TRAIL_STYLES = ['line', 'dots', 'comet', 'sparkle'];
export const IDLE_PRESETS = ['none', 'breathe', 'pulse', 'bounce', 'spin', 'wiggle'];

export const DEFAULTS = {
  cursorColor: '#ffcc00',
  cursorSize: 1,
  cursorOpacity: 1,
  clickEffectStyle: 'ripple',
  trailEnabled: false,
  trailStyle: 'line',
  trailLength: 12,
  trailOpacity: 0.6,
  trailParticleSize: 6,
  cursorGlowEnabled: false,
  cursorGlowColor: '#ffcc00',
  cursorGlowSize: 24,
  cursorIdleAnimation: 'none',
  cursorIdleDelayMs: 1500,
  cursorEffectImage: '',
  keyDisplayEnabled: false,
};

const NUMBERS = {
  cursorSize: [0.5, 3],
  cursorOpacity: [0, 1],
  trailLength: [2, 60],
  trailOpacity: [0, 1],
  trailParticleSize: [1, 32],
  cursorGlowSize: [4, 96],
  cursorIdleDelayMs: [200, 10000],
};
const CHOICES = { clickEffectStyle: CLICK_STYLES, trailStyle: TRAIL_STYLES, cursorIdleAnimation: IDLE_PRESETS };
const COLOURS = ['cursorColor', 'cursorGlowColor'];

// The effect settings of a settings document: every member present, numbers within
// their bounds, unknown choices and colours replaced by the defaults.
export function effectSettings(doc = {}) {
  const out = { ...DEFAULTS };
  for (const key of Object.keys(DEFAULTS)) {
    const v = doc[key];
    if (v === undefined || v === null) continue;
    if (NUMBERS[key]) {
      const n = Number(v);
      if (Number.isFinite(n)) out[key] = Math.min(NUMBERS[key][1], Math.max(NUMBERS[key][0], n));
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
