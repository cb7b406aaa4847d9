// What follows the pointer: the drag styles (spotlight/magnifier, reading guide, laser,
// highlighter, arrow, road, gradient, pixel), drawn from the input hook's events at the
// display's rate, and cleared as soon as the drag or the style ends.
//
// With a compositor the styles blend over the desktop (the fading lines' ink drawn solid
// over a still, where the engine would pile translucent frames up). On a plain desktop the window is cut
// down to what this canvas drew (surface.js) and nothing can be translucent: the styles
// draw solid (a fading line narrows) and the reading guide marks its band with two lines
// instead of dimming the rest. There the window's shape reaches the screen a few frames
// before the page's frame it was measured on, and a see-through pixel inside it shows
// black: so the pointer styles draw over a still of the desktop taken as the style comes
// on, filling the whole canvas, and what the shape shows of an older frame (where the tip
// is now, an edge's half-covered pixels) is the desktop as it was rather than black. The
// magnifier enlarges the desktop behind the program's own windows: a still of it as the
// style comes on, then each new picture of it the back end sends while the spotlight runs
// ("spotlight-desktop", whenever the windows under it drew something). Nothing can dim the
// live desktop on a plain desktop, so there the spotlight shows the whole of that picture,
// dimmed by its strength, with the lens lit at the pointer: the window covers the screen
// but still lets the pointer through to the windows under it, and what they draw shows.
//
// The input hook tells where the pointer is in the screen's device pixels; the page draws
// in CSS pixels. On a scaled screen (GDK_SCALE=2) those are what the page's width over the
// window's device width makes them: the engine may lay this full-screen page out at the
// window's device width (innerWidth twice outerWidth) as well as at its logical one, so the
// ratio is measured rather than taken from devicePixelRatio alone (pagePoint); the lens's
// side, in the screen's logical pixels, likewise (cssPerLogical).
import { useEffect, useRef } from 'preact/hooks';
import { useEvent } from '../../kit/events.js';
import { arrowHead } from '../../lib/pen/pen.js';
import { alphaRects, discRects, scaleRects } from '../../lib/daily/shape.js';
import { clearedScreenContext, releaseCanvas } from './canvas.js';
import { settings } from '../../kit/settings.js';
import { dragStyle, magnifier } from './state.js';
import { composited, addShapeSource, requestShape, shapeNow, takeStill } from './surface.js';
import { COLOURS } from './Draw.jsx';

// The magnifier as the settings say: the lens's side (or diameter) on the screen in logical
// pixels, how many times it enlarges, and its shape.
const lensSettings = () => {
  const size = settings.value.magnifierSize;
  const zoom = settings.value.magnifierZoom;
  return {
    side: typeof size === 'number' && size > 0 ? size : 800,
    zoom: typeof zoom === 'number' && zoom >= 1 ? zoom : 2,
    circle: settings.value.magnifierShape === 'circle',
  };
};

const FADE_MS = { laser: 450, highlighter: 1800, road: 1400, gradient: 900, pixel: 700 };
// How much the spotlight darkens the screen beside its lens.
const SPOT_DIM = 0.45;

// CSS pixels per logical pixel of the window (it has no frame), and per device pixel.
const cssPerLogical = () => (outerWidth > 0 && innerWidth > outerWidth ? innerWidth / outerWidth : 1);
const cssPerDevice = () => cssPerLogical() / (window.devicePixelRatio || 1);

// A point of the input hook's (device pixels from the window's corner) in the page's CSS
// pixels.
export function pagePoint(p) {
  const k = cssPerDevice();
  return { ...p, x: p.x * k, y: p.y * k };
}

// The magnifier: a lens of the set side at the pointer showing the still around it enlarged
// `zoom` times; the rest of the screen is dimmed, over the live desktop with a compositor,
// over the still (the whole screen) without one.
function drawSpotlight({ g, p, blend, drawn }, lens) {
  const src = lens?.img;
  if (!src || !p) return;
  const { side: logical, zoom, circle } = lensSettings();
  const side = logical * cssPerLogical();
  const d = window.devicePixelRatio || 1;
  const half = side / 2;
  const from = (side / zoom) * d; // the still's device pixels the lens shows
  const k = src.naturalWidth / (innerWidth * d);
  const outline = () => {
    g.beginPath();
    if (circle) g.arc(p.x, p.y, half, 0, Math.PI * 2);
    else g.rect(p.x - half, p.y - half, side, side);
  };
  if (!blend) {
    g.drawImage(src, 0, 0, innerWidth, innerHeight);
    drawn.whole = true;
  }
  g.fillStyle = `rgba(0,0,0,${SPOT_DIM})`;
  g.fillRect(0, 0, innerWidth, innerHeight);
  g.save();
  outline();
  g.clip();
  g.fillStyle = '#000';
  g.fillRect(p.x - half, p.y - half, side, side);
  g.drawImage(src, (p.x * d - from / 2) * k, (p.y * d - from / 2) * k, from * k, from * k, p.x - half, p.y - half, side, side);
  g.restore();
  g.strokeStyle = '#ffffff';
  g.lineWidth = 3;
  outline();
  g.stroke();
  if (drawn.whole) return;
  if (circle) drawn.disc = { x: p.x, y: p.y, r: half + 2 };
  else drawn.box = { x0: p.x - half - 2, y0: p.y - half - 2, x1: p.x + half + 2, y1: p.y + half + 2 };
}

