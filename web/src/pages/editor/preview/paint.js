// Paints the film's layers over the preview's picture, in the export's order: the insert
// card holding the frame, the drawn cursor, the annotations (redactions cover only their
// box), then the captions with their backing plates. Coordinates are the output frame's
// pixels; the canvas is scaled to the preview's box.
import { mapPoint, placeSticker, arrowShape, boxShape, redactShape, captionLayout, cardFit, cardAlpha } from '../../../lib/film/layers.js';
import { cursorAt, logKey, spriteSlot, spriteBox, clickRipples } from '../../../lib/film/cursor.js';
import { rimStops } from '../../../lib/film/spotlight.js';

const FONT = '"Noto Sans CJK SC", "Noto Sans CJK JP", "Noto Sans CJK", "DejaVu Sans", sans-serif';

function hexRgb(hex, fallback = [0, 0, 0]) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex || '').trim());
  if (!m) return fallback;
  const v = parseInt(m[1], 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}
const rgba = (hex, a, fallback) => {
  const [r, g, b] = hexRgb(hex, fallback);
  return `rgba(${r},${g},${b},${a})`;
};

// A rounded rectangle's path (corners clamped to half the shorter side).
export function roundRect(g, x, y, w, h, r) {
  const k = Math.max(0, Math.min(r, w / 2, h / 2));
  g.beginPath();
  g.moveTo(x + k, y);
  g.arcTo(x + w, y, x + w, y + h, k);
  g.arcTo(x + w, y + h, x, y + h, k);
  g.arcTo(x, y + h, x, y, k);
  g.arcTo(x, y, x + w, y, k);
  g.closePath();
}

// A plate or gradient: its stops along `angle` (0 left to right, 90 top to bottom).
function stopsFill(g, p, angle) {
  const bg = p.bg;
  const colors = bg.colors || ['#000000'];
  const alphas = bg.alphas || [0.55];
  if (colors.length < 2) return rgba(colors[0], alphas[0] ?? 0.55);
  const th = ((angle + 90) * Math.PI) / 180;
  const sn = Math.sin(th);
  const cs = Math.cos(th);
  const len = Math.max(Math.abs(cs) * p.h + Math.abs(sn) * p.w, 1e-6);
  const cx = p.x + p.w / 2;
  const cy = p.y + p.h / 2;
  // t = ((x - cx) sn - (y - cy) cs) / len + 0.5
  const dx = (sn * len) / 2;
  const dy = (-cs * len) / 2;
  const grad = g.createLinearGradient(cx - dx, cy - dy, cx + dx, cy + dy);
  const n = Math.min(colors.length, alphas.length, 3);
  const pos = Array.isArray(bg.positions) && bg.positions.length >= n ? bg.positions : colors.slice(0, n).map((_, i) => i / Math.max(1, n - 1));
  for (let i = 0; i < n; i++) grad.addColorStop(Math.min(1, Math.max(0, pos[i])), rgba(colors[i], alphas[i]));
  return grad;
}

function paintCaption(g, rec, look, out) {
  const lay = captionLayout(rec, out);
  g.save();
  g.globalAlpha = look.alpha;
  g.translate(0, look.dy);
  if (lay.plate) {
    const p = lay.plate;
    const single = !(p.bg.colors && p.bg.colors.length > 1);
    g.fillStyle = stopsFill(g, p, single ? 90 : p.bg.angle || 0);
    roundRect(g, p.x, p.y, p.w, p.h, Math.min(0.5, Math.max(0, p.bg.radius || 0)) * Math.min(p.w, p.h));
    g.fill();
  }
  g.font = `${lay.fs}px ${FONT}`;
  g.textAlign = 'center';
  g.textBaseline = 'alphabetic';
  g.lineJoin = 'round';
  for (const ln of lay.lines) {
    const m = g.measureText(ln.text);
    const asc = m.actualBoundingBoxAscent || lay.fs * 0.8;
    const desc = m.actualBoundingBoxDescent || lay.fs * 0.2;
    const base = ln.y - (asc + desc) / 2 + asc;
    if (lay.grad) {
      g.fillStyle = stopsFill(g, { ...lay.grad, bg: lay.grad.bg }, lay.grad.bg.angle || 0);
    } else {
      if (lay.outlined) {
        g.fillStyle = 'rgba(0,0,0,0.6)';
        g.fillText(ln.text, ln.x + 2, base + 2);
        g.strokeStyle = '#000';
        g.lineWidth = 6;
        g.strokeText(ln.text, ln.x, base);
      }
      g.fillStyle = rec.color || '#ffffff';
    }
    g.fillText(ln.text, ln.x, base);
  }
  g.restore();
}

