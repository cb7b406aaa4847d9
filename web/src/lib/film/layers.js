// What the finished film shows at an output time, read from the export request itself
// (`exportArgs`): which insert card holds the picture, which captions are up and where
// their lines and backing plates sit, where each annotation lands on the frame under the
// camera. The placements follow the export's compositor (captions drawn centred on their
// position with the font at `font_size` per 720 lines, annotations tracked with the scene
// scaled by the camera), so the preview that draws them shows the film's frame.

import { aspectRatio, editedMap, exportArgs } from '../edit-model/export-args.js';
import { timeMapOf } from '../edit-model/model.js';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const even = (v) => Math.max(2, Math.round(v / 2) * 2);

// The output frame's size for the request: its height is the asked resolution (the
// recording's when none), its width follows the aspect.
export function outputSize(args, src) {
  const ratio = aspectRatio(args.aspect, src);
  const H = Number(args.maxHeight) > 0 ? Number(args.maxHeight) : src.h;
  return { W: even(H * ratio), H: even(H) };
}

// The film of a project: its request, its two clocks (the finished film with cards, and
// the edited video before cards, on which captions are timed) and the cards' spans.
export function buildFilm(registry, doc, { src = { w: 1920, h: 1080 } } = {}) {
  const args = exportArgs(registry, doc, { src });
  const map = timeMapOf(registry, doc);
  const edited = editedMap(registry, doc);
  const cardIds = new Set(doc.inserts.map((c) => c.id));
  const spans = new Map();
  for (const p of map.pieces) if (p.kind === 'hold' && cardIds.has(p.id)) spans.set(p.id, [p.outStart, p.outEnd]);
  const cards = (args.inserts || []).map((rec, i) => {
    const id = doc.inserts[i].id;
    const [start, end] = spans.get(id) || [rec.time, rec.time + rec.duration];
    return { id, rec, start, end };
  });
  return {
    args,
    map,
    edited,
    src,
    out: outputSize(args, src),
    cards,
    texts: args.userTexts || [],
    stickers: args.userStickers || [],
  };
}

// A caption's opacity and upward slide at caption time t, or null when it is not up.
export function captionLook(rec, t) {
  if (!(t >= rec.start && t <= rec.end)) return null;
  const anim = rec.anim_style || 'none';
  const fade = anim === 'pop' || anim === 'typewriter' ? 0.1 : anim === 'fade' || anim === 'slide_up' ? 0.2 : 0;
  let f = 1;
  if (fade > 0) {
    if (t < rec.start + fade) f = (t - rec.start) / fade;
    else if (t > rec.end - fade) f = (rec.end - t) / fade;
  }
  const alpha = clamp(f, 0, 1) * (rec.opacity != null ? clamp(rec.opacity, 0, 1) : 1);
  const dy = anim === 'slide_up' && t < rec.start + 0.2 ? Math.round(((t - rec.start) / -0.2 + 1) * 50) : 0;
  return { alpha, dy };
}

// The caption's lines and plate in output pixels: lines centred on (pos_x W, pos_y H),
// 1.3 font sizes apart; the plate `bg.w x bg.h` (pixels at 720 lines) centred there.
export function captionLayout(rec, out) {
  const s = out.H / 720;
  const fs = Math.max(12, Math.round((Number(rec.font_size) || 36) * s));
  const L = Math.round(fs * 1.3);
  const lines = String(rec.text || '').replace(/\r/g, '').split('\n');
  const k = lines.length;
  const cx = Math.trunc(rec.pos_x * out.W);
  const cy = Math.trunc(rec.pos_y * out.H);
  const used = lines
    .map((text, i) => ({ text, y: rec.pos_y * out.H + (i - (k - 1) / 2) * L, x: rec.pos_x * out.W }))
    .filter((ln) => k < 2 || ln.text.trim());
  const plate = (bg) => {
    if (!bg) return null;
    const w = Math.max(8, Math.round(bg.w * s));
    const h = Math.max(8, Math.round(bg.h * s));
    return { x: cx - Math.floor(w / 2), y: cy - Math.floor(h / 2), w, h, bg };
  };
  return { fs, lines: used, plate: plate(rec.bg), grad: rec.grad && rec.grad.colors && rec.grad.colors.length >= 2 ? plate(rec.grad) : null, outlined: !rec.bg };
}

