// The editor's own parts of the project: cuts and splits, speed, volume, cursor-hidden
// stretches, seam transitions, captions and the title, insert cards, highlights, the
// camera's zoom segments, chapters and marks, cursor/effect/export settings. Each is a
// field of the document and a set of operations; the agents' `apply_ops` names are used
// where they exist, the editor's own gestures get names of the same style.
import { createRegistry, OpError, isObj, has, num } from './registry.js';
import { PROJECT_LIMITS } from './limits.js';
import {
  clamp, normalizeRanges, normalizeValuedRanges, setValuedRange, subtractRange, unionRange, totalLength, overlaps, rangeAt,
} from '../timeline/ranges.js';
import { normalizeSegments, moveSegment, resizeSegment, MIN_SEGMENT, ZOOM_MIN, ZOOM_MAX, EASE_MAX } from './zoom.js';

export const SPEED_MIN = 0.25;
export const SPEED_MAX = 8;
export const GAIN_MAX = 2;
export const TRANSITION_STYLES = ['dissolve', 'black', 'white'];
export const INSERT_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'mp4', 'mov', 'webm', 'mkv', 'avi'];
export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'webm', 'mkv', 'avi'];

// How long a card lasts in the film made at `fps` frames a second: the whole frames it is
// made of, a picture the nearest number to its length, a clip no more than its length
// holds, one at the least (2.5 s at 25 fps is 63 frames, 2.52 s). Everything after the
// card plays that much later. Its own length when the rate is not known.
export function cardFilmLength(card, fps) {
  const d = Number(card && card.duration);
  const rate = Math.round(Number(fps));
  if (!(d > 0) || !(rate > 0)) return Number.isFinite(d) ? d : 0;
  const clip = VIDEO_EXTENSIONS.includes(extensionOf(String(card.path || '')));
  const frames = clip ? Math.floor(d * rate + 1e-6) : Math.round(d * rate);
  return Math.max(frames, 1) / rate;
}
const SEAM_REACH = 0.5;

function text(op, key) {
  if (!has(op, key)) return undefined;
  if (typeof op[key] !== 'string') throw new OpError(`${op.op}: "${key}" must be a string`);
  return op[key];
}

// Clamps and notes the clamp in the applied entry.
function clampNoted(notes, key, v, lo, hi) {
  const c = clamp(v, lo, hi);
  if (c !== v) notes.clamped = [...(notes.clamped || []), key];
  return c;
}

function duration(ctx) {
  const D = ctx.duration;
  if (!(D > 0)) throw new OpError('the recording\'s length is not known yet; retry in a moment');
  return D;
}

// [start, end] of an op, clamped into the recording.
function span(op, ctx, notes, { startKey = 'start', endKey = 'end' } = {}) {
  const D = duration(ctx);
  let s = num(op, startKey);
  let e = num(op, endKey);
  if (e < s) [s, e] = [e, s];
  s = clampNoted(notes, startKey, s, 0, D);
  e = clampNoted(notes, endKey, e, 0, D);
  if (!(e - s > 1e-6)) throw new OpError(`${op.op}: the range ${s.toFixed(3)}–${e.toFixed(3)} s is empty`);
  return [s, e];
}

export const keptOf = (doc) => (doc.kept == null ? (doc.duration > 0 ? [[0, doc.duration]] : []) : doc.kept);

const COLOR = /^#[0-9a-fA-F]{6}$/;

function findById(list, id, what, opName) {
  const item = list.find((x) => String(x.id) === String(id));
  if (!item) throw new OpError(`${opName}: no ${what} with id "${id}"`);
  return item;
}

function extensionOf(path) {
  const name = String(path).split(/[\\/]/).pop() || '';
  const i = name.lastIndexOf('.');
  return i > 0 ? name.slice(i + 1).toLowerCase() : '';
}

// Caption backing: true (the default block), an object, or false.
function backing(v, opName) {
  if (v === true || v === false) return v;
  if (isObj(v)) {
    const out = {};
    if (has(v, 'color')) {
      if (!COLOR.test(String(v.color))) throw new OpError(`${opName}: bg.color must be "#rrggbb"`);
      out.color = String(v.color);
    }
    if (has(v, 'opacity')) out.opacity = clamp(Number(v.opacity) || 0, 0, 1);
    if (has(v, 'radius')) out.radius = clamp(Number(v.radius) || 0, 0, 0.5);
    if (has(v, 'angle')) out.angle = Number(v.angle) || 0;
    if (Array.isArray(v.stops)) {
      out.stops = v.stops.slice(0, 3).map((s) => ({
        color: COLOR.test(String(s && s.color)) ? String(s.color) : '#000000',
        opacity: clamp(Number(s && s.opacity) || 0, 0, 1),
        pos: clamp(Number(s && s.pos) || 0, 0, 1),
      }));
    }
    return out;
  }
  throw new OpError(`${opName}: "bg" must be true, false or an object`);
}

