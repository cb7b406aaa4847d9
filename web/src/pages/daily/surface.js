// How the daily window shows its tools over the desktop, chosen by what the desktop is and
// chosen again when a compositing manager starts or stops ("desktop-composited-changed").
//
// With a compositing manager the window is see-through and blends over the live desktop.
// The web engine draws each change of a see-through page over what its view held, so
// whatever the page takes away (a stroke, a keystroke, a toolbar) would stay on the
// screen: after such a change the view is drawn anew from clear (repaint_window).
//
// Without one (a plain X desktop) transparent pixels cover the desktop in black, so:
// - a tool that takes the pointer (drawing, the radial menu, snipping, the day browser)
//   gets a still of the desktop as its backdrop, taken while nothing of this window shows;
// - what shows over the working desktop (keystrokes, notices, the countdown, the drag
//   styles) cuts the window down to the pixels it draws now (set_window_shape), solid.
//
// Snipping takes a still on either desktop: the region is cut from the picture shown.
//
// A page that only ever shows opaque bits (the keystroke chips) may keep its window cut
// down to them with a compositor too (followDesktop({shaped: true})): the window then shows
// only whole pixels inside them, which the page paints anew on every change, and what a
// change takes away lies outside the shape, so the view need not be drawn anew.
import { signal } from '@preact/signals';
import { listen } from '../../kit/bridge.js';
import { setWindowShape, isDesktopComposited, setDailyModeClickthrough, reassertTopmost, repaintWindow } from '../../kit/commands/daily.js';
import { setIgnoreMouseEvents } from '../../kit/commands/overlays.js';
import { cacheDxgiFrame } from '../../kit/commands/capture.js';
import { coverRects, sameRects, roundedRects, innerRoundedRects, scaleRects } from '../../lib/daily/shape.js';

export const composited = signal(true);
export const backdrop = signal(''); // the still behind the pointer tools ('' none)
export const shownWhole = signal(false); // a pointer tool's surface is up (with its backdrop, if any)

const sources = new Set(); // () => [[x, y, w, h], ...] in CSS pixels
let interactiveNow = false; // the window takes the pointer and shows whole
let holding = 0; // a still is being taken: nothing of the window may show
let alwaysShaped = false; // cut down to the drawn parts with a compositor too
let sent = null; // the shape the back end has
let queued = null;
let draining = null;
let scheduled = false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The next frame drawn (or a moment, should the engine hold its frames back).
const nextPaint = () =>
  new Promise((r) => {
    const t = setTimeout(r, 100);
    requestAnimationFrame(() => {
      clearTimeout(t);
      r();
    });
  });

// The boxes of the elements marked data-shape and of the page's toasts, their rounded
// corners kept round: covering them, or (a page kept shaped with a compositor) their whole
// pixels inside them, which the page paints anew on every change.
function domRects() {
  const out = [];
  for (const el of document.querySelectorAll('[data-shape], .toast')) {
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    const radius = parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0;
    const scale = alwaysShaped ? cssPerLogical() : 1;
    if (alwaysShaped) out.push(...innerRoundedRects(r.left / scale, r.top / scale, r.width / scale, r.height / scale, radius / scale));
    else out.push(...roundedRects(r.left, r.top, r.width, r.height, radius));
  }
  return out;
}

// The window's shape is in the toolkit's logical pixels. On a scaled screen the engine may lay
// this full-screen page out wider than the window (at its device width): its CSS pixels are
// then fewer logical pixels each.
function cssPerLogical() {
  return outerWidth > 0 && innerWidth > outerWidth ? innerWidth / outerWidth : 1;
}

function currentShape() {
  if (composited.value && !alwaysShaped) return { kind: 'auto' };
  if (holding) return { kind: 'parts', parts: [] };
  if (interactiveNow) return { kind: 'whole' };
  const own = domRects();
  const drawn = [];
  for (const source of sources) drawn.push(...source());
  // (The inner parts of a page kept shaped come in the window's whole pixels already.)
  const cut = alwaysShaped
    ? [...own, ...coverRects(scaleRects(drawn, cssPerLogical()))]
    : coverRects(scaleRects([...own, ...drawn], cssPerLogical()));
  // A compositor (xcompmgr) leaves black where the parts were when a window is cut away to
  // nothing: it keeps one pixel of its corner, which the page never draws (see-through).
  if (composited.value && !cut.length) cut.push([0, 0, 1, 1]);
  return { kind: 'parts', parts: cut };
}

function sameShape(a, b) {
  return !!a && !!b && a.kind === b.kind && (a.kind !== 'parts' || sameRects(a.parts, b.parts));
}

async function drain() {
  await null; // `draining` is set before the loop can end
  while (queued) {
    const shape = queued;
    queued = null;
    if (sameShape(shape, sent)) continue;
    try {
      await setWindowShape(shape);
      sent = shape;
    } catch {
      sent = null;
    }
  }
  draining = null;
}

function send(shape) {
  queued = shape;
  if (!draining) draining = drain();
  return draining;
}

// The shape now, once the back end has it.
export async function shapeNow() {
  await send(currentShape());
}