export function mapPoint(geo, sx, sy) {
  const { crop, panel } = geo;
  return { x: panel.x + ((sx - crop.x) / Math.max(crop.w, 1e-6)) * panel.w, y: panel.y + ((sy - crop.y) / Math.max(crop.h, 1e-6)) * panel.h };
}

// A motion track's position at source time t (linear between its keys).
function trackAt(rec, t) {
  const ts = rec.track_t;
  if (!Array.isArray(ts) || !ts.length) return null;
  const at = (i) => ({ x: rec.track_x[i], y: rec.track_y[i], s: Array.isArray(rec.track_s) ? rec.track_s[i] ?? 1 : 1 });
  if (t <= ts[0]) return at(0);
  if (t >= ts[ts.length - 1]) return at(ts.length - 1);
  let i = 1;
  while (i < ts.length && ts[i] < t) i++;
  const a = at(i - 1);
  const b = at(i);
  const u = (t - ts[i - 1]) / Math.max(ts[i] - ts[i - 1], 1e-9);
  return { x: a.x + (b.x - a.x) * u, y: a.y + (b.y - a.y) * u, s: a.s + (b.s - a.s) * u };
}

// An annotation's centre and size on the output at source time t.
export function placeSticker(geo, rec, t) {
  const { W, H } = geo.out;
  const fx = rec.scale_x ?? rec.scale ?? 1;
  const fy = rec.scale_y ?? rec.scale ?? 1;
  if (rec.tracking === 'scene') {
    const tr = trackAt(rec, t) || { x: rec.pos_x, y: rec.pos_y, s: 1 };
    const c = mapPoint(geo, tr.x * geo.src.w, tr.y * geo.src.h);
    const unit = (geo.src.h / Math.max(geo.crop.h, 1e-6)) * geo.panel.h * (tr.s || 1);
    return { cx: c.x, cy: c.y, w: fx * unit, h: fy * unit, scene: true, tx: tr.x, ty: tr.y, unit };
  }
  if (rec.tracking === 'fixed') return { cx: rec.pos_x * W, cy: rec.pos_y * H, w: fx * H, h: fy * H, scene: false, unit: H };
  return { cx: (0.5 + 0.2 * (rec.pos_x - 0.5)) * W, cy: (0.5 + 0.2 * (rec.pos_y - 0.5)) * H, w: fx * H, h: fy * H, scene: false, unit: H };
}

// How an annotation looks `since` seconds after it came and `until` before it goes.
export function stickerLook(rec, since, until) {
  let alpha = 1;
  let progress = 1;
  let size = 1;
  if (rec.anim_style === 'draw') {
    if (until < 0.3) alpha = Math.max(0, until / 0.3);
    if (rec.sticker_type !== 'ink') {
      const u = 1 - clamp(2 * since, 0, 1);
      progress = 1 - u * u * u;
    }
  } else if (rec.anim_style === 'fade') {
    alpha = since < 0.3 ? Math.max(0, since / 0.3) : until < 0.3 ? Math.max(0, until / 0.3) : 1;
  } else if (rec.anim_style === 'bounce' && rec.sticker_type !== 'arrow' && rec.sticker_type !== 'box') {
    size = 1 + 0.25 * Math.sin((-2 * Math.PI * since) / 0.6);
  }
  if (rec.opacity != null) alpha *= clamp(rec.opacity, 0, 1);
  return { alpha, progress, size };
}

// The drawn arrow's shaft and head on the output: the stroke is a share of the frame's
// height whatever the zoom.
export function arrowShape(geo, rec, at, look) {
  const H = geo.out.H;
  const vx = rec.vec_x ?? 0.08;
  const vy = rec.vec_y ?? 0;
  const tip = at.scene ? mapPoint(geo, (at.tx + vx) * geo.src.w, (at.ty + vy) * geo.src.h) : { x: (rec.pos_x + vx) * geo.out.W, y: (rec.pos_y + vy) * H };
  const dx = (tip.x - at.cx) * look.progress;
  const dy = (tip.y - at.cy) * look.progress;
  const length = Math.hypot(dx, dy);
  const width = Math.max(1.5, clamp(rec.stroke ?? 0.006, 0.002, 0.02) * H);
  const head = rec.head !== false ? Math.min(length, Math.max(4 * width, 0.0167 * H)) : 0;
  const ux = length > 1e-6 ? dx / length : 1;
  const uy = length > 1e-6 ? dy / length : 0;
  const end = { x: at.cx + dx, y: at.cy + dy };
  const base = { x: end.x - ux * head, y: end.y - uy * head };
  return {
    tail: { x: at.cx, y: at.cy },
    tip: end,
    base,
    c1: { x: base.x - uy * 0.6 * head, y: base.y + ux * 0.6 * head },
    c2: { x: base.x + uy * 0.6 * head, y: base.y - ux * 0.6 * head },
    width,
  };
}