function gradient(v, opName) {
  if (!isObj(v) || !Array.isArray(v.stops) || v.stops.length < 2) throw new OpError(`${opName}: "grad" needs 2 or 3 stops`);
  return backing({ stops: v.stops, angle: v.angle }, opName);
}

// ---- fields ---------------------------------------------------------------------------

function defineFields(r) {
  // A length no recording has (1e308 from a damaged file) is unknown, and the ranges of a
  // project whose length is unknown stop at the longest a recording may be.
  const MAX = PROJECT_LIMITS.durationSeconds;
  const D = (doc) => (doc.duration > 0 ? doc.duration : MAX);
  r.defineField('duration', { defaults: () => 0, normalize: (v) => (Number(v) > 0 && Number(v) <= MAX ? Number(v) : 0) });
  r.defineField('idSeq', { defaults: () => 0, normalize: (v) => Math.max(0, Math.floor(Number(v) || 0)) });
  r.defineField('kept', { defaults: () => null, normalize: (v, doc) => (v == null ? null : normalizeRanges(v, 0, D(doc))) });
  r.defineField('splits', {
    defaults: () => [],
    normalize: (v, doc) => [...new Set((Array.isArray(v) ? v : []).map(Number).filter((t) => t > 0 && t < D(doc)))].sort((a, b) => a - b),
  });
  r.defineField('speedRanges', { defaults: () => [], normalize: (v, doc) => normalizeValuedRanges(v, 0, D(doc), SPEED_MIN, SPEED_MAX, 1) });
  r.defineField('volumeRanges', { defaults: () => [], normalize: (v, doc) => normalizeValuedRanges(v, 0, D(doc), 0, GAIN_MAX, 1) });
  r.defineField('cursorHiddenRanges', { defaults: () => [], normalize: (v, doc) => normalizeRanges(v, 0, D(doc)) });
  r.defineField('transitions', { defaults: () => [], normalize: (v) => (Array.isArray(v) ? v.filter(isObj).sort((a, b) => a.t - b.t) : []) });
  r.defineField('camera', {
    defaults: () => ({ mode: 'auto', strength: 0.7, offsetMs: 0, segments: [], cleared: [] }),
    normalize: (v, doc) => {
      const c = isObj(v) ? v : {};
      return {
        ...c,
        mode: ['auto', 'manual', 'off'].includes(c.mode) ? c.mode : 'auto',
        strength: clamp(Number.isFinite(Number(c.strength)) ? Number(c.strength) : 0.7, 0, 2),
        offsetMs: Math.round(Number(c.offsetMs) || 0),
        segments: normalizeSegments(c.segments, doc.duration),
        cleared: normalizeRanges(Array.isArray(c.cleared) ? c.cleared : [], 0, D(doc)),
      };
    },
  });
  r.defineField('highlights', { defaults: () => [], normalize: (v) => (Array.isArray(v) ? v.filter(isObj).sort((a, b) => a.t - b.t) : []) });
  r.defineField('cursor', {
    defaults: () => ({ composite: true, smooth: true, scale: 100, clickSound: false, clickSoundVolume: 80 }),
    normalize: (v) => ({ composite: true, smooth: true, scale: 100, clickSound: false, clickSoundVolume: 80, ...(isObj(v) ? v : {}) }),
  });
  r.defineField('effects', { defaults: () => null, normalize: (v) => (isObj(v) ? v : null) });
  const byTime = (v) => (Array.isArray(v) ? v.filter(isObj).sort((a, b) => a.t - b.t) : []);
  r.defineField('chapters', { defaults: () => [], normalize: byTime });
  r.defineField('marks', { defaults: () => [], normalize: byTime });
  r.defineField('subtitles', {
    defaults: () => [],
    normalize: (v) => (Array.isArray(v) ? v.filter(isObj).sort((a, b) => a.start - b.start || a.layer - b.layer) : []),
  });
  r.defineField('inserts', { defaults: () => [], normalize: byTime });
  r.defineField('title', { defaults: () => ({ zh: '', en: '' }), normalize: (v) => ({ zh: '', en: '', ...(isObj(v) ? v : {}) }) });
  r.defineField('exportOptions', {
    defaults: () => ({}),
    normalize: (v) => ({ ...EXPORT_DEFAULTS, ...(isObj(v) ? v : {}) }),
  });
  r.defineField('sfx', { defaults: () => 'auto', normalize: (v) => (['auto', 'on', 'off'].includes(v) ? v : 'auto') });
  // The "Captions from speech" switch.
  r.defineField('speechCaptions', { defaults: () => false, normalize: (v) => v === true });
}

export const LAYOUTS = Object.freeze(['auto', 'fill', 'padded', 'guide']);

