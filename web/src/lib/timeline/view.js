// The timeline's viewport: how many pixels a second takes, where the visible stretch
// starts, the ruler's ticks, and stepping by frames. A view is a plain value
// {duration, width, pxPerSec, scroll, fit} (scroll in seconds at the left edge; fit: the
// whole recording fills the width, and keeps filling it when the width changes); every
// function returns a new one.
import { clamp } from './ranges.js';

export const MAX_PX_PER_SEC = 2400; // a frame at 60 fps is 40 px wide
const TICK_STEPS = [1 / 60, 1 / 30, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

// The whole recording fills the width; zooming out further is pointless.
export function minPxPerSec(duration, width) {
  return duration > 0 && width > 0 ? width / duration : 1;
}

export function clampView(view) {
  const duration = Math.max(0, Number(view.duration) || 0);
  const width = Math.max(1, Number(view.width) || 1);
  const pxPerSec = clamp(Number(view.pxPerSec) || 0, minPxPerSec(duration, width), MAX_PX_PER_SEC);
  const visible = width / pxPerSec;
  const scroll = clamp(Number(view.scroll) || 0, 0, Math.max(0, duration - visible));
  return { duration, width, pxPerSec, scroll, fit: !!view.fit && pxPerSec <= minPxPerSec(duration, width) * 1.0001 };
}

export function fitView(duration, width) {
  return clampView({ duration, width, pxPerSec: minPxPerSec(duration, width), scroll: 0, fit: true });
}

// The view at a new width (the window or the track area changed size): a fitted view
// fits again, another keeps its scale.
export function resizeView(view, width) {
  return view.fit ? fitView(view.duration, width) : clampView({ ...view, width });
}

export const timeToX = (view, t) => (t - view.scroll) * view.pxPerSec;
export const xToTime = (view, x) => clamp(view.scroll + x / view.pxPerSec, 0, view.duration);

export function visibleRange(view) {
  return [view.scroll, Math.min(view.duration, view.scroll + view.width / view.pxPerSec)];
}

// Zoom by `factor` keeping the time under pixel `anchorX` where it is (Ctrl+wheel under
// the pointer; the keyboard's +/- anchor on the playhead).
export function zoomAt(view, factor, anchorX) {
  const t = view.scroll + anchorX / view.pxPerSec;
  const next = clampView({ ...view, pxPerSec: view.pxPerSec * factor, fit: false });
  const out = clampView({ ...next, scroll: t - anchorX / next.pxPerSec });
  // Zoomed out as far as it goes: fitted again.
  return out.pxPerSec <= minPxPerSec(out.duration, out.width) * 1.0001 ? fitView(out.duration, out.width) : out;
}

// The time under pixel x of the ruler: within `edge` pixels of the recording's start or
// end, the start or the end itself (a click at the very edge means it).
export function timeAtX(view, x, edge = 6) {
  if (x <= timeToX(view, 0) + edge) return 0;
  if (x >= timeToX(view, view.duration) - edge) return view.duration;
  return xToTime(view, x);
}

// Ctrl+wheel: one notch (deltaY ±100 in pixel mode) zooms by 1.25.
export function wheelZoomFactor(deltaY) {
  return Math.pow(1.25, -clamp(Number(deltaY) || 0, -500, 500) / 100);
}

export function scrollBy(view, seconds) {
  return clampView({ ...view, scroll: view.scroll + seconds });
}

// Scrolls only when t (the playhead while playing) leaves the view or comes within
// `margin` pixels of its right edge; then the page turns so t sits near the left.
export function follow(view, t, margin = 24) {
  const x = timeToX(view, t);
  if (x >= 0 && x <= view.width - margin) return view;
  return clampView({ ...view, scroll: t - margin / view.pxPerSec });
}

// Ruler ticks: the smallest step whose labels are at least `minLabelPx` apart, with
// minor ticks at a fifth (or half) of it.
export function rulerTicks(view, minLabelPx = 80) {
  const step = TICK_STEPS.find((s) => s * view.pxPerSec >= minLabelPx) ?? TICK_STEPS[TICK_STEPS.length - 1];
  const minorDiv = step >= 1 && [2, 10, 30, 120, 600, 1800].includes(step) ? 2 : step < 0.1 ? 1 : 5;
  const minor = step / minorDiv;
  const [from, to] = visibleRange(view);
  const ticks = [];
  const first = Math.floor(from / minor + 1e-9);
  for (let i = first; i * minor <= to + 1e-9; i++) {
    const t = i * minor;
    if (t < from - 1e-9) continue;
    const major = i % minorDiv === 0;
    ticks.push({ t, x: timeToX(view, t), major });
    if (ticks.length > 4000) break;
  }
  return { step, minor, ticks };
}

// Frames: time t lies in frame floor(t * fps); stepping lands on a frame's start.
export function frameIndex(t, fps) {
  return Math.floor(t * fps + 1e-6);
}

export function snapToFrame(t, fps) {
  return frameIndex(t, fps) / fps;
}

export function stepFrames(t, n, fps, duration) {
  const last = Math.max(0, Math.ceil(duration * fps - 1e-6) - 1);
  return clamp(frameIndex(t, fps) + n, 0, last) / fps;
}

export function stepSeconds(t, s, duration) {
  return clamp(t + s, 0, duration);
}

// "1:02:03.12" / "02:03.12"; with fps the last part counts frames ("02:03:07").
export function formatTime(t, { fps = 0, hours = false } = {}) {
  const v = Math.max(0, Number(t) || 0);
  const whole = Math.floor(v + 1e-9);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const two = (n) => String(n).padStart(2, '0');
  const head = h > 0 || hours ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
  if (fps > 0) return `${head}:${two(Math.min(Math.floor((v - whole) * fps + 1e-6), Math.ceil(fps) - 1))}`;
  return `${head}.${two(Math.min(99, Math.floor((v - whole) * 100 + 1e-6)))}`;
}

// J/K/L shuttle: L speeds forward 1x, 2x, 4x, 8x; J the same backwards; K stops.
export function shuttle(rate, key) {
  if (key === 'k') return 0;
  const dir = key === 'l' ? 1 : -1;
  if (Math.sign(rate) !== dir) return dir;
  return clamp(rate * 2, -8, 8);
}
