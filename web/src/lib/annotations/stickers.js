// Annotations on the recording: redactions, arrows, boxes, pictures and ink as sticker
// records, and spotlight segments. Positions are shares of the recording's frame (the
// box's left/top corner and size); times are source seconds. A sticker with "scene"
// tracking follows the recording under the camera's zoom; with `track` keys it follows a
// tracked object.
import { OpError, isObj, has, num } from '../edit-model/registry.js';

export const REDACT_FILLS = ['solid', 'mosaic', 'blur'];
export const ARROW_STYLES = ['ar1', 'ar2', 'ar3'];
export const SPOT_MODES = ['follow', 'lock', 'fixed', 'screen'];
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const COLOR = /^#[0-9a-fA-F]{6}$/;

function timeSpan(op, ctx) {
  const D = ctx.duration;
  if (!(D > 0)) throw new OpError(`${op.op}: the recording's length is not known yet`);
  let s = clamp(num(op, 'start'), 0, D);
  let e = clamp(num(op, 'end', s + 3), 0, D);
  if (e < s) [s, e] = [e, s];
  if (e - s < 0.05) throw new OpError(`${op.op}: the range is empty`);
  return [s, e];
}

// The op's `key` (as text) when it is one of `list`, `fallback` when the op leaves it out;
// any other value fails the op named `opName`.
function choice(op, key, list, fallback, opName) {
  const v = has(op, key) ? String(op[key]) : fallback;
  if (!list.includes(v)) throw new OpError(`${opName}: ${key} is one of ${list.join(', ')}`);
  return v;
}

function box(op, dw = 0.2, dh = 0.1) {
  const w = clamp(num(op, 'w', dw), 0.005, 1);
  const h = clamp(num(op, 'h', dh), 0.005, 1);
  return { x: clamp(num(op, 'x', 0.5 - w / 2), 0, 1 - w), y: clamp(num(op, 'y', 0.5 - h / 2), 0, 1 - h), w, h };
}

function tracking(op) {
  const tr = op.track;
  if (tr == null || tr === false) return {};
  if (!isObj(tr) || !Array.isArray(tr.t) || !Array.isArray(tr.x) || !Array.isArray(tr.y) || tr.t.length !== tr.x.length || tr.t.length !== tr.y.length) {
    throw new OpError(`${op.op}: "track" must hold equal lists t, x, y (from the tracker)`);
  }
  return { track: { t: tr.t.map(Number), x: tr.x.map(Number), y: tr.y.map(Number), ...(Array.isArray(tr.s) ? { s: tr.s.map(Number) } : {}) }, t0: num(op, 't0', tr.t[0] ?? 0) };
}

const color = (op, def) => {
  if (!has(op, 'color')) return def;
  if (!COLOR.test(String(op.color))) throw new OpError(`${op.op}: "color" must be "#rrggbb"`);
  return String(op.color);
};

// A source-time window [start, end] of a delete by time; and whether a timed record shows
// in it (a window of no length: at that moment).
function timeWindow(op) {
  const s = num(op, 'start');
  const e = num(op, 'end', s);
  return e < s ? [e, s] : [s, e];
}
const overlaps = (x, s, e) => (e > s ? x.start < e && x.end > s : x.start <= s && x.end >= s);

// del_redact by time: the redactions overlapping the window go.
function deleteRedactsIn(doc, op) {
  const [s, e] = timeWindow(op);
  const hit = (x) => x.kind === 'redact' && overlaps(x, s, e);
  const gone = doc.stickers.filter(hit);
  if (!gone.length) throw new OpError(`del_redact: no redaction overlaps ${s}–${e} s`);
  doc.stickers = doc.stickers.filter((x) => !hit(x));
  return { ids: gone.map((x) => x.id), start: s, end: e };
}