export const EXPORT_DEFAULTS = Object.freeze({
  preset: '1080p',
  aspect: '16:9',
  resolution: 1080, // output height; 0 keeps the source's
  fps: 30,
  // A portrait film's framing: "auto" the usual (a wide recording sits in a panel),
  // "fill" the recording fills the frame, "padded" it is shown whole, "guide" the
  // tutorial layout (the recording in a 4:3 panel, room above and below; 3:4 and 9:16).
  layout: 'auto',
  motionBlur: false,
  shutterAngle: 120,
  background: 'none', // "none" | "color" | "gradient"
  backgroundColor: '#1e1e2e',
  backgroundColor2: '#4c3a8a',
  padding: 90, // canvas scale in % when a background shows
  gpu: false,
  chapterBar: false,
  font: '',
  fileName: '',
  saveDir: '',
});

// ---- operations -----------------------------------------------------------------------

function defineCutOps(r) {
  r.defineOp('del_range', {
    label: 'Cut',
    apply(doc, op, ctx) {
      const notes = {};
      const [s, e] = span(op, ctx, notes);
      const before = keptOf(doc);
      const after = subtractRange(before, s, e);
      const removed = totalLength(before) - totalLength(after);
      if (removed < 1e-6) throw new OpError(`del_range: ${s.toFixed(3)}–${e.toFixed(3)} s is already cut`);
      if (after.length === 0) throw new OpError('del_range: that would cut the whole recording');
      doc.kept = after;
      return { start: s, end: e, removedSec: round(removed), ...notes };
    },
  });
  r.defineOp('add_range', {
    label: 'Restore',
    apply(doc, op, ctx) {
      const notes = {};
      const [s, e] = span(op, ctx, notes);
      const before = keptOf(doc);
      const after = unionRange(before, s, e);
      const restored = totalLength(after) - totalLength(before);
      if (restored < 1e-6) throw new OpError(`add_range: ${s.toFixed(3)}–${e.toFixed(3)} s is already kept`);
      doc.kept = after.length === 1 && after[0][0] <= 1e-6 && Math.abs(after[0][1] - ctx.duration) <= 1e-6 ? null : after;
      return { start: s, end: e, restoredSec: round(restored), ...notes };
    },
  });
  // A split divides a kept stretch in two without cutting anything, so that one side can
  // be selected and removed.
  r.defineOp('split', {
    label: 'Split',
    apply(doc, op, ctx) {
      const D = duration(ctx);
      const t = num(op, 't');
      const seg = rangeAt(keptOf(doc), t);
      if (!seg || t - seg[0] < 0.05 || seg[1] - t < 0.05 || t <= 0 || t >= D) throw new OpError('split: the playhead is not inside a kept stretch');
      if (doc.splits.some((x) => Math.abs(x - t) < 0.05)) throw new OpError('split: there is a split here already');
      doc.splits = [...doc.splits, t];
      return { t };
    },
  });
  r.defineOp('set_speed', {
    label: 'Speed',
    apply(doc, op, ctx) {
      const notes = {};
      const [s, e] = span(op, ctx, notes);
      const v = clampNoted(notes, 'speed', num(op, 'speed'), SPEED_MIN, SPEED_MAX);
      doc.speedRanges = setValuedRange(doc.speedRanges, s, e, v, 1);
      return { start: s, end: e, speed: v, ...notes };
    },
  });
  r.defineOp('set_volume', {
    label: 'Volume',
    apply(doc, op, ctx) {
      const notes = {};
      const [s, e] = span(op, ctx, notes);
      const g = clampNoted(notes, 'gain', num(op, 'gain'), 0, GAIN_MAX);
      doc.volumeRanges = setValuedRange(doc.volumeRanges, s, e, g, 1);
      return { start: s, end: e, gain: g, ...notes };
    },
  });
  r.defineOp('set_cursor_hidden', {
    label: 'Cursor visibility',
    apply(doc, op, ctx) {
      const notes = {};
      const [s, e] = span(op, ctx, notes);
      const hidden = op.hidden !== false;
      doc.cursorHiddenRanges = hidden ? unionRange(doc.cursorHiddenRanges, s, e) : subtractRange(doc.cursorHiddenRanges, s, e);
      return { start: s, end: e, hidden, ...notes };
    },
  });
  r.defineOp('set_transition', {
    label: 'Transition',
    apply(doc, op, ctx) {
      const t = num(op, 't');
      const seam = ctx.map().seams().find((x) => Math.abs(t - x.before) <= SEAM_REACH || Math.abs(t - x.after) <= SEAM_REACH);
      if (!seam) throw new OpError(`set_transition: ${t.toFixed(3)} s is not on a cut seam (cut first, then put the transition on the join)`);
      const style = has(op, 'style') ? String(op.style) : 'dissolve';
      doc.transitions = doc.transitions.filter((x) => Math.abs(x.t - seam.after) > 1e-6);
      if (style === 'none') return { t: seam.after, removed: true };
      if (!TRANSITION_STYLES.includes(style)) throw new OpError(`set_transition: style must be one of ${TRANSITION_STYLES.join(', ')} (or "none")`);
      const notes = {};
      const dur = clampNoted(notes, 'dur', num(op, 'dur', 0.5), 0.1, 2);
      doc.transitions = [...doc.transitions, { id: ctx.newId('tr'), t: seam.after, style, dur }];
      return { t: seam.after, style, dur, ...notes };
    },
  });
}

