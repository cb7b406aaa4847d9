// Thumbnails on the video track: the back end grabs each tile's picture with FFmpeg (off
// the page's thread: a seek of a video element holds the page's thread for as long as a
// frame or more, and one landing inside a scroll or scrub makes that frame late), the page
// decodes it off the frame's path and keeps it in a small cache; tiles not yet grabbed
// show the track's colour. Only the visible tiles are asked for, a few at a time, and only
// once the view stands still, so a one-hour recording costs no more than a short one. The
// frames grabbed are also the preview's stand-ins while a scrub moves (nearestFrame).
import { h } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { readVideoFrameDataUrl } from '../../kit/commands/library.js';
import { visibleRange } from '../../lib/timeline/view.js';
import { FrameCache } from '../../lib/timeline/frames.js';

const CACHE_LIMIT = 240;
const TILE_H = 34;
const SETTLE_MS = 150;
// Grabs in flight at once: each is a short FFmpeg run of its own.
const IN_FLIGHT = 3;
// The grab lands this much after the time asked for (a poster frame's lead-in).
const GRAB_LEAD = 0.1;

// Every frame grabbed, for the preview's scrub.
const stills = new FrameCache(CACHE_LIMIT * 2);
export const rememberFrame = (key, t, img) => stills.remember(key, t, img);
export const nearestFrame = (t, within) => stills.nearest(t, within);
export const forgetFrames = () => stills.clear();

// A picture from a data URL, decoded before it is drawn (decoding at the first drawImage
// would land in whichever frame draws it).
export async function decodedImage(url) {
  const img = new Image();
  img.src = url;
  await img.decode();
  return img;
}

// The frame of `path` at source time t, `width` pixels wide, grabbed by the back end.
export async function grabFrame(path, t, width) {
  const url = await readVideoFrameDataUrl(path, Math.max(0, t - GRAB_LEAD), width);
  return decodedImage(url);
}

// Tile length in seconds for a zoom level: the nicest step that is at least a tile wide.
const STEPS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];
export function tileSeconds(pxPerSec, tileW) {
  return STEPS.find((s) => s * pxPerSec >= tileW) ?? STEPS[STEPS.length - 1];
}

// `source` is the recording the tiles show; `path` is the file they are grabbed from (the
// recording, or its proxy once built: the same pictures, so tiles already grabbed stay).
export function ThumbnailStrip({ source, path, view, srcW = 1920, srcH = 1080 }) {
  const canvas = useRef(null);
  const state = useRef({ cache: new Map(), queue: [], busy: 0, source: null, path: null, changed: 0, gen: 0 });
  const tileW = Math.max(24, Math.round((TILE_H * srcW) / Math.max(1, srcH)));
  const step = tileSeconds(view.pxPerSec, tileW);
  const viewRef = useRef(view);
  viewRef.current = view;

  const draw = () => {
    const c = canvas.current;
    const v = viewRef.current;
    if (!c) return;
    const dpr = window.devicePixelRatio || 1;
    if (c.width !== Math.round(v.width * dpr)) c.width = Math.round(v.width * dpr);
    if (c.height !== Math.round(TILE_H * dpr)) c.height = Math.round(TILE_H * dpr);
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, v.width, TILE_H);
    const [from, to] = visibleRange(v);
    const st = tileSeconds(v.pxPerSec, tileW);
    const w = st * v.pxPerSec;
    let filled = true;
    for (let k = Math.floor(from / st); k * st < to; k++) {
      const img = state.current.cache.get(`${st}:${k}`);
      if (!img) {
        filled = false;
        continue;
      }
      const x = (k * st - v.scroll) * v.pxPerSec;
      // A tile longer than its picture shows the picture again, as a film strip does.
      for (let dx = 0; dx < w - 1; dx += tileW) {
        const part = Math.min(tileW, w - dx);
        g.drawImage(img, 0, 0, (img.width * part) / tileW, img.height, x + dx, 0, part, TILE_H);
      }
    }
    // Whether every visible tile has its picture: what a test waits for before a screenshot.
    // Written only when it changes, as the strip is drawn on every frame of a scroll.
    const mark = filled ? '1' : '0';
    if (c.dataset.filled !== mark) c.dataset.filled = mark;
  };

  const pump = () => {
    const st = state.current;
    if (!st.path) return;
    // The view moves: wait until it has stood still.
    const still = performance.now() - st.changed;
    if (still < SETTLE_MS) {
      clearTimeout(st.settle);
      st.settle = setTimeout(pump, SETTLE_MS - still + 5);
      return;
    }
    while (st.busy < IN_FLIGHT && st.queue.length) {
      const job = st.queue.shift();
      if (st.cache.has(job.key)) continue;
      st.busy += 1;
      const gen = st.gen;
      const path = st.path;
      grabFrame(path, job.t, tileW * 2)
        .then((img) => {
          if (gen !== st.gen) return;
          st.cache.set(job.key, img);
          rememberFrame(`${path}|${job.key}`, job.t, img);
          if (st.cache.size > CACHE_LIMIT) st.cache.delete(st.cache.keys().next().value);
          // Drawn with the next frame, with the view as it is then.
          if (!st.drawQueued) {
            st.drawQueued = true;
            requestAnimationFrame(() => {
              st.drawQueued = false;
              draw();
            });
          }
        })
        .catch(() => {
          /* a frame that cannot be grabbed stays empty */
        })
        .finally(() => {
          if (gen !== st.gen) return;
          st.busy -= 1;
          pump();
        });
    }
  };

  useEffect(() => {
    const st = state.current;
    const from = source || path || null;
    if (st.source !== from) {
      st.cache.clear();
      forgetFrames();
      st.source = from;
      st.gen += 1;
      st.busy = 0;
    }
    st.path = path || null;
    return undefined;
  }, [source, path]);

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
    st.settle = setTimeout(pump, SETTLE_MS);
  }, [view.scroll, view.pxPerSec, view.width, step, source, path]);

  useEffect(
    () => () => {
      const st = state.current;
      clearTimeout(st.settle);
      st.gen += 1;
      st.path = null;
    },
    [],
  );

  return h('canvas', { class: 'tl-thumbs', ref: canvas });
}