// A redaction: a solid fill, or cells (or a blur) of the picture under the box only.
function paintRedact(g, r, geo, picture, scratch) {
  g.save();
  g.translate(r.cx, r.cy);
  g.rotate((r.angle * Math.PI) / 180);
  roundRect(g, -r.w / 2, -r.h / 2, r.w, r.h, r.radius);
  g.clip();
  if (r.fill === 'solid' || !picture) {
    g.fillStyle = r.fill === 'solid' ? rgba(r.color, 1, [11, 11, 16]) : 'rgb(40,40,48)';
    g.fillRect(-r.w / 2 - 1, -r.h / 2 - 1, r.w + 2, r.h + 2);
    g.restore();
    return;
  }
  // The box's part of the picture, in the picture's own pixels.
  const W2 = r.w / 2 + r.edge;
  const H2 = r.h / 2 + r.edge;
  const a = mapPointBack(geo, r.cx - W2, r.cy - H2);
  const b = mapPointBack(geo, r.cx + W2, r.cy + H2);
  const bs = r.fill === 'mosaic' ? Math.max(r.cell, 2) : Math.max(2, r.cell / 2);
  const cols = Math.max(1, Math.ceil((2 * W2) / bs));
  const rows = Math.max(1, Math.ceil((2 * H2) / bs));
  scratch.width = cols;
  scratch.height = rows;
  const s = scratch.getContext('2d');
  s.imageSmoothingEnabled = true;
  s.imageSmoothingQuality = 'high';
  s.drawImage(picture.el, a.x * picture.sx, a.y * picture.sy, Math.max(1, (b.x - a.x) * picture.sx), Math.max(1, (b.y - a.y) * picture.sy), 0, 0, cols, rows);
  g.imageSmoothingEnabled = r.fill !== 'mosaic';
  g.drawImage(scratch, 0, 0, cols, rows, -W2, -H2, cols * bs, rows * bs);
  g.restore();
}

const mapPointBack = (geo, ox, oy) => ({
  x: geo.crop.x + ((ox - geo.panel.x) / geo.panel.w) * geo.crop.w,
  y: geo.crop.y + ((oy - geo.panel.y) / geo.panel.h) * geo.crop.h,
});

function paintArrow(g, sh, color, alpha) {
  g.save();
  g.globalAlpha = alpha;
  g.strokeStyle = color;
  g.fillStyle = color;
  g.lineWidth = sh.width;
  g.lineCap = 'round';
  g.beginPath();
  g.moveTo(sh.tail.x, sh.tail.y);
  g.lineTo(sh.base.x, sh.base.y);
  g.stroke();
  g.beginPath();
  g.moveTo(sh.tip.x, sh.tip.y);
  g.lineTo(sh.c1.x, sh.c1.y);
  g.lineTo(sh.c2.x, sh.c2.y);
  g.closePath();
  g.fill();
  g.restore();
}

function paintBox(g, b, color, alpha) {
  g.save();
  g.globalAlpha = alpha;
  g.strokeStyle = color;
  g.lineWidth = b.stroke;
  if (b.ellipse) {
    g.beginPath();
    g.ellipse(b.cx, b.cy, b.hx, b.hy, 0, 0, Math.PI * 2);
  } else roundRect(g, b.cx - b.hx, b.cy - b.hy, 2 * b.hx, 2 * b.hy, b.radius);
  g.stroke();
  g.restore();
}