function defineCaptionOps(r) {
  r.defineOp('add_text', {
    label: 'Caption',
    apply(doc, op, ctx) {
      const notes = {};
      const zh = text(op, 'zh');
      const en = text(op, 'en');
      const lines = [];
      if (zh && zh.trim()) lines.push({ layer: 1, text: zh });
      if (en && en.trim()) lines.push({ layer: 2, text: en });
      if (!lines.length) throw new OpError('add_text: give the caption text in "zh", "en" or both');
      const insertId = text(op, 'insertId');
      let limit;
      if (insertId) limit = Number(findById(doc.inserts, insertId, 'insert card', 'add_text').duration) || 0;
      else limit = duration(ctx);
      const startKey = has(op, 't') ? 't' : 'start';
      const start = clampNoted(notes, startKey, num(op, startKey), 0, limit);
      let dur = has(op, 'dur') ? num(op, 'dur') : has(op, 'end') && startKey === 'start' ? num(op, 'end') - start : 3;
      if (!(dur > 0)) throw new OpError('add_text: the caption needs a positive duration');
      const end = Math.min(limit, start + dur);
      if (!(end - start > 0.01)) throw new OpError('add_text: the caption would start at the very end');
      const style = {};
      style.x = clampNoted(notes, 'x', num(op, 'x', 0.5), 0, 1);
      style.y = clampNoted(notes, 'y', num(op, 'y', 0.88), 0, 1);
      style.size = clampNoted(notes, 'size', num(op, 'size', 40), 8, 300);
      if (has(op, 'opacity')) style.opacity = clampNoted(notes, 'opacity', num(op, 'opacity'), 0, 1);
      if (has(op, 'color')) {
        if (!COLOR.test(String(op.color))) throw new OpError('add_text: "color" must be "#rrggbb"');
        style.color = String(op.color);
      }
      if (has(op, 'bg')) style.bg = backing(op.bg, 'add_text');
      if (has(op, 'grad')) style.grad = gradient(op.grad, 'add_text');
      // Where the caption came from ("speech": the recogniser), so that the speech
      // captions can be told from the person's own.
      const from = text(op, 'from');
      if (from) style.from = from;
      // A transcription the recogniser was unsure of: its words are likely wrong.
      if (op.rough === true) style.rough = true;
      const ids = [];
      // The second layer sits one line above the first, so both read.
      for (const l of lines) {
        const id = ctx.newId('sub');
        ids.push(id);
        const y = lines.length === 2 && l.layer === 2 ? style.y : lines.length === 2 ? clamp(style.y - (style.size * 1.4) / 1080, 0, 1) : style.y;
        doc.subtitles = [...doc.subtitles, { id, start, end, layer: l.layer, text: l.text, ...style, y, ...(insertId ? { insertId } : {}) }];
      }
      return { ids, start, end, ...(insertId ? { insertId } : {}), ...notes };
    },
  });
  r.defineOp('del_text', {
    label: 'Delete caption',
    apply(doc, op) {
      let gone;
      if (has(op, 'id')) {
        findById(doc.subtitles, op.id, 'caption', 'del_text');
        gone = doc.subtitles.filter((c) => String(c.id) === String(op.id));
      } else {
        const s = num(op, 'start');
        const e = num(op, 'end');
        const layer = has(op, 'layer') ? num(op, 'layer') : null;
        gone = doc.subtitles.filter((c) => !c.insertId && overlaps(c.start, c.end, Math.min(s, e), Math.max(s, e)) && (layer == null || c.layer === layer));
      }
      if (!gone.length) throw new OpError('del_text: no caption matched');
      const ids = new Set(gone.map((c) => c.id));
      doc.subtitles = doc.subtitles.filter((c) => !ids.has(c.id));
      const out = { removed: [...ids] };
      // A caption's own voice take goes with it when asked; takes live with the sound
      // panel's data, linked by the caption id.
      if (op.voice === true && doc.voiceover && Array.isArray(doc.voiceover.clips)) {
        const before = doc.voiceover.clips.length;
        doc.voiceover = { ...doc.voiceover, clips: doc.voiceover.clips.filter((c) => !ids.has(c.cueId)) };
        out.voiceTakesRemoved = before - doc.voiceover.clips.length;
      }
      return out;
    },
  });
  r.defineOp('edit_sub', {
    label: 'Edit caption',
    apply(doc, op) {
      let targets;
      if (has(op, 'id')) targets = [findById(doc.subtitles, op.id, 'caption', 'edit_sub')];
      else {
        const t = num(op, 't');
        const insertId = text(op, 'insertId');
        targets = doc.subtitles.filter((c) => (insertId ? c.insertId === insertId : !c.insertId) && t >= c.start && t <= c.end);
      }
      if (!targets.length) throw new OpError('edit_sub: no caption matched');
      const notes = {};
      const patch = {};
      if (has(op, 'size')) patch.size = clampNoted(notes, 'size', num(op, 'size'), 8, 300);
      if (has(op, 'x')) patch.x = clampNoted(notes, 'x', num(op, 'x'), 0, 1);
      if (has(op, 'y')) patch.y = clampNoted(notes, 'y', num(op, 'y'), 0, 1);
      if (has(op, 'opacity')) patch.opacity = clampNoted(notes, 'opacity', num(op, 'opacity'), 0, 1);
      if (has(op, 'color')) {
        if (!COLOR.test(String(op.color))) throw new OpError('edit_sub: "color" must be "#rrggbb"');
        patch.color = String(op.color);
      }
      if (has(op, 'bg')) patch.bg = backing(op.bg, 'edit_sub');
      const zh = text(op, 'zh');
      const en = text(op, 'en');
      const ids = new Set(targets.map((c) => c.id));
      doc.subtitles = doc.subtitles.map((c) => {
        if (!ids.has(c.id)) return c;
        const next = { ...c, ...patch };
        if (c.layer === 1 && zh !== undefined) next.text = zh;
        if (c.layer === 2 && en !== undefined) next.text = en;
        if (next.bg === false) delete next.bg;
        return next;
      });
      return { ids: [...ids], changed: [...Object.keys(patch), ...(zh !== undefined ? ['zh'] : []), ...(en !== undefined ? ['en'] : [])], ...notes };
    },
  });
  r.defineOp('set_title', {
    label: 'Title',
    apply(doc, op) {
      const zh = text(op, 'zh');
      const en = text(op, 'en');
      if (zh === undefined && en === undefined) throw new OpError('set_title: give "zh", "en" or both');
      doc.title = { ...doc.title, ...(zh !== undefined ? { zh } : {}), ...(en !== undefined ? { en } : {}) };
      return { ...doc.title };
    },
  });
}