// The ops that add an annotation: a redaction, an arrow, a box, a picture, a drawing.
function defineAddOps(r) {
  r.defineOp('add_redact', {
    label: 'Redact',
    apply(doc, op, ctx) {
      const [start, end] = timeSpan(op, ctx);
      // Solid unless asked: mosaic cells or a light blur over text can sometimes be read back.
      const fill = choice(op, 'fill', REDACT_FILLS, 'solid', 'add_redact');
      const s = {
        id: ctx.newId('rd'), kind: 'redact', start, end, ...box(op), fill, color: color(op, '#000000'),
        feather: clamp(num(op, 'feather', 0), 0, 1), radius: clamp(num(op, 'radius', 0), 0, 0.5), cell: clamp(num(op, 'cell', 0.02), 0.005, 0.06),
        // A redaction always hides something: never fainter than a tenth.
        opacity: clamp(num(op, 'opacity', 1), 0.1, 1), ...tracking(op),
      };
      if (has(op, 'finding')) s.finding = String(op.finding);
      doc.stickers = [...doc.stickers, s];
      return { id: s.id, start, end, fill };
    },
  });
  r.defineOp('add_arrow', {
    label: 'Arrow',
    apply(doc, op, ctx) {
      const [start, end] = timeSpan(op, ctx);
      const s = { id: ctx.newId('ar'), kind: 'arrow', start, end, x: clamp(num(op, 'x', 0.5), 0, 1), y: clamp(num(op, 'y', 0.5), 0, 1), ...tracking(op) };
      if (has(op, 'tx') || has(op, 'ty')) {
        // a drawn arrow from (x, y) to (tx, ty)
        s.tx = clamp(num(op, 'tx', s.x + 0.1), 0, 1);
        s.ty = clamp(num(op, 'ty', s.y), 0, 1);
        s.color = color(op, '#ff3b30');
        s.stroke = clamp(num(op, 'stroke', 0.006), 0.002, 0.02);
        s.head = op.head !== false;
      } else {
        const style = choice(op, 'style', ARROW_STYLES, 'ar1', 'add_arrow');
        Object.assign(s, { style, size: clamp(num(op, 'size', 0.12), 0.03, 0.5), angle: num(op, 'angle', 0) });
      }
      if (has(op, 'label')) s.label = String(op.label);
      doc.stickers = [...doc.stickers, s];
      return { id: s.id, start, end };
    },
  });
  r.defineOp('add_box', {
    label: 'Box',
    apply(doc, op, ctx) {
      const [start, end] = timeSpan(op, ctx);
      const s = {
        id: ctx.newId('bx'), kind: 'box', start, end, ...box(op), color: color(op, '#ff3b30'), stroke: clamp(num(op, 'stroke', 0.005), 0.001, 0.03),
        radius: clamp(num(op, 'radius', 0.1), 0, 0.5), shape: op.shape === 'ellipse' ? 'ellipse' : 'rect', ...tracking(op),
      };
      if (has(op, 'badge')) s.badge = Math.max(1, Math.floor(num(op, 'badge')));
      if (has(op, 'corner')) s.corner = String(op.corner);
      doc.stickers = [...doc.stickers, s];
      return { id: s.id, start, end };
    },
  });
  r.defineOp('add_picture', {
    label: 'Picture',
    apply(doc, op, ctx) {
      const [start, end] = timeSpan(op, ctx);
      if (typeof op.path !== 'string' || !op.path) throw new OpError('add_picture: "path" is required');
      const s = { id: ctx.newId('pic'), kind: 'image', start, end, ...box(op, 0.2, 0.2), path: op.path, opacity: clamp(num(op, 'opacity', 1), 0, 1), ...tracking(op) };
      doc.stickers = [...doc.stickers, s];
      return { id: s.id, start, end };
    },
  });
  r.defineOp('add_ink', {
    label: 'Drawing',
    apply(doc, op, ctx) {
      const [start, end] = timeSpan(op, ctx);
      if (!Array.isArray(op.pts) || op.pts.length < 2) throw new OpError('add_ink: "pts" needs two or more [x, y] points');
      // [x, y] shares of the frame, with the second it was drawn at (from the stroke's
      // start) when the pen recorded it.
      const pts = op.pts.map((p) => {
        const q = [clamp(Number(p[0]) || 0, 0, 1), clamp(Number(p[1]) || 0, 0, 1)];
        if (Number.isFinite(Number(p[2])) && p[2] !== null) q.push(Math.max(0, Number(p[2])));
        return q;
      });
      const s = { id: ctx.newId('ink'), kind: 'ink', start, end, pts, color: color(op, '#ff3b30'), width: clamp(num(op, 'width', 0.006), 0.001, 0.05), ink: ['pen', 'line', 'arrow', 'rect', 'circle'].includes(op.ink) ? op.ink : 'pen' };
      doc.stickers = [...doc.stickers, s];
      return { id: s.id, start, end };
    },
  });
}