function paintInk(g, rec, at, geo, since) {
  const ink = rec.ink;
  if (!ink || ink.kind === 'board') return;
  const k = at.scene ? geo.panel.w / Math.max(geo.crop.w, 1e-6) : geo.out.W / Math.max(geo.src.w, 1);
  const P = (p) => ({ x: at.cx + p[0] * k, y: at.cy + p[1] * k });
  g.save();
  g.globalAlpha = rec.opacity ?? 1;
  g.strokeStyle = rec.color || '#ff3b30';
  g.lineWidth = Math.max(1, ink.w * k);
  g.lineCap = 'round';
  g.lineJoin = 'round';
  g.beginPath();
  if (ink.kind === 'pen' && Array.isArray(ink.pts)) {
    const pts = ink.pts.filter((p) => (p[2] ?? 0) <= since);
    pts.forEach((p, i) => (i ? g.lineTo(P(p).x, P(p).y) : g.moveTo(P(p).x, P(p).y)));
  } else if (ink.from && ink.to) {
    const a = P(ink.from);
    const b = P(ink.to);
    if (ink.kind === 'rect') g.rect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
    else if (ink.kind === 'circle') g.ellipse((a.x + b.x) / 2, (a.y + b.y) / 2, Math.abs(b.x - a.x) / 2, Math.abs(b.y - a.y) / 2, 0, 0, Math.PI * 2);
    else {
      g.moveTo(a.x, a.y);
      g.lineTo(b.x, b.y);
    }
  }
  g.stroke();
  g.restore();
}

// The cursor the export draws: the highlight ring and the click ripples of its effects,
// then (when the film has a drawn cursor) the scheme's sprite with its hot spot on the
// pointer, its size the picture's pixels times the camera's scale and the cursor size.
function paintCursor(g, c, geo, assets) {
  const key = logKey(c.log, c.src, c.offsetMs);
  const at = cursorAt(c.log, key);
  if (!at) return;
  const es = geo.panel.w / Math.max(geo.crop.w, 1e-6);
  const o = mapPoint(geo, at.x, at.y);
  const hl = c.effects.highlight;
  if (hl.enabled) {
    g.save();
    g.globalAlpha = hl.opacity;
    g.strokeStyle = hl.color;
    g.shadowColor = hl.color;
    g.shadowBlur = Math.max(0, hl.glow_spread * es);
    g.lineWidth = hl.thickness * es;
    g.beginPath();
    g.arc(o.x, o.y, hl.radius * es, 0, Math.PI * 2);
    g.stroke();
    g.restore();
  }
  const cl = c.effects.click;
  if (cl.enabled && cl.style !== 'press') {
    for (const r of clickRipples(c.log, key, cl.duration_ms)) {
      const q = mapPoint(geo, r.x, r.y);
      g.save();
      g.globalAlpha = 0.6 * (1 - r.p) * (1 - r.p);
      g.strokeStyle = cl.color;
      g.lineWidth = (1 - 0.5 * r.p) * 6;
      g.beginPath();
      g.arc(q.x, q.y, Math.max(0.1, cl.max_radius * es * r.p), 0, Math.PI * 2);
      g.stroke();
      g.restore();
    }
  }
  if (!c.sprite) return;
  const slot = spriteSlot(c.log, at.kind);
  if (slot == null) return;
  const img = assets.image(`cursor:${slot}`, c.log.cursor_images[slot]);
  if (!img) return;
  const box = spriteBox(c.log, slot, img, o.x, o.y, es * c.scale);
  g.imageSmoothingEnabled = false;
  g.drawImage(img.el, box.x, box.y, box.w, box.h);
  g.imageSmoothingEnabled = true;
}