function defineInsertOps(r) {
  r.defineOp('add_insert', {
    label: 'Insert card',
    apply(doc, op, ctx) {
      const path = text(op, 'path');
      if (!path || !path.trim()) throw new OpError('add_insert: "path" is required — the local image or video file to show');
      const ext = extensionOf(path);
      if (!INSERT_EXTENSIONS.includes(ext)) throw new OpError(`add_insert: unsupported card media ".${ext}"`);
      const notes = {};
      const t = clampNoted(notes, 't', num(op, 't'), 0, duration(ctx));
      let id = has(op, 'id') ? String(op.id) : ctx.newId('ins');
      if (doc.inserts.some((x) => String(x.id) === id)) throw new OpError(`add_insert: an insert card with id "${id}" exists already`);
      const card = {
        id,
        t,
        path,
        duration: clampNoted(notes, 'duration', num(op, 'duration', 3), 0.1, 600),
        fit: op.fit === 'cover' ? 'cover' : 'contain',
        inOffset: VIDEO_EXTENSIONS.includes(ext) ? Math.max(0, num(op, 'inOffset', 0)) : 0,
        fade: clampNoted(notes, 'fade', num(op, 'fade', 0), 0, 5),
      };
      if (isObj(op.motion)) card.motion = op.motion;
      doc.inserts = [...doc.inserts, card];
      return { id, t, duration: card.duration, ...notes };
    },
  });
  r.defineOp('del_insert', {
    label: 'Delete card',
    apply(doc, op) {
      const card = findById(doc.inserts, op.id, 'insert card', 'del_insert');
      doc.inserts = doc.inserts.filter((x) => x !== card);
      const orphans = doc.subtitles.filter((c) => c.insertId === card.id).length;
      doc.subtitles = doc.subtitles.filter((c) => c.insertId !== card.id);
      return { id: card.id, captionsRemoved: orphans };
    },
  });
  r.defineOp('set_insert', {
    label: 'Retime card',
    apply(doc, op, ctx) {
      const card = findById(doc.inserts, op.id, 'insert card', 'set_insert');
      const notes = {};
      const next = { ...card };
      if (has(op, 'duration')) next.duration = clampNoted(notes, 'duration', num(op, 'duration'), 0.1, 600);
      if (has(op, 'inOffset')) next.inOffset = Math.max(0, num(op, 'inOffset'));
      if (has(op, 't')) next.t = clampNoted(notes, 't', num(op, 't'), 0, duration(ctx));
      if (has(op, 'fade')) next.fade = clampNoted(notes, 'fade', num(op, 'fade'), 0, 5);
      doc.inserts = doc.inserts.map((x) => (x === card ? next : x));
      // Captions on the card count from its first frame: they follow a move unchanged,
      // and a shorter card trims them.
      doc.subtitles = doc.subtitles
        .map((c) => (c.insertId === card.id ? { ...c, end: Math.min(c.end, next.duration) } : c))
        .filter((c) => c.insertId !== card.id || c.end - c.start > 0.01);
      return { id: card.id, t: next.t, duration: next.duration, inOffset: next.inOffset, fade: next.fade, ...notes };
    },
  });
}