// The ops that change or delete an annotation.
function defineEditOps(r) {
  r.defineOp('set_sticker', {
    label: 'Change annotation',
    apply(doc, op, ctx) {
      const s = doc.stickers.find((x) => x.id === op.id);
      if (!s) throw new OpError(`set_sticker: no annotation "${op.id}"`);
      const next = { ...s };
      for (const k of ['start', 'end']) if (has(op, k)) next[k] = clamp(num(op, k), 0, ctx.duration || Infinity);
      for (const k of ['x', 'y', 'w', 'h', 'opacity']) if (has(op, k)) next[k] = clamp(num(op, k), 0, 1);
      // A drawn arrow's tip.
      for (const k of ['tx', 'ty']) if (has(op, k) && s.tx != null) next[k] = clamp(num(op, k), 0, 1);
      if (has(op, 'fill')) next.fill = choice(op, 'fill', REDACT_FILLS, null, 'set_sticker');
      if (has(op, 'color')) next.color = color(op);
      if (has(op, 'label')) next.label = String(op.label);
      if (has(op, 'track')) Object.assign(next, tracking(op));
      if (op.track === false) delete next.track;
      if (!(next.end - next.start >= 0.05)) throw new OpError('set_sticker: the range is empty');
      doc.stickers = doc.stickers.map((x) => (x === s ? next : x));
      return { id: s.id };
    },
  });
  for (const name of ['del_sticker', 'del_redact']) {
    r.defineOp(name, {
      label: 'Delete annotation',
      apply(doc, op) {
        if (name === 'del_redact' && !has(op, 'id')) return deleteRedactsIn(doc, op);
        const s = doc.stickers.find((x) => x.id === op.id && (name === 'del_sticker' || x.kind === 'redact'));
        if (!s) throw new OpError(`${name}: no ${name === 'del_redact' ? 'redaction' : 'annotation'} "${op.id}"`);
        doc.stickers = doc.stickers.filter((x) => x !== s);
        return { id: s.id };
      },
    });
  }
}

// The ops of the spotlights: add one, delete one or those in a time window.
function defineSpotlightOps(r) {
  r.defineOp('add_spotlight', {
    label: 'Spotlight',
    apply(doc, op, ctx) {
      const [start, end] = timeSpan(op, ctx);
      const mode = choice(op, 'mode', SPOT_MODES, 'follow', 'add_spotlight');
      const s = {
        id: ctx.newId('sp'), start, end, mode, x: clamp(num(op, 'x', 0.5), 0, 1), y: clamp(num(op, 'y', 0.5), 0, 1),
        radius: clamp(num(op, 'radius', 0.2), 0.08, 0.6), dim: clamp(num(op, 'dim', 0.7), 0.1, 0.9), feather: clamp(num(op, 'feather', 0.01), 0, 0.8), blur: clamp(num(op, 'blur', 0), 0, 1),
      };
      doc.spotlights = [...doc.spotlights, s];
      return { id: s.id, start, end, mode };
    },
  });
  r.defineOp('del_spotlight', {
    label: 'Delete spotlight',
    apply(doc, op) {
      if (!has(op, 'id')) {
        const [s, e] = timeWindow(op);
        const gone = doc.spotlights.filter((x) => overlaps(x, s, e));
        if (!gone.length) throw new OpError(`del_spotlight: no spotlight overlaps ${s}–${e} s`);
        doc.spotlights = doc.spotlights.filter((x) => !overlaps(x, s, e));
        return { ids: gone.map((x) => x.id), start: s, end: e };
      }
      const s = doc.spotlights.find((x) => x.id === op.id);
      if (!s) throw new OpError(`del_spotlight: no spotlight "${op.id}"`);
      doc.spotlights = doc.spotlights.filter((x) => x !== s);
      return { id: s.id };
    },
  });
}