function drawReadingGuide({ g, p, blend, drawn }) {
  if (p && blend) {
    g.fillStyle = 'rgba(0,0,0,0.5)';
    g.fillRect(0, 0, innerWidth, Math.max(0, p.y - 28));
    g.fillRect(0, p.y + 28, innerWidth, innerHeight);
  } else if (p) {
    g.fillStyle = '#ffcc00';
    g.fillRect(0, p.y - 31, innerWidth, 3);
    g.fillRect(0, p.y + 28, innerWidth, 3);
    drawn.box = { x0: 0, y0: p.y - 32, x1: innerWidth, y1: p.y + 32 };
  }
}

function drawArrowStyle({ g, p, cover }, from) {
  g.strokeStyle = COLOURS[0];
  g.lineWidth = 5;
  g.lineCap = 'round';
  g.beginPath();
  g.moveTo(from.x, from.y);
  g.lineTo(p.x, p.y);
  const [l, r] = arrowHead(from, p, 26);
  g.moveTo(l.x, l.y);
  g.lineTo(p.x, p.y);
  g.lineTo(r.x, r.y);
  g.stroke();
  cover(from.x, from.y, 8);
  cover(p.x, p.y, 30);
}

function drawPixels({ g, pts, now, keep, alpha, cover }) {
  for (const q of pts) {
    g.fillStyle = `rgba(10,132,255,${alpha(1 - (now - q.t) / keep).toFixed(3)})`;
    const s = 12;
    g.fillRect(Math.floor(q.x / s) * s, Math.floor(q.y / s) * s, s, s);
    cover(q.x, q.y, 14);
  }
}

// laser, highlighter, road, gradient: a fading line along the trail; the laser's dot at
// the pointer while it drags.
//
// With a compositor the engine draws each frame of this see-through canvas over what its
// view held until the next full repaint (surface.js), so translucent ink drawn anew every
// frame would pile up there, thicker each frame (a 40 % highlighter showed nearly solid
// while it moved). Over a still of the desktop (`still`, taken as the style came on) the
// ink is drawn solid instead: the trail's own shape filled with the still, and the ink
// blended over it here, once, so that piling leaves it as it is.
function drawFadingLine(pc, dragging, still) {
  const { g, p, pts, blend, style } = pc;
  if (blend && still && pts.length > 1) {
    g.save();
    strokeTrail(pc, true);
    g.globalCompositeOperation = 'source-in';
    g.drawImage(still, 0, 0, innerWidth, innerHeight);
    g.restore();
  }
  strokeTrail(pc, false);
  if (style === 'laser' && p && dragging) {
    g.fillStyle = '#ff2828';
    g.beginPath();
    g.arc(p.x, p.y, 6, 0, Math.PI * 2);
    g.fill();
    pc.cover(p.x, p.y, 8);
  }
}

// The trail's segments in the style's colours, or (`solid`) in one opaque colour at the same
// widths: the shape the ink covers.
function strokeTrail({ g, pts, now, keep, blend, alpha, cover, style }, solid) {
  for (let i = 1; i < pts.length; i++) {
    // A fading line fades, or narrows where nothing can blend.
    const fade = 1 - (now - pts[i].t) / keep;
    const a = alpha(fade);
    const narrow = blend ? 1 : Math.max(0.25, fade);
    g.lineCap = 'round';
    if (style === 'laser') {
      g.strokeStyle = `rgba(255,40,40,${a.toFixed(3)})`;
      g.lineWidth = 6 * fade + 1;
    } else if (style === 'highlighter') {
      g.strokeStyle = `rgba(255,230,0,${alpha(0.4 * fade).toFixed(3)})`;
      g.lineWidth = 22 * narrow;
      g.lineCap = 'butt';
    } else if (style === 'road') {
      g.strokeStyle = `rgba(60,60,60,${alpha(0.8 * fade).toFixed(3)})`;
      g.lineWidth = 16 * narrow;
    } else {
      g.strokeStyle = `hsla(${(pts[i].t / 4) % 360}, 90%, 60%, ${a.toFixed(3)})`;
      g.lineWidth = 8 * narrow;
    }
    if (solid) g.strokeStyle = '#000';
    g.beginPath();
    g.moveTo(pts[i - 1].x, pts[i - 1].y);
    g.lineTo(pts[i].x, pts[i].y);
    g.stroke();
    if (solid) continue;
    cover(pts[i - 1].x, pts[i - 1].y, 14);
    cover(pts[i].x, pts[i].y, 14);
    if (style === 'road') {
      g.strokeStyle = `rgba(255,255,255,${a.toFixed(3)})`;
      g.lineWidth = 2;
      g.setLineDash([8, 10]);
      g.stroke();
      g.setLineDash([]);
    }
  }
}