function defineHighlightOps(r) {
  r.defineOp('add_highlight', {
    label: 'Highlight',
    apply(doc, op, ctx) {
      const notes = {};
      const D = duration(ctx);
      const h = {
        id: ctx.newId('hl'),
        t: clampNoted(notes, 't', num(op, 't'), 0, D),
        dur: clampNoted(notes, 'dur', num(op, 'dur', 2), 0.3, 60),
        zoom: clampNoted(notes, 'zoom', num(op, 'zoom', 2), 1, 6),
        speed: clampNoted(notes, 'speed', num(op, 'speed', 1), 0.1, 1),
        freeze: op.freeze === true,
      };
      if (has(op, 'x') || has(op, 'y')) {
        h.x = clampNoted(notes, 'x', num(op, 'x', 0.5), 0, 1);
        h.y = clampNoted(notes, 'y', num(op, 'y', 0.5), 0, 1);
      }
      doc.highlights = [...doc.highlights, h];
      return { ...h, ...notes };
    },
  });
  r.defineOp('del_highlight', {
    label: 'Delete highlight',
    apply(doc, op) {
      const s = num(op, 'start');
      const e = num(op, 'end');
      const gone = doc.highlights.filter((h) => overlaps(h.t - h.dur / 2, h.t + h.dur / 2, Math.min(s, e), Math.max(s, e)) || (h.t >= Math.min(s, e) && h.t <= Math.max(s, e)));
      if (!gone.length) throw new OpError('del_highlight: no highlight in that range');
      doc.highlights = doc.highlights.filter((h) => !gone.includes(h));
      return { removed: gone.map((h) => h.id) };
    },
  });
  r.defineTiming((doc) => {
    const speeds = [];
    const holds = [];
    for (const h of doc.highlights) {
      if (h.freeze) holds.push({ t: h.t, dur: Math.max(0.3, h.dur), id: h.id });
      else if (h.speed < 0.999) speeds.push([Math.max(h.t - h.dur / 2, 0), h.t + h.dur / 2, h.speed]);
    }
    return { speeds, holds };
  });
  // A card holds the film for the frames it is made of at the film's rate (the export's).
  r.defineTiming((doc) => ({ holds: doc.inserts.map((c) => ({ t: c.t, dur: cardFilmLength(c, doc.exportOptions?.fps), id: c.id })) }));
}

// A change of the person's blocks keeps an automatic camera automatic around them; with
// the camera off it turns the blocks on.
const ownMode = (doc) => (doc.camera.mode === 'off' ? 'manual' : doc.camera.mode);

