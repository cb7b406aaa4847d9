// What an agent's create_video asks of the film besides its length: the stretch of the
// recording to use (`range`), the film's shape (`format`), framing (`layout`) and size
// (`resolution`), and
// the brief of this one video for the director (`goal`, `audience`, `tone`, `persona`).
// Each is read or refused before the job starts, so that a wrong one is told to the agent
// instead of giving a film it did not ask for.
import { reelCuts } from './reel.js';

// The stretch [start, end] of the recording in source seconds; null (absent or null) is
// the whole recording. An end past the recording's end is its end.
export function jobRange(range, duration) {
  if (range == null) return null;
  const ok = Array.isArray(range) && range.length === 2 && range.every((v) => typeof v === 'number' && Number.isFinite(v)) && range[0] >= 0 && range[1] > range[0];
  if (!ok) throw new Error('range must be [start, end] in seconds of the recording, with 0 ≤ start < end, such as [30, 95].');
  const d = Number(duration) || 0;
  if (d > 0 && range[0] >= d) throw new Error(`range starts at ${range[0]} s, past the end of the ${Math.round(d * 10) / 10} s recording.`);
  return [range[0], d > 0 ? Math.min(range[1], d) : range[1]];
}

// The del_range ops that leave of `doc` only the stretch `range` (what is cut out inside it
// stays cut out).
export function rangeCuts(doc, range) {
  try {
    return reelCuts(doc, [range]);
  } catch {
    throw new Error(`Nothing is kept of the recording between ${range[0]} s and ${range[1]} s: that stretch is cut out of the project.`);
  }
}

const FORMATS = {
  youtube_short: '9:16',
  tiktok: '9:16',
  reels: '9:16',
  vertical: '9:16',
  '9:16': '9:16',
  '3:4': '3:4',
  landscape: '16:9',
  youtube: '16:9',
  '16:9': '16:9',
  square: '1:1',
  '1:1': '1:1',
};

// The film's aspect for `format`; null (absent, null or empty) keeps the editor's.
export function jobAspect(format) {
  if (format == null || (typeof format === 'string' && !format.trim())) return null;
  const key = typeof format === 'string' ? format.trim().toLowerCase() : '';
  if (!Object.hasOwn(FORMATS, key)) throw new Error(`Unknown format ${JSON.stringify(format)} — use ${Object.keys(FORMATS).join(', ')}.`);
  return FORMATS[key];
}

// The tiers by their short side (the width of a portrait film, the height of any other).
const TIERS = [
  ['720p', 720],
  ['1080p', 1080],
  ['2k', 1440],
  ['4k', 2160],
];

const RATIOS = { '16:9': 16 / 9, '9:16': 9 / 16, '4:3': 4 / 3, '3:4': 3 / 4, '1:1': 1 };

// The export's height for `resolution` at `aspect` ("original": the source's shape) of a
// source `src` {w, h}: 0 keeps the source's size ("original"). Absent, the tier is the
// nearest one at or above the source (a 4K source gives "4k", a 540p one "720p").
export function jobHeight(resolution, aspect, src = {}) {
  let short;
  if (resolution == null || (typeof resolution === 'string' && !resolution.trim())) {
    const s = Math.min(Number(src.w) || 0, Number(src.h) || 0);
    short = (TIERS.find(([, v]) => v >= s) ?? TIERS[TIERS.length - 1])[1];
  } else {
    const key = typeof resolution === 'string' ? resolution.trim().toLowerCase() : '';
    if (key === 'original') return 0;
    const tier = TIERS.find(([k]) => k === key);
    if (!tier) throw new Error(`Unknown resolution ${JSON.stringify(resolution)} — use original, 4k, 2k, 1080p or 720p.`);
    short = tier[1];
  }
  const ratio = aspect === 'original' ? (Number(src.w) > 0 && Number(src.h) > 0 ? src.w / src.h : 16 / 9) : RATIOS[aspect] ?? 16 / 9;
  const h = ratio < 1 ? short / ratio : short;
  return 2 * Math.round(h / 2);
}

// The portrait framing for `layout` of a film of `aspect`; null keeps the editor's. "auto"
// is the tutorial layout for a narrated game recording in 3:4 or 9:16, else the editor's.
export function jobLayout(layout, aspect, { narrated = true, game = false } = {}) {
  const guideable = aspect === '9:16' || aspect === '3:4';
  const key = layout == null ? 'auto' : typeof layout === 'string' ? layout.trim().toLowerCase() || 'auto' : '';
  if (key === 'auto') return narrated && game && guideable ? 'guide' : null;
  if (key === 'fill' || key === 'padded') return key;
  if (key === 'guide') {
    if (!guideable) throw new Error(`layout "guide" is for the portrait formats 3:4 and 9:16 only; this film is ${aspect}.`);
    return key;
  }
  throw new Error(`Unknown layout ${JSON.stringify(layout)} — use auto, guide, fill or padded.`);
}

// The project's sound-effects choice for `sfx`: "on" or "off" is saved into the project;
// null ("auto", absent) keeps the project's own setting.
export function jobSfx(sfx) {
  if (sfx == null) return null;
  const key = typeof sfx === 'string' ? sfx.trim().toLowerCase() || 'auto' : '';
  if (key === 'auto') return null;
  if (key === 'on' || key === 'off') return key;
  throw new Error(`Unknown sfx ${JSON.stringify(sfx)} — use auto, on or off.`);
}

const text = (v) => (typeof v === 'string' ? v.trim() : '');

// The director's brief of this video: the goal (with the tone words, which the writer
// reads as part of the brief), the audience and the narrator. "neutral", the default of an
// agent's video, is the plain narrator with no character (persona ''); "user" keeps the
// person's saved persona. Only what the agent gave changes the project's own brief.
export function jobBrief(args = {}) {
  const over = {};
  const goal = text(args.goal);
  const tone = text(args.tone);
  if (goal || tone) over.goal = [goal, tone ? `Tone: ${tone}.` : ''].filter(Boolean).join('\n');
  const audience = text(args.audience);
  if (audience) over.audience = audience;
  const persona = args.persona == null ? 'neutral' : text(args.persona).toLowerCase();
  if (persona !== 'neutral' && persona !== 'user') throw new Error(`Unknown persona ${JSON.stringify(args.persona)} — use neutral or user.`);
  if (persona === 'neutral') over.persona = '';
  return over;
}