// Loads a still of the desktop into an image for `onImage`; the returned function
// forgets it (a still that lands later is dropped).
function loadStill(onImage) {
  let live = true;
  takeStill().then((still) => {
    if (!live || !still) return;
    const img = new Image();
    img.onload = () => {
      if (live) onImage(img);
    };
    img.src = still;
  });
  return () => {
    live = false;
  };
}

// The pointer's drags and moves, and the magnifier's frames, into the layer's refs.
function usePointerTrail({ dragging, start, pointer, trail, schedule }) {
  useEvent('drag-start', (hook) => {
    const p = pagePoint(hook);
    dragging.current = true;
    start.current = p;
    pointer.current = p;
    if (dragStyle.value) trail.current = [{ x: p.x, y: p.y, t: performance.now() }];
    schedule();
  });
  useEvent('mouse-move', (hook) => {
    const p = pagePoint(hook);
    pointer.current = p;
    const style = dragStyle.value;
    if (!style) return;
    if (dragging.current && FADE_MS[style]) trail.current.push({ x: p.x, y: p.y, t: performance.now() });
    schedule();
  });
  useEvent('drag-end', () => {
    dragging.current = false;
    start.current = null;
    schedule();
  });
  // The magnifier's frames say how large its square is and where the pointer is; the
  // picture itself comes from the still (see above).
  useEvent('magnifier-frame', (m) => {
    if (!m || !m.data) return;
    magnifier.value = { srcSize: m.srcSize, cx: m.cx, cy: m.cy };
    if (!pointer.current) pointer.current = pagePoint({ x: m.cx, y: m.cy });
    schedule();
  });
}

// The last paint's opaque pixels (CSS px), for the window's shape: `drawn` what it covered,
// `under` the still the pointer styles draw over on a plain desktop.
function paintedRects(c, { box, disc, whole }, under) {
  if (whole) return [[0, 0, innerWidth, innerHeight]];
  if (disc) return discRects(disc.x, disc.y, disc.r, { clipW: innerWidth, clipH: innerHeight });
  if (!c || !box) return [];
  const d = window.devicePixelRatio || 1;
  const x0 = Math.max(0, Math.floor(box.x0 * d));
  const y0 = Math.max(0, Math.floor(box.y0 * d));
  const x1 = Math.min(c.width, Math.ceil(box.x1 * d));
  const y1 = Math.min(c.height, Math.ceil(box.y1 * d));
  if (x1 <= x0 || y1 <= y0) return [];
  const img = c.getContext('2d').getImageData(x0, y0, x1 - x0, y1 - y0);
  // Every pixel the style touched: over the still, a half-covered one shows blended.
  const threshold = under ? 1 : 128;
  return scaleRects(alphaRects(img.data, x1 - x0, y1 - y0, { threshold, step: Math.max(1, Math.round(2 * d)) }), d, x0 / d, y0 / d);
}

// The spotlight's pictures of the desktop as the windows under it draw it: each one, once
// decoded, is what the lens enlarges (and, on a plain desktop, what the dimmed rest shows).
// A picture that lands after a newer one, or once the style has ended, is dropped.
function useLiveDesktop(hidden, lens, schedule) {
  const newest = useRef(0);
  useEvent('spotlight-desktop', (p) => {
    if (dragStyle.value !== 'spotlight' || hidden || typeof p?.data !== 'string') return;
    const n = ++newest.current;
    const img = new Image();
    img.onload = () => {
      if (n !== newest.current || dragStyle.value !== 'spotlight') return;
      lens.current = { img };
      schedule();
    };
    img.src = p.data;
  });
}