function defineZoomOps(r) {
  // Takes the automatic plan as the project's own segments; the editor sends it in the
  // same batch as the first change of a block, so that one undo returns to the automatic
  // camera.
  r.defineOp('zoom_adopt', {
    label: 'Edit the camera',
    apply(doc, op) {
      if (!Array.isArray(op.segments)) throw new OpError('zoom_adopt: "segments" must be a list');
      doc.camera = { ...doc.camera, mode: 'manual', segments: normalizeSegments(op.segments, doc.duration), cleared: [] };
      return { segments: doc.camera.segments.length };
    },
  });
  // Takes one block of the automatic plan as the person's own; the camera stays automatic
  // elsewhere.
  r.defineOp('zoom_take', {
    label: 'Edit the camera',
    apply(doc, op) {
      if (!isObj(op.segment) || op.segment.id == null) throw new OpError('zoom_take: "segment" must be a zoom block with an "id"');
      if (doc.camera.mode !== 'auto') throw new OpError('zoom_take: the camera is not automatic');
      const [seg] = normalizeSegments([op.segment], doc.duration);
      if (!seg) throw new OpError(`zoom_take: a zoom segment lasts at least ${MIN_SEGMENT} s`);
      const segs = doc.camera.segments;
      if (segs.some((x) => x.id === seg.id)) throw new OpError(`zoom_take: a zoom segment "${seg.id}" exists already`);
      if (segs.some((x) => overlaps(x.start, x.end, seg.start, seg.end))) throw new OpError('zoom_take: zoom segments cannot overlap');
      doc.camera = { ...doc.camera, segments: [...segs, seg] };
      return { id: seg.id };
    },
  });
  r.defineOp('zoom_add', {
    label: 'Add zoom',
    apply(doc, op, ctx) {
      const notes = {};
      const [s, e] = span(op, ctx, notes);
      if (e - s < MIN_SEGMENT) throw new OpError(`zoom_add: a zoom segment lasts at least ${MIN_SEGMENT} s`);
      const segs = doc.camera.segments;
      if (segs.some((x) => overlaps(x.start, x.end, s, e))) throw new OpError('zoom_add: zoom segments cannot overlap');
      const id = has(op, 'id') ? String(op.id) : ctx.newId('z');
      if (segs.some((x) => x.id === id)) throw new OpError(`zoom_add: a zoom segment "${id}" exists already`);
      const seg = {
        id,
        start: s,
        end: e,
        zoom: clampNoted(notes, 'zoom', num(op, 'zoom', 2), ZOOM_MIN, ZOOM_MAX),
        x: clampNoted(notes, 'x', num(op, 'x', 0.5), 0, 1),
        y: clampNoted(notes, 'y', num(op, 'y', 0.5), 0, 1),
        ease: clampNoted(notes, 'ease', num(op, 'ease', 0.5), 0, EASE_MAX),
        focusSet: has(op, 'x') || has(op, 'y'),
      };
      doc.camera = { ...doc.camera, mode: ownMode(doc), segments: [...segs, seg] };
      return { ...seg, ...notes };
    },
  });
  // Moves (start only), resizes (start or end) and sets level, focus and ease.
  r.defineOp('zoom_set', {
    label: 'Change zoom',
    apply(doc, op, ctx) {
      const segs = doc.camera.segments;
      const seg = findById(segs, op.id, 'zoom segment', 'zoom_set');
      const D = duration(ctx);
      const notes = {};
      let next = { ...seg };
      if (has(op, 'start') && has(op, 'end')) {
        // A move keeps the length when both edges come and the length is unchanged.
        const s = num(op, 'start');
        const e = num(op, 'end');
        if (Math.abs(e - s - (seg.end - seg.start)) < 1e-6) Object.assign(next, moveSegment(segs, seg.id, s, D));
        else {
          const a = resizeSegment(segs, seg.id, 'start', s, D);
          const b = resizeSegment([...segs.filter((x) => x !== seg), { ...seg, start: a.start }], seg.id, 'end', e, D);
          Object.assign(next, { start: a.start, end: Math.max(b.end, a.start + MIN_SEGMENT) });
        }
      } else if (has(op, 'start')) Object.assign(next, resizeSegment(segs, seg.id, 'start', num(op, 'start'), D));
      else if (has(op, 'end')) Object.assign(next, resizeSegment(segs, seg.id, 'end', num(op, 'end'), D));
      if (has(op, 'zoom')) next.zoom = clampNoted(notes, 'zoom', num(op, 'zoom'), ZOOM_MIN, ZOOM_MAX);
      if (has(op, 'x')) next.x = clampNoted(notes, 'x', num(op, 'x'), 0, 1);
      if (has(op, 'y')) next.y = clampNoted(notes, 'y', num(op, 'y'), 0, 1);
      if (has(op, 'x') || has(op, 'y')) next.focusSet = true;
      if (has(op, 'ease')) next.ease = clampNoted(notes, 'ease', num(op, 'ease'), 0, EASE_MAX);
      doc.camera = { ...doc.camera, mode: ownMode(doc), segments: segs.map((x) => (x === seg ? next : x)) };
      return { ...next, ...notes };
    },
  });
  r.defineOp('zoom_del', {
    label: 'Delete zoom',
    apply(doc, op) {
      const seg = findById(doc.camera.segments, op.id, 'zoom segment', 'zoom_del');
      const auto = doc.camera.mode === 'auto';
      // Over the automatic camera a deleted block leaves its span without zoom.
      const cleared = auto ? unionRange(doc.camera.cleared || [], seg.start, seg.end) : doc.camera.cleared;
      doc.camera = { ...doc.camera, mode: ownMode(doc), segments: doc.camera.segments.filter((x) => x !== seg), cleared };
      return { id: seg.id };
    },
  });
  // Camera mode ("auto" drops the adopted segments), strength and log offset.
  r.defineOp('camera_set', {
    label: 'Camera',
    apply(doc, op) {
      const notes = {};
      const next = { ...doc.camera };
      if (has(op, 'mode')) {
        if (!['auto', 'manual', 'off'].includes(op.mode)) throw new OpError('camera_set: mode is "auto", "manual" or "off"');
        next.mode = op.mode;
        if (op.mode === 'auto') Object.assign(next, { segments: [], cleared: [] });
      }
      if (has(op, 'strength')) next.strength = clampNoted(notes, 'strength', num(op, 'strength'), 0, 2);
      if (has(op, 'offsetMs')) next.offsetMs = Math.round(num(op, 'offsetMs'));
      doc.camera = next;
      return { mode: next.mode, strength: next.strength, offsetMs: next.offsetMs, ...notes };
    },
  });
}