export function installAnnotations(r) {
  r.defineField('stickers', { defaults: () => [], normalize: (v) => (Array.isArray(v) ? v.filter((s) => isObj(s) && typeof s.kind === 'string').sort((a, b) => a.start - b.start) : []) });
  r.defineField('spotlights', { defaults: () => [], normalize: (v) => (Array.isArray(v) ? v.filter(isObj).sort((a, b) => a.start - b.start) : []) });

  defineAddOps(r);
  defineEditOps(r);
  defineSpotlightOps(r);

  r.defineTimelinePart((doc) => ({
    annotations: doc.stickers.filter((s) => s.kind !== 'redact').map((s) => ({ ...s, track: s.track ? { keys: s.track.t.length } : undefined })),
    redacts: doc.stickers.filter((s) => s.kind === 'redact').map((s) => ({ ...s, track: s.track ? { keys: s.track.t.length } : undefined })),
    spotlights: doc.spotlights.map((s) => ({ ...s })),
  }));
  r.defineExportPart((doc, { src }) => exportAnnotations(doc, src));
}

const round = (v) => Math.round(Number(v) * 10000) / 10000;
const round2 = (v) => Math.round(Number(v) * 100) / 100;

// An ink drawing as the export's sticker fields: placed at its first point, its geometry
// in pixels of the recording relative to that point (the export scales them with the
// camera), freehand strokes as timed points [x, y, t], the other kinds from their first
// to their last point; the stroke width in pixels too.
export function inkRecord(s, src = { w: 1920, h: 1080 }) {
  const W = src.w || 1920;
  const H = src.h || 1080;
  const [x0, y0] = s.pts[0];
  const px = (p) => [round2((p[0] - x0) * W), round2((p[1] - y0) * H)];
  const ink = { kind: s.ink, w: round2(Math.max(1, (s.width || 0.006) * H)) };
  if (s.ink === 'pen') ink.pts = s.pts.map((p) => [...px(p), round(p[2] ?? 0)]);
  else {
    ink.from = px(s.pts[0]);
    ink.to = px(s.pts[s.pts.length - 1]);
  }
  return { pos_x: round(x0), pos_y: round(y0), ink };
}

// The export's sticker records and spotlight segments. Sizes go in units of the
// recording's height (what "scene" tracking scales by).
export function exportAnnotations(doc, src = { w: 1920, h: 1080 }) {
  const aspect = (src.w || 16) / (src.h || 9);
  const out = {};
  const stickers = [];
  for (const s of doc.stickers) {
    const rec = { sticker_type: s.kind, tracking: 'scene', start: round(s.start), end: round(s.end), anim_style: s.anim || 'none', opacity: s.opacity ?? 1, color: s.color || '#ff3b30', angle: s.angle || 0, scale: 1 };
    if (s.kind === 'redact' || s.kind === 'box' || s.kind === 'image') {
      rec.pos_x = round(s.x + s.w / 2);
      rec.pos_y = round(s.y + s.h / 2);
      rec.scale_x = round(s.w * aspect);
      rec.scale_y = round(s.h);
    } else {
      rec.pos_x = round(s.x);
      rec.pos_y = round(s.y);
    }
    if (s.kind === 'redact') Object.assign(rec, { redact_fill: s.fill, feather: s.feather, radius: s.radius, cell: s.cell });
    if (s.kind === 'box') Object.assign(rec, { stroke: s.stroke, radius: s.radius, ...(s.shape === 'ellipse' ? { shape: 'ellipse' } : {}), ...(s.badge ? { badge_num: s.badge, badge_corner: s.corner || 'tl' } : {}) });
    if (s.kind === 'image') rec.image_path = s.path;
    if (s.kind === 'arrow') {
      if (s.tx != null) Object.assign(rec, { vec_x: round(s.tx - s.x), vec_y: round(s.ty - s.y), stroke: s.stroke, head: s.head !== false });
      else Object.assign(rec, { sticker_type: s.style, scale: s.size });
    }
    if (s.kind === 'ink') Object.assign(rec, inkRecord(s, src));
    if (s.track) {
      Object.assign(rec, { track_t: s.track.t, track_x: s.track.x, track_y: s.track.y, ...(s.track.s ? { track_s: s.track.s } : {}) });
    }
    stickers.push(rec);
  }
  if (stickers.length) out.userStickers = stickers;
  if (doc.spotlights.length) out.spotlightSegs = doc.spotlights.map((s) => ({ start: round(s.start), end: round(s.end), mode: s.mode, x: s.x, y: s.y, radius: s.radius, dim: s.dim, blur: s.blur, feather: s.feather }));
  return out;
}