// The spotlight of the frame (`spotlightAt`): outside its circle the whole frame blurred
// (from the preview's picture) and darkened, a smooth rim of `feather` x radius; a
// whole-screen spotlight darkens and blurs everything.
function paintSpotlight(g, sp, geo, picture) {
  const { W, H } = geo.out;
  const es = geo.panel.w / Math.max(geo.crop.w, 1e-6);
  const o = mapPoint(geo, sp.x, sp.y);
  const r = Math.max(sp.radiusPx * es, 0.5);
  const outside = () => {
    g.beginPath();
    g.rect(0, 0, W, H);
    if (!sp.screen) g.arc(o.x, o.y, r, 0, Math.PI * 2, true);
  };
  const blur = sp.blur * 0.01 * H * sp.strength;
  if (blur >= 0.5 && picture) {
    const a = mapPointBack(geo, geo.panel.x, geo.panel.y);
    const b = mapPointBack(geo, geo.panel.x + geo.panel.w, geo.panel.y + geo.panel.h);
    g.save();
    outside();
    g.clip('evenodd');
    g.filter = `blur(${blur * Math.abs(g.getTransform().a)}px)`;
    g.drawImage(picture.el, a.x * picture.sx, a.y * picture.sy, Math.max(1, (b.x - a.x) * picture.sx), Math.max(1, (b.y - a.y) * picture.sy), geo.panel.x, geo.panel.y, geo.panel.w, geo.panel.h);
    g.restore();
  }
  const dim = Math.min(1, Math.max(0, sp.dim * sp.strength));
  if (dim <= 0.001) return;
  g.save();
  if (sp.screen) g.fillStyle = `rgba(0,0,0,${dim})`;
  else {
    const grad = g.createRadialGradient(o.x, o.y, 0, o.x, o.y, r);
    for (const [at, alpha] of rimStops(dim, sp.feather)) grad.addColorStop(at, `rgba(0,0,0,${alpha})`);
    g.fillStyle = grad;
  }
  g.fillRect(0, 0, W, H);
  g.restore();
}

// Paints the frame `frame` (from `frameAt`) of `film` with the export's geometry `geometry`
// (its crop and the card it fills).
export function paintFilm(g, { film, frame, geometry, picture, assets, cursor, spotlight, scratch }) {
  const { W, H } = film.out;
  g.clearRect(0, 0, W, H);
  if (frame.card) {
    const { rec, local } = frame.card;
    g.save();
    g.globalAlpha = cardAlpha(rec, local);
    g.fillStyle = '#000';
    g.fillRect(0, 0, W, H);
    const img = assets.card(rec, local);
    if (img) {
      const fit = cardFit(rec, img, film.out);
      g.save();
      g.beginPath();
      g.rect(0, 0, W, H);
      g.clip();
      g.drawImage(img.el, fit.x, fit.y, fit.w, fit.h);
      g.restore();
    }
    g.restore();
  }
  const geo = { crop: geometry.crop, panel: geometry.panel, out: film.out, src: film.src };
  if (spotlight) paintSpotlight(g, spotlight, geo, picture);
  if (!frame.card && cursor) paintCursor(g, { ...cursor, src: frame.src }, geo, assets);
  for (const { rec, since, look } of frame.stickers) {
    const at = placeSticker(geo, rec, frame.src);
    at.w *= look.size;
    at.h *= look.size;
    if (![at.cx, at.cy, at.w, at.h].every(Number.isFinite)) continue;
    const type = rec.sticker_type;
    if (type === 'redact') {
      g.save();
      g.globalAlpha = look.alpha;
      paintRedact(g, redactShape(rec, at), geo, picture, scratch);
      g.restore();
    } else if (type === 'box') paintBox(g, boxShape(geo, rec, at), rec.color || '#ff3b30', look.alpha);
    else if (type === 'arrow' && (rec.vec_x != null || rec.vec_y != null)) paintArrow(g, arrowShape(geo, rec, at, look), rec.color || '#ff3b30', look.alpha);
    else if (type === 'ink') paintInk(g, rec, at, geo, since);
    else if (type === 'image' && rec.image_path) {
      const img = assets.picture(rec.image_path);
      if (!img) continue;
      g.save();
      g.globalAlpha = look.alpha;
      g.translate(at.cx, at.cy);
      g.rotate(((rec.angle || 0) * Math.PI) / 180);
      g.drawImage(img.el, -at.w / 2, -at.h / 2, at.w, at.h);
      g.restore();
    }
  }
  for (const { rec, look } of frame.captions) paintCaption(g, rec, look, film.out);
}