function defineMarkerOps(r) {
  for (const [kind, list, prefix] of [['chapter', 'chapters', 'ch'], ['mark', 'marks', 'mk']]) {
    r.defineOp(`add_${kind}`, {
      label: kind === 'chapter' ? 'Chapter' : 'Mark',
      apply(doc, op, ctx) {
        const notes = {};
        const t = clampNoted(notes, 't', num(op, 't'), 0, duration(ctx));
        const label = text(op, 'label') ?? '';
        if (kind === 'chapter' && doc.chapters.some((c) => Math.abs(c.t - t) < 0.05)) throw new OpError('add_chapter: a chapter starts here already');
        const item = { id: ctx.newId(prefix), t, label };
        doc[list] = [...doc[list], item];
        return { ...item, ...notes };
      },
    });
    r.defineOp(`set_${kind}`, {
      label: kind === 'chapter' ? 'Chapter' : 'Mark',
      apply(doc, op, ctx) {
        const item = findById(doc[list], op.id, kind, `set_${kind}`);
        const notes = {};
        const next = { ...item };
        if (has(op, 't')) next.t = clampNoted(notes, 't', num(op, 't'), 0, duration(ctx));
        if (has(op, 'label')) next.label = text(op, 'label');
        doc[list] = doc[list].map((x) => (x === item ? next : x));
        return { ...next, ...notes };
      },
    });
    r.defineOp(`del_${kind}`, {
      label: kind === 'chapter' ? 'Delete chapter' : 'Delete mark',
      apply(doc, op) {
        const item = findById(doc[list], op.id, kind, `del_${kind}`);
        doc[list] = doc[list].filter((x) => x !== item);
        return { id: item.id };
      },
    });
  }
}

// Settings groups: a patch of known keys, each checked against its default's type.
function defineSettingOps(r) {
  const patchOp = (name, field, defaults, checks = {}) =>
    r.defineOp(name, {
      label: 'Settings',
      apply(doc, op) {
        const patch = {};
        for (const [k, v] of Object.entries(op)) {
          if (k === 'op') continue;
          if (!(k in defaults)) throw new OpError(`${name}: unknown setting "${k}"`);
          if (typeof v !== typeof defaults[k]) throw new OpError(`${name}: "${k}" must be a ${typeof defaults[k]}`);
          patch[k] = checks[k] ? checks[k](v) : v;
        }
        if (!Object.keys(patch).length) throw new OpError(`${name}: nothing to change`);
        doc[field] = { ...doc[field], ...patch };
        return patch;
      },
    });
  patchOp('set_cursor', 'cursor', { composite: true, smooth: true, scale: 100, clickSound: false, clickSoundVolume: 80 }, {
    scale: (v) => clamp(v, 20, 400),
    clickSoundVolume: (v) => clamp(v, 0, 200),
  });
  patchOp('set_export', 'exportOptions', EXPORT_DEFAULTS, {
    fps: (v) => ([24, 30, 60].includes(v) ? v : 30),
    shutterAngle: (v) => clamp(v, 45, 180),
    padding: (v) => clamp(v, 50, 100),
    layout: (v) => {
      if (!LAYOUTS.includes(v)) throw new OpError(`set_export: "layout" is ${LAYOUTS.map((x) => `"${x}"`).join(', ')}`);
      return v;
    },
  });
  r.defineOp('set_effects', {
    label: 'Effects',
    apply(doc, op) {
      if (op.effects !== null && !isObj(op.effects)) throw new OpError('set_effects: "effects" must be an object or null');
      doc.effects = op.effects === null ? null : { ...(doc.effects || {}), ...op.effects };
      return { effects: doc.effects };
    },
  });
  r.defineOp('set_speech_captions', {
    label: 'Captions from speech',
    apply(doc, op) {
      if (typeof op.on !== 'boolean') throw new OpError('set_speech_captions: "on" must be true or false');
      doc.speechCaptions = op.on;
      return { on: op.on };
    },
  });
  r.defineOp('set_sfx', {
    label: 'Sound effects',
    apply(doc, op) {
      if (!['auto', 'on', 'off'].includes(op.value)) throw new OpError('set_sfx: value is "auto", "on" or "off"');
      doc.sfx = op.value;
      return { sfx: op.value };
    },
  });
}

const round = (v) => Math.round(v * 1000) / 1000;

// The registry with the editor's own parts; panels and the director add theirs to it.
export function coreRegistry() {
  const r = createRegistry();
  defineFields(r);
  defineCutOps(r);
  defineCaptionOps(r);
  defineInsertOps(r);
  defineHighlightOps(r);
  defineZoomOps(r);
  defineMarkerOps(r);
  defineSettingOps(r);
  return r;
}
