// The shadow under the preview's frame, drawn once into a canvas of its own behind the
// frame. As a CSS box-shadow on the frame, the engine blurs the whole shadow again on every
// repaint inside the frame (each new picture of the video, each seek, each paint of the
// layers), which holds the page's thread some 45 ms at 1080p; the canvas is drawn again only
// when the frame's size, its corners or the theme's shadow change, and a repaint copies it.

import { roundRect } from './paint.js';

// The layers of a CSS shadow list ("0 1px 3px rgba(0, 0, 0, 0.4), 0 4px 16px #0003"):
// [{x, y, blur, spread, color}]. Inset layers and words this drawing does not know are left
// out; "none" or nothing gives none.
export function parseShadows(text) {
  const src = String(text || '').trim();
  if (!src || src === 'none') return [];
  const layers = [];
  let depth = 0;
  let from = 0;
  const parts = [];
  for (let i = 0; i <= src.length; i++) {
    const c = src[i];
    if (c === '(') depth++;
    else if (c === ')') depth = Math.max(0, depth - 1);
    else if ((c === ',' && depth === 0) || i === src.length) {
      parts.push(src.slice(from, i).trim());
      from = i + 1;
    }
  }
  for (const part of parts) {
    if (!part) continue;
    const words = part.match(/[a-z-]+\([^)]*\)|\S+/gi) || [];
    if (words.includes('inset')) continue;
    const lengths = [];
    let color = null;
    for (const w of words) {
      const n = /^(-?\d*\.?\d+)(px)?$/i.exec(w);
      if (n) lengths.push(Number(n[1]));
      else if (color === null) color = w;
      else return [];
    }
    if (lengths.length < 2 || lengths.length > 4) return [];
    const [x, y, blur = 0, spread = 0] = lengths;
    layers.push({ x, y, blur: Math.max(0, blur), spread, color: color || 'rgba(0, 0, 0, 1)' });
  }
  return layers;
}

// How far the shadow reaches past the frame's edges, in CSS pixels.
export function shadowMargin(layers) {
  let m = 0;
  for (const l of layers) m = Math.max(m, Math.abs(l.x) + l.blur + l.spread, Math.abs(l.y) + l.blur + l.spread);
  return Math.ceil(m) + 2;
}

// Paints the shadow of a w×h box with corner radius r and margin m all round into g, its
// pixels dpr to the CSS pixel; nothing under the box itself.
function paintShadow(g, { w, h, r, m, layers, dpr }) {
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  // Each layer is the shadow of a shape drawn far off the canvas: only its shadow lands
  // here. A CSS blur radius b is a Gaussian of deviation b/2, as the canvas's shadowBlur b.
  // Shadow offsets and blur are in the canvas's own pixels, whatever its transform.
  const away = w + h + 2 * m + 100;
  for (const l of layers) {
    g.save();
    g.shadowColor = l.color;
    g.shadowBlur = l.blur * dpr;
    g.shadowOffsetX = (l.x + away) * dpr;
    g.shadowOffsetY = l.y * dpr;
    g.fillStyle = '#000';
    roundRect(g, m - l.spread - away, m - l.spread, w + 2 * l.spread, h + 2 * l.spread, r + l.spread);
    g.fill();
    g.restore();
  }
  // An outer shadow shows only outside the box.
  g.save();
  g.globalCompositeOperation = 'destination-out';
  g.fillStyle = '#000';
  roundRect(g, m, m, w, h, r);
  g.fill();
  g.restore();
}

// How far in from the box's edges its corners and the blur make the shadow differ from that
// of an endless edge (the engine's blur reaches about 1.5 times its radius).
function cornerReach(layers, r) {
  let k = 0;
  for (const l of layers) k = Math.max(k, 1.5 * l.blur + Math.abs(l.x) + Math.abs(l.y) + Math.abs(l.spread));
  return Math.ceil(k + r) + 2;
}

const newCanvas = () => document.createElement('canvas');

// Draws the shadow of a w×h frame with corner radius r into canvas c, sized and placed
// (its margin all round) about the centre of the stage the frame is centred in; as CSS
// does, nothing under the frame itself. Blurring the whole frame's size takes the engine
// some 30 ms at 1080p: the shadow of a small box is blurred instead and laid out in nine
// slices, its corners as they are and its edges (the same all along) stretched.
export function drawFrameShadow(c, { w, h, r, layers, dpr = 1, canvas = newCanvas }) {
  if (!c) return;
  const m = shadowMargin(layers);
  const W = w + 2 * m;
  const H = h + 2 * m;
  const pw = Math.max(1, Math.round(W * dpr));
  const ph = Math.max(1, Math.round(H * dpr));
  if (c.width !== pw) c.width = pw;
  if (c.height !== ph) c.height = ph;
  const st = c.style;
  const size = (v) => `${v}px`;
  if (st.width !== size(W)) st.width = size(W);
  if (st.height !== size(H)) st.height = size(H);
  const left = `calc(50% - ${W / 2}px)`;
  const top = `calc(50% - ${H / 2}px)`;
  if (st.left !== left) st.left = left;
  if (st.top !== top) st.top = top;
  const g = c.getContext('2d');
  if (!g) return;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, pw, ph);
  if (!layers.length || !(w > 0) || !(h > 0)) return;
  const k = cornerReach(layers, r);
  const sw = Math.min(w, 2 * k + 1);
  const sh = Math.min(h, 2 * k + 1);
  if (sw === w && sh === h) return paintShadow(g, { w, h, r, m, layers, dpr });
  const small = canvas();
  const SW = Math.max(1, Math.round((sw + 2 * m) * dpr));
  const SH = Math.max(1, Math.round((sh + 2 * m) * dpr));
  small.width = SW;
  small.height = SH;
  const sg = small.getContext('2d');
  if (!sg) return;
  paintShadow(sg, { w: sw, h: sh, r, m, layers, dpr });
  // In device pixels: [source from, source length, target from, target length] along x and y.
  const cuts = (S, P, stretched) => {
    if (!stretched) return [[0, S, 0, S]];
    const a = Math.floor(S / 2);
    const b = S - a - 1;
    return [[0, a, 0, a], [a, 1, a, P - a - b], [a + 1, b, P - b, b]];
  };
  for (const [sx, sl, dx, dl] of cuts(SW, pw, sw < w))
    for (const [sy, sm, dy, dm] of cuts(SH, ph, sh < h)) if (sl > 0 && sm > 0 && dl > 0 && dm > 0) g.drawImage(small, sx, sy, sl, sm, dx, dy, dl, dm);
}