// A box's outline: its stroke a share of the frame's height, its corner radius a share of
// its shorter half side.
export function boxShape(geo, rec, at) {
  const sw = Math.max(clamp(rec.stroke ?? 0.006, 0.002, 0.02) * geo.out.H, 1.5);
  const hx = Math.max(at.w / 2, 0.5);
  const hy = Math.max(at.h / 2, 0.5);
  const rf = clamp(rec.radius ?? 0, 0, 0.5);
  return { cx: at.cx, cy: at.cy, hx, hy, stroke: sw, radius: Math.min(Math.max(0.75 * sw, 2 * rf * Math.min(hx, hy)), hx, hy), ellipse: rec.shape === 'ellipse' };
}

// A redaction's box on the output: its feather and corner in pixels, its mosaic cell (or
// blur radius) a share of the recording's height under the camera.
export function redactShape(rec, at) {
  const k = Math.max(Math.min(at.w, at.h), 0);
  return {
    cx: at.cx,
    cy: at.cy,
    w: at.w,
    h: at.h,
    angle: rec.angle || 0,
    edge: Math.max(Math.max(rec.feather || 0, 0) * k, 1),
    radius: Math.min(k * clamp(rec.radius || 0, 0, 0.5), at.w / 2, at.h / 2),
    cell: (rec.cell ?? 0.02) * at.unit,
    fill: rec.redact_fill === 'blur' || rec.redact_fill === 'mosaic' ? rec.redact_fill : 'solid',
    color: rec.color || '#0b0b10',
  };
}

// When an annotation shows: its own seconds since it came, or null.
export function stickerSince(rec, srcT, filmT) {
  if (rec.film_start != null && rec.film_end != null) return filmT >= rec.film_start && filmT <= rec.film_end ? filmT - rec.film_start : null;
  return srcT >= rec.start && srcT <= rec.end ? srcT - rec.start : null;
}

// What the film holds at output time `o`: the source frame (or the card holding the
// picture), the caption clock, the captions and annotations that are up.
export function frameAt(film, o) {
  const T = clamp(Number(o) || 0, 0, film.map.outputDuration);
  const loc = film.map.locate(T);
  const card = film.cards.find((c) => T >= c.start - 1e-6 && T < c.end - 1e-6) || null;
  if (card) {
    const local = T - card.start;
    const texts = (card.rec.texts || []).map((rec) => ({ rec, look: captionLook(rec, local) })).filter((x) => x.look);
    return { o: T, src: loc.src, card: { ...card, local }, captions: texts, stickers: [] };
  }
  const captionT = film.edited.toOutput(loc.src);
  const captions = film.texts.map((rec) => ({ rec, look: captionLook(rec, captionT) })).filter((x) => x.look);
  const stickers = [];
  for (const rec of film.stickers) {
    const since = stickerSince(rec, loc.src, T);
    if (since == null) continue;
    const until = rec.film_start != null && rec.film_end != null ? rec.film_end - T : rec.end - loc.src;
    stickers.push({ rec, since, look: stickerLook(rec, since, until) });
  }
  return { o: T, src: loc.src, card: null, captions, stickers, captionT };
}

// A card's picture on the output: contained (letterboxed on black) or filling the frame.
export function cardFit(rec, img, out) {
  const iw = img.w || 1;
  const ih = img.h || 1;
  const k = rec.fit === 'cover' ? Math.max(out.W / iw, out.H / ih) : Math.min(out.W / iw, out.H / ih);
  const w = iw * k;
  const h = ih * k;
  return { x: (out.W - w) / 2, y: (out.H - h) / 2, w, h };
}

// A card's opacity over the frozen frame at its own time: it fades in and out over
// `fade` seconds.
export function cardAlpha(rec, local) {
  const fade = Number(rec.fade) || 0;
  if (!(fade > 0)) return 1;
  return clamp(Math.min(local / fade, (rec.duration - local) / fade), 0, 1);
}


