// Thumbnails on the video track: a hidden video element seeks to one time per tile and
// the frame is kept in a small cache; tiles not yet grabbed show the track's colour. The
// grabbing runs one seek at a time, only for the visible tiles and only while the view
// stands still (a seek costs the page's thread its time), so a one-hour recording costs
// no more than a short one and scrolling or zooming never waits for a grab. The frames
// grabbed are also the preview's stand-ins while a scrub moves (nearestFrame).
import { h } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { visibleRange } from '../../lib/timeline/view.js';
import { FrameCache } from '../../lib/timeline/frames.js';

const CACHE_LIMIT = 240;
const TILE_H = 34;
const SETTLE_MS = 150;

// Every frame grabbed, for the preview's scrub.
const stills = new FrameCache(CACHE_LIMIT * 2);
export const rememberFrame = (key, t, img) => stills.remember(key, t, img);
export const nearestFrame = (t, within) => stills.nearest(t, within);
export const forgetFrames = () => stills.clear();

// A seek to the key frame nearest t where the engine has it (enough for a tile or a
// stand-in, and cheaper than an exact seek).
export function roughSeek(v, t) {
  if (typeof v.fastSeek === 'function') v.fastSeek(t);
  else v.currentTime = t;
}

// Tile length in seconds for a zoom level: the nicest step that is at least a tile wide.
const STEPS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];
export function tileSeconds(pxPerSec, tileW) {
  return STEPS.find((s) => s * pxPerSec >= tileW) ?? STEPS[STEPS.length - 1];
}

export function ThumbnailStrip({ url, view, srcW = 1920, srcH = 1080 }) {
  const canvas = useRef(null);
  const state = useRef({ cache: new Map(), queue: [], busy: false, video: null, url: null, changed: 0 });
  const tileW = Math.max(24, Math.round((TILE_H * srcW) / Math.max(1, srcH)));
  const step = tileSeconds(view.pxPerSec, tileW);

  const draw = () => {
    const c = canvas.current;
    if (!c) return;
    const dpr = window.devicePixelRatio || 1;
    if (c.width !== Math.round(view.width * dpr)) c.width = Math.round(view.width * dpr);
    if (c.height !== Math.round(TILE_H * dpr)) c.height = Math.round(TILE_H * dpr);
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, view.width, TILE_H);
    const [from, to] = visibleRange(view);
    const w = step * view.pxPerSec;
    for (let k = Math.floor(from / step); k * step < to; k++) {
      const img = state.current.cache.get(`${step}:${k}`);
      if (!img) continue;
      const x = (k * step - view.scroll) * view.pxPerSec;
      // A tile longer than its picture shows the picture again, as a film strip does.
      for (let dx = 0; dx < w - 1; dx += tileW) {
        const part = Math.min(tileW, w - dx);
        g.drawImage(img, 0, 0, (img.width * part) / tileW, img.height, x + dx, 0, part, TILE_H);
      }
    }
  };

  const pump = () => {
    const st = state.current;
    if (st.busy || !st.video || !st.queue.length) return;
    // The view moves: wait until it has stood still.
    const still = performance.now() - st.changed;
    if (still < SETTLE_MS) {
      clearTimeout(st.settle);
      st.settle = setTimeout(pump, SETTLE_MS - still + 5);
      return;
    }
    const job = st.queue.shift();
    if (st.cache.has(job.key)) return pump();
    st.busy = true;
    const v = st.video;
    const done = () => {
      clearTimeout(timer);
      v.removeEventListener('seeked', grab);
      st.busy = false;
      pump();
    };
    const grab = () => {
      try {
        const off = document.createElement('canvas');
        off.width = tileW * 2;
        off.height = TILE_H * 2;
        off.getContext('2d').drawImage(v, 0, 0, off.width, off.height);
        st.cache.set(job.key, off);
        rememberFrame(`${st.url}|${job.key}`, job.t, off);
        if (st.cache.size > CACHE_LIMIT) st.cache.delete(st.cache.keys().next().value);
        draw();
      } catch {
        /* a frame that cannot be drawn stays empty */
      }
      done();
    };
    const timer = setTimeout(done, 2000);
    v.addEventListener('seeked', grab);
    roughSeek(v, job.t);
  };

  useEffect(() => {
    const st = state.current;
    if (!url) return undefined;
    if (st.url !== url) {
      st.cache.clear();
      forgetFrames();
      st.url = url;
      const v = document.createElement('video');
      v.muted = true;
      v.preload = 'auto';
      v.src = url;
      v.addEventListener('loadeddata', pump, { once: true });
      st.video = v;
    }
    return undefined;
  }, [url]);

  useEffect(() => {
    const st = state.current;
    const [from, to] = visibleRange(view);
    st.changed = performance.now();
    st.queue = [];
    for (let k = Math.floor(from / step); k * step < to; k++) {
      const key = `${step}:${k}`;
      if (!st.cache.has(key)) st.queue.push({ key, t: Math.min(view.duration, k * step + step / 2) });
    }
    draw();
    // Frames are grabbed once the view has settled: scrolling and zooming stay smooth.
    clearTimeout(st.settle);
    st.settle = setTimeout(() => {
      if (st.video && st.video.readyState >= 2) pump();
    }, SETTLE_MS);
  }, [view.scroll, view.pxPerSec, view.width, step, url]);

  useEffect(
    () => () => {
      const v = state.current.video;
      if (v) {
        v.removeAttribute('src');
        v.load();
      }
    },
    [],
  );

  return h('canvas', { class: 'tl-thumbs', ref: canvas });
}
