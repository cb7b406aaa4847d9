// Thumbnails on the video track: a hidden video element seeks to one time per tile and
// the frame is kept in a small cache; tiles not yet grabbed show the track's colour. The
// grabbing runs one seek at a time and only for the visible tiles, so a one-hour
// recording costs no more than a short one.
import { h } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { visibleRange } from '../../lib/timeline/view.js';

const CACHE_LIMIT = 240;
const TILE_H = 34;

// Tile length in seconds for a zoom level: the nicest step that is at least a tile wide.
const STEPS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];
export function tileSeconds(pxPerSec, tileW) {
  return STEPS.find((s) => s * pxPerSec >= tileW) ?? STEPS[STEPS.length - 1];
}

export function ThumbnailStrip({ url, view, srcW = 1920, srcH = 1080 }) {
  const canvas = useRef(null);
  const state = useRef({ cache: new Map(), queue: [], busy: false, video: null, url: null });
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
      g.drawImage(img, 0, 0, img.width, img.height, x, 0, Math.min(w, tileW), TILE_H);
    }
  };

  const pump = () => {
    const st = state.current;
    if (st.busy || !st.video || !st.queue.length) return;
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
        if (st.cache.size > CACHE_LIMIT) st.cache.delete(st.cache.keys().next().value);
        draw();
      } catch {
        /* a frame that cannot be drawn stays empty */
      }
      done();
    };
    const timer = setTimeout(done, 2000);
    v.addEventListener('seeked', grab);
    v.currentTime = job.t;
  };

  useEffect(() => {
    const st = state.current;
    if (!url) return undefined;
    if (st.url !== url) {
      st.cache.clear();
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
    }, 150);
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