export function EffectsLayer({ hidden }) {
  const canvas = useRef(null);
  const trail = useRef([]); // [{x, y, t}]
  const start = useRef(null);
  const pointer = useRef(null);
  const dragging = useRef(false);
  const raf = useRef(0);
  const lens = useRef(null); // {img, size}: the still the magnifier enlarges
  const drawn = useRef({ box: null, disc: null, whole: false }); // what the last paint covered (CSS px)
  const parts = useRef([]);
  const under = useRef(null); // without a compositor: the still the pointer styles draw over
  const busy = useRef(false); // the shape gives the layer's pixels back before it is cleared
  const pending = useRef(false); // a paint was asked for meanwhile

  const measure = () => paintedRects(canvas.current, drawn.current, under.current);
  useEffect(() => addShapeSource(() => parts.current), []);

  const paint = () => {
    raf.current = 0;
    const c = canvas.current;
    if (!c) return;
    drawn.current = { box: null, disc: null, whole: false };
    if (!dragStyle.value || hidden) return release(c);
    const g = clearedScreenContext(c);
    // With a compositor the styles blend over the desktop; on a plain desktop they are solid.
    const blend = composited.value;
    const alpha = (a) => (blend ? a : 1);
    const finish = () => {
      const had = parts.current.length > 0;
      const now = blend ? [] : measure();
      if (!blend && under.current && style !== 'spotlight') {
        // Nothing drawn: the layer lets its pixels go once the shape has none of them.
        if (!now.length) return release(c, had);
        // The still under the style's own pixels only: the canvas then holds what the
        // window's shape shows, and the rest of it stays clear.
        g.save();
        g.beginPath();
        for (const [x, y, w, h] of now) g.rect(x, y, w, h);
        g.clip();
        g.globalCompositeOperation = 'destination-over';
        g.drawImage(under.current, 0, 0, innerWidth, innerHeight);
        g.restore();
      }
      parts.current = now;
      requestShape();
    };
    const cover = (x, y, pad) => {
      const b = drawn.current.box || { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
      drawn.current.box = { x0: Math.min(b.x0, x - pad), y0: Math.min(b.y0, y - pad), x1: Math.max(b.x1, x + pad), y1: Math.max(b.y1, y + pad) };
    };
    const style = dragStyle.value;
    const now = performance.now();
    const keep = FADE_MS[style] ?? 0;
    trail.current = keep ? trail.current.filter((p) => now - p.t < keep) : trail.current.slice(-1);
    const pts = trail.current;
    const p = pointer.current;
    let again = pts.length > 0;
    // What a style draws from: the pointer and the trail, how long the trail lasts,
    // whether it may blend, and `cover` to grow the painted box.
    const pc = { g, p, pts, now, keep, blend, alpha, cover, drawn: drawn.current, style };
    switch (style) {
      case 'spotlight':
        drawSpotlight(pc, lens.current);
        again = false;
        break;
      case 'reading-guide':
        drawReadingGuide(pc);
        break;
      case 'arrow':
        if (dragging.current && start.current && p) drawArrowStyle(pc, start.current);
        break;
      case 'pixel':
        drawPixels(pc);
        break;
      default:
        // laser, highlighter, road, gradient: a fading line along the trail
        drawFadingLine(pc, dragging.current, composited.value ? under.current : null);
    }
    finish();
    if (again) schedule();
  };
  const schedule = () => {
    if (busy.current) pending.current = true;
    else if (!raf.current) raf.current = requestAnimationFrame(paint);
  };
  // An empty layer: on a plain desktop the window's shape lets the layer's pixels go
  // before the canvas does (the other way round they would show black a moment).
  const release = (c, had = parts.current.length > 0) => {
    parts.current = [];
    if (composited.value || !had) {
      releaseCanvas(c);
      return requestShape();
    }
    busy.current = true;
    shapeNow().finally(() => {
      busy.current = false;
      if (!parts.current.length) releaseCanvas(c);
      if (pending.current) {
        pending.current = false;
        schedule();
      }
    });
  };

  useLiveDesktop(hidden, lens, schedule);
  usePointerTrail({ dragging, start, pointer, trail, schedule });
  useEffect(() => {
    trail.current = [];
    lens.current = null;
    under.current = null;
    schedule();
    if (!dragStyle.value || hidden) return undefined;
    // The magnifier enlarges a still taken as the style comes on until the first of the
    // live pictures lands (one may while the still is taken: the layer is painted again
    // either way, as the window is shown again); without a compositor the pointer styles
    // draw over a still of the desktop (see above).
    if (dragStyle.value === 'spotlight')
      return loadStill((img) => {
        if (!lens.current) lens.current = { img };
        schedule();
      });
    // With a compositor the fading lines draw their ink solid over a still (see
    // drawFadingLine).
    if (!composited.value || (FADE_MS[dragStyle.value] && dragStyle.value !== 'pixel'))
      return loadStill((img) => {
        under.current = img;
        requestShape();
        schedule();
      });
    return undefined;
  }, [dragStyle.value, hidden, composited.value]);

  return <canvas ref={canvas} class="dm-effects" data-style={dragStyle.value || ''} />;
}