// After a change that may have taken something away: on a plain desktop the window's shape
// follows what the page draws; with a compositor the view is drawn anew, at most every
// REPAINT_MS and once more after the last change.
// A change asked for while a repaint waits gets one more after it: the waiting one may come
// before the engine has drawn that change, which would then stay (an arrow's old head).
const REPAINT_MS = 120;
let repaintAt = 0;
let repaintTimer = 0;
let repaintAgain = false;
const repaintWaiters = []; // told once the next repaint is asked of the back end
function repaintSoon() {
  if (repaintTimer) {
    repaintAgain = true;
    return;
  }
  const wait = Math.max(0, repaintAt + REPAINT_MS - Date.now());
  repaintTimer = setTimeout(() => {
    repaintTimer = 0;
    repaintAt = Date.now();
    const waiting = repaintWaiters.splice(0);
    repaintWindow()
      .catch(() => {})
      .then(() => waiting.forEach((tell) => tell()));
    if (repaintAgain) {
      repaintAgain = false;
      repaintSoon();
    }
  }, wait);
}
// Once the window's pixels hold what the page shows now: with a compositor once its view
// is drawn anew from clear (what the page took away stays in the view till then), else once
// the window's shape follows the page; then two frames for the engine to draw. A repaint
// held back while a still is taken is waited for a second at most.
export async function redrawn() {
  if (composited.value && !alwaysShaped) {
    await new Promise((resolve) => {
      const late = setTimeout(resolve, 1000);
      repaintWaiters.push(() => {
        clearTimeout(late);
        resolve();
      });
      if (!holding) repaintSoon();
    });
  } else {
    await shapeNow();
  }
  await nextPaint();
  await nextPaint();
}
export function requestShape() {
  if (composited.value && !alwaysShaped) {
    if (!holding) repaintSoon();
    return;
  }
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(() => {
    scheduled = false;
    send(currentShape());
  });
}

// A source of drawn parts besides the [data-shape] elements (a canvas); returns its removal.
export function addShapeSource(fn) {
  sources.add(fn);
  requestShape();
  return () => {
    sources.delete(fn);
    requestShape();
  };
}

// A still of the desktop with nothing of this window in it (data URL, '' when none). The
// still leaves this window out, from each window's own pixels, as the recordings do. On a
// plain desktop the window is cut away besides while the still is taken (the screen there
// is what the other windows drew anew). With a compositor it stays as it is: hidden and
// shown again it would come back holding a copy of the screen (the notes over it, the
// record HUD) until the engine draws it, which a recording running meanwhile takes for
// the window's own pixels.
// `settle`: how long the other windows take to draw what the window covered (a shape the
// back end may not have yet counts as covering).
export async function takeStill(settle = 150) {
  const cut = !composited.value;
  const shown = cut && (!sent || sent.kind === 'whole' || sent.parts.length > 0);
  holding += 1;
  try {
    if (cut) await shapeNow();
    // What the window covered is drawn again before the grab.
    if (shown) await sleep(settle);
    const still = await cacheDxgiFrame(window.devicePixelRatio || 1).catch(() => '');
    if (typeof still !== 'string' || !still.startsWith('data:image/')) return '';
    const img = new Image();
    img.src = still;
    await img.decode().catch(() => {});
    return still;
  } finally {
    holding -= 1;
  }
}

function clickThrough(on) {
  return setDailyModeClickthrough(on).catch(() => setIgnoreMouseEvents(on).catch(() => {}));
}

async function enter(still) {
  if (!backdrop.value && (still || !composited.value)) {
    const picture = await takeStill();
    if (!wanted) return;
    backdrop.value = picture;
    // The backdrop is on the page before the window shows whole.
    await nextPaint();
    await nextPaint();
  }
  interactiveNow = true;
  await clickThrough(false);
  await shapeNow();
  shownWhole.value = true;
  reassertTopmost().catch(() => {});
}

async function leave() {
  interactiveNow = false;
  shownWhole.value = false;
  await clickThrough(true);
  await shapeNow();
  backdrop.value = '';
}

let wanted = false;
let wantStill = false;
let stillTried = false; // a still was asked for since the tool opened
let applied = null;
let applying = null;
async function apply() {
  await null; // `applying` is set before the loop can end
  for (;;) {
    const on = wanted;
    const still = wantStill;
    // Done, unless a tool that needs a still opened over one that did not (radial → snip).
    if (on === applied && (!on || !still || backdrop.value || stillTried)) break;
    if (on) {
      if (applied) shownWhole.value = false;
      if (still) stillTried = true;
      await enter(still);
    } else {
      stillTried = false;
      await leave();
    }
    applied = on;
  }
  applying = null;
}

// The window takes the pointer (a tool is open) or lets it through; `still`: the tool
// needs a still of the desktop whatever the desktop is (snipping).
export function setInteractive(on, still = false) {
  wanted = !!on;
  wantStill = !!on && !!still;
  // One tool closing as the next opens (the radial menu's choice) leaves the pointer
  // with the window: the way out waits a moment for a way back in.
  if (!applying) applying = on ? apply() : sleep(50).then(apply);
  return applying;
}

// The desktop's kind at start and whenever a compositing manager starts or stops.
export function followDesktop({ shaped = false } = {}) {
  alwaysShaped = shaped;
  const change = async (on) => {
    const was = composited.value;
    composited.value = !!on;
    if (was === composited.value) return;
    sent = null;
    if (composited.value) {
      // The live desktop shows through from now on.
      if (!wantStill) backdrop.value = '';
    } else if (interactiveNow && !backdrop.value) {
      // A tool is open over a desktop that just lost its compositor: behind it now a still,
      // taken once every window has drawn itself again on the screen (until the compositor
      // stopped they drew off the screen, and the tool's window covered them all).
      const still = await takeStill(600);
      if (interactiveNow) backdrop.value = still;
      await nextPaint();
    }
    await shapeNow();
    requestShape();
  };
  listen('desktop-composited-changed', (on) => change(on));
  isDesktopComposited().then(change, () => {});
  new MutationObserver(requestShape).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
}

// What the surface holds, for tests and diagnosis.
export function surfaceState() {
  return { composited: composited.value, wanted, applied, interactive: interactiveNow, holding, sent, backdrop: !!backdrop.value };
}
