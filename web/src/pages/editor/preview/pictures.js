// The preview's pictures: the full picture (the proxy where there is one), the scrub proxy
// (a lower resolution, a key frame every few frames, the same timing) and a grabbed still.
// Exactly one shows. A scrub shows the scrub proxy, which seeks after the pointer one seek
// at a time, each to the newest position; the full picture seeks to the exact frame when
// the drag ends. A move of the playhead outside a scrub (a key, a mark, an agent) shows the
// nearest grabbed frame once it pauses and the full picture once the playhead and the view
// have rested: the full picture's seek holds the page's thread for a frame or more.
//
// The camera is the pictures' transform; a video takes the camera of the frame it holds
// (the full picture while it plays, each video once its seek has landed), since any change
// of a video's transform costs the engine's next frame a tenth of a second or more.
import { scrubSeeker } from '../../../lib/timeline/scrub-seek.js';
import { nearestFrame, rememberFrame } from '../thumbnails.js';
import { editor } from '../store.js';
import { exportGeometry } from '../../../lib/film/geometry.js';
import { geometryAt, pictureLayout, sourceSize } from './camera.js';
import { smartCamera } from '../../../lib/edit-model/zoom.js';
import { currentFilm } from './layers.js';

const { state: s, actions: a } = editor;

// How long a move rests before the nearest grabbed frame stands in, and before the full
// picture seeks to the playhead (milliseconds and painted frames).
const STILL_REST = [50, 3];
const FULL_REST = [250, 4];

// Waits, frame by frame, for the playhead to rest, then calls `done`; ends early once
// `active()` is false.
function restWait([ms, frames], active, done) {
  let raf = 0;
  let at = 0;
  let count = 0;
  const tick = () => {
    raf = 0;
    if (!active()) return;
    count += 1;
    if (count >= frames && performance.now() - at >= ms) done();
    else raf = requestAnimationFrame(tick);
  };
  const moved = () => {
    at = performance.now();
    count = 0;
  };
  return {
    start() {
      moved();
      if (!raf) raf = requestAnimationFrame(tick);
    },
    poke() {
      if (raf) moved();
    },
    pending: () => raf !== 0,
  };
}

// Each landed picture (and the playhead beside it) is painted before the next seek.
const afterPaint = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));

// The last frame of a video: a seek to its very end may show nothing or its first frame.
export const lastFrame = (v, t) => (v && Number.isFinite(v.duration) && v.duration > 0 ? Math.min(t, Math.max(0, v.duration - 0.04)) : t);

const seekVideo = (get) => (time, exact) => {
  const v = get();
  if (!v || v.readyState < 1) return false;
  const to = lastFrame(v, time);
  if (!v.seeking && Math.abs(v.currentTime - to) <= 1e-3) return false;
  if (!exact && typeof v.fastSeek === 'function') v.fastSeek(to);
  else v.currentTime = to;
  return true;
};

// The pictures' layout at a source time for the preview's box, against the export's view
// of the whole picture (worked out again when the film changes).
function layoutFor(getBox) {
  let base = { film: null, view: null };
  return (time) => {
    const m = a.model();
    const film = currentFilm();
    if (!m || !film) return null;
    // Not a read that ties the paused frame's painting to every field of the media: it
    // names what it paints from (Preview.jsx).
    const media = s.media.peek();
    if (base.film !== film) base = { film, view: exportGeometry({ zoom: 1 }, { src: sourceSize(media), out: film.out, smart: smartCamera(m.doc.camera) }).crop };
    return pictureLayout(geometryAt(m.doc, media, film, time), film, getBox(), base.view);
  };
}

// The card the crop fills, and under it (zoomed in, in a band) a blurred, darkened copy
// of the picture shown; a canvas background shows the frame's own colour instead.
function cardPainter(el, picked) {
  let backdropOn = false;
  return (c) => {
    const inner = el.inner;
    if (!inner || !c) return;
    const p = c.panel;
    const st = inner.style;
    const px = (v) => `${Math.round(v * 100) / 100}px`;
    if (st.left !== px(p.x)) st.left = px(p.x);
    if (st.top !== px(p.y)) st.top = px(p.y);
    if (st.width !== px(p.w)) st.width = px(p.w);
    if (st.height !== px(p.h)) st.height = px(p.h);
    if (st.borderRadius !== px(p.r)) st.borderRadius = px(p.r);
    inner.classList.toggle('ed-rim', c.geo.rim > 0);
    const m = a.model();
    const opts = m ? m.doc.exportOptions : {};
    const want = c.geo.backdrop && !(opts.background === 'color' || opts.background === 'gradient');
    const b = el.backdrop;
    if (!b) return;
    if (want !== backdropOn) {
      backdropOn = want;
      b.style.visibility = want ? 'visible' : 'hidden';
    }
    const pick = picked();
    if (!want || !pick) return;
    try {
      const g = b.getContext('2d');
      g.drawImage(pick, 0, 0, b.width, b.height);
      g.fillStyle = 'rgba(0,0,0,0.35)';
      g.fillRect(0, 0, b.width, b.height);
    } catch {
      /* no frame yet */
    }
  };
}

// A landed scrub frame, kept as a stand-in for a later move outside a scrub.
function keepScrubFrame(sv) {
  try {
    const c = document.createElement('canvas');
    c.width = 256;
    c.height = Math.max(1, Math.round((256 * (sv.videoHeight || 9)) / (sv.videoWidth || 16)));
    c.getContext('2d').drawImage(sv, 0, 0, c.width, c.height);
    rememberFrame(`scrub|${sv.currentTime.toFixed(2)}`, sv.currentTime, c);
  } catch {
    /* a frame that cannot be drawn is not kept */
  }
}

// Draws a video's frame into a canvas `width` pixels wide; false when it has none to draw.
export function copyFrame(v, c, width = 640) {
  if (!v || !c || !v.videoWidth) return false;
  try {
    c.width = width;
    c.height = Math.max(1, Math.round((width * v.videoHeight) / v.videoWidth));
    c.getContext('2d').drawImage(v, 0, 0, c.width, c.height);
    return true;
  } catch {
    return false;
  }
}

// Resolves once the engine has handed a frame of `v` at about `to` (seconds) to the
// screen, or after `ms`: a landed seek ("seeked") comes before its frame is composited,
// and the screen shows the frame held before it (or a new file's first frame) until then.
function presented(v, to, ms) {
  return new Promise((resolve) => {
    if (typeof v.requestVideoFrameCallback !== 'function') return resolve();
    let id = 0;
    const timer = setTimeout(() => (v.cancelVideoFrameCallback && v.cancelVideoFrameCallback(id), resolve()), ms);
    const check = (_now, meta) => {
      const shown = meta && Number.isFinite(meta.mediaTime) ? meta.mediaTime : NaN;
      if (Number.isFinite(shown) && Math.abs(shown - to) <= 0.1) {
        clearTimeout(timer);
        resolve();
      } else id = v.requestVideoFrameCallback(check);
    };
    id = v.requestVideoFrameCallback(check);
  });
}

// Seeks a video to source time t and resolves once the frame it lands on is on the
// screen (or after three seconds).
function landFrame(v, time) {
  return new Promise((resolve) => {
    if (!v) return resolve();
    const done = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
    const to = lastFrame(v, time);
    if (Math.abs(v.currentTime - to) < 1e-3 && !v.seeking) return done();
    // Asked for before the seek, so that a frame handed over before "seeked" counts.
    const shown = presented(v, to, 1500);
    const timer = setTimeout(done, 3000);
    v.addEventListener('seeked', () => (clearTimeout(timer), shown.then(done)), { once: true });
    v.currentTime = to;
  });
}

// A picture element and the scale from source pixels to its own.
function sourceOf(pick) {
  if (!pick) return null;
  const media = s.media.peek();
  const w = pick.videoWidth || pick.width || 0;
  const h = pick.videoHeight || pick.height || 0;
  if (!w || !h) return null;
  return { el: pick, sx: w / (media.srcW || w), sy: h / (media.srcH || h) };
}

// The element that shows for `shown` (true: the scrub proxy, 'still': a grabbed frame,
// false: the full picture).
const shownElement = (el, shown) => (shown === true ? el.scrub : shown === 'still' ? el.still : el.video);

// The full picture's own turns, with the still standing in where it has no frame to
// show. Playing moves it itself: the seeks asked for are forgotten, and one loading again
// after a rest shows once it has its frame. Left at rest, it lets its file go (Pictures.jsx)
// and the frame it shows stays on the screen as the still, drawn at the size it is shown
// at; once it has its frame again it shows where it holds the playhead's (or plays).
function fullPictureTurns({ el, seekers, show, holds, shownNow, heldAt }) {
  return {
    playing(on) {
      if (on) {
        seekers.full.reset();
        seekers.scrub.cancel();
        if (shownNow() !== 'still' || (el.video && el.video.readyState >= 2)) show(false);
      } else if (el.video) heldAt(el.video.currentTime);
    },
    rest() {
      const v = el.video;
      seekers.full.reset();
      if (shownNow() !== false || !v || v.seeking || v.readyState < 2) return;
      const shownWidth = v.getBoundingClientRect().width * (window.devicePixelRatio || 1);
      if (!copyFrame(v, el.still, Math.max(1, Math.round(Math.min(v.videoWidth, shownWidth))))) return;
      heldAt(v.currentTime);
      show('still');
    },
    onFullLoaded() {
      const v = el.video;
      if (!v || shownNow() !== 'still' || s.scrubbing.value) return;
      if (s.playing.value || holds(v, s.playhead.value)) {
        show(false);
        heldAt(v.currentTime);
      }
    },
  };
}

export function createPictures() {
  const el = { video: null, scrub: null, still: null, inner: null, backdrop: null };
  let box = { w: 640, h: 360 };
  let shown = false; // true: the scrub proxy, false: the full picture, 'still': a grabbed frame
  let shownAt = -1;
  let camera = null;
  let lastSeek = -1;
  let lastScrubSeek = -1;
  let wasScrubbing = false;
  const seekers = { full: scrubSeeker(seekVideo(() => el.video)), scrub: scrubSeeker(seekVideo(() => el.scrub)) };

  const layoutAt = layoutFor(() => box);
  const frameCard = cardPainter(el, () => shownElement(el, shown));
  const holds = (v, time) => !!v && !v.seeking && Math.abs(v.currentTime - lastFrame(v, time)) <= 1e-3;
  const cameraOf = (v) => (Math.abs(v.currentTime - lastFrame(v, s.playhead.value)) <= 1e-3 ? camera : layoutAt(v.currentTime));
  const dress = (v, c = camera) => {
    if (!v || !c) return;
    if (v.style.width !== c.w) v.style.width = c.w;
    if (v.style.height !== c.h) v.style.height = c.h;
    if (v.style.transform !== c.transform) v.style.transform = c.transform;
  };
  // The picture shown and the card around it take the camera of the frame it holds.
  const show = (which) => {
    shown = which;
    const v = which === false ? el.video : which === true ? el.scrub : null;
    const c = v ? cameraOf(v) : camera;
    if (v) dress(v, c);
    if (c) frameCard(c);
    if (el.still) el.still.style.visibility = which === 'still' ? 'visible' : 'hidden';
    if (el.scrub) el.scrub.style.visibility = which === true ? 'visible' : 'hidden';
    if (el.video) el.video.style.visibility = which === false ? 'visible' : 'hidden';
  };
  const standIn = (time) => {
    const f = nearestFrame(time);
    const c = el.still;
    if (!c || !f) return;
    if (shownAt >= 0 && Math.abs(shownAt - time) <= Math.abs(f.t - time)) return;
    if (c.width !== f.img.width || c.height !== f.img.height) {
      c.width = f.img.width;
      c.height = f.img.height;
    }
    c.getContext('2d').drawImage(f.img, 0, 0);
    shownAt = f.t;
    show('still');
  };
  const rest = {
    still: restWait(STILL_REST, () => !s.playing.value && !!el.still, () => standIn(s.playhead.value)),
    full: restWait(FULL_REST, () => !s.scrubbing.value && !s.playing.value && !!el.video, () => seekers.full.end(s.playhead.value)),
  };

  const api = {
    el,
    seekers,
    setBox(b) {
      box = b;
    },
    // The pictures laid out for the camera at source time t.
    place(time) {
      camera = layoutAt(time);
      if (!camera) return null;
      // The card takes the camera of the picture it shows (a video still seeking shows
      // the frame it had).
      const pick = shown === true ? el.scrub : shown === false ? el.video : null;
      frameCard(pick && !s.playing.value ? cameraOf(pick) : camera);
      dress(el.still);
      if (shown === false && (s.playing.value || holds(el.video, time))) dress(el.video);
      if (shown === true && (s.playing.value || holds(el.scrub, time))) dress(el.scrub);
      return camera;
    },
    get camera() {
      return camera;
    },
    // What shows now, for the layers that read the picture (a mosaic): the element and the
    // scale from source pixels to its own.
    source: () => (a.model() ? sourceOf(shownElement(el, shown)) : null),
    // Paused: the picture follows the playhead (see above).
    follow(time) {
      const scrubbing = s.scrubbing.value;
      const ended = wasScrubbing && !scrubbing;
      wasScrubbing = scrubbing;
      if (s.playing.value) return;
      const v = el.video;
      const sv = el.scrub;
      if (scrubbing) {
        if (time !== lastScrubSeek) {
          lastScrubSeek = time;
          if (sv && sv.readyState > 0) seekers.scrub.move(time);
          else if (v && v.readyState > 0) seekers.full.move(time);
        }
      } else if (v && v.readyState > 0) {
        const moved = time !== lastSeek;
        lastSeek = time;
        if (ended) {
          seekers.scrub.cancel();
          seekers.full.end(time);
          if (!seekers.full.busy()) {
            show(false);
            shownAt = time;
          }
        } else if (v.seeking || Math.abs(v.currentTime - lastFrame(v, time)) > 1e-3) {
          if (moved) rest.still.start();
          rest.full.start();
        } else {
          show(false);
          shownAt = time;
        }
      }
      if (!scrubbing) lastScrubSeek = -1;
    },
    show,
    pokeView: () => rest.full.poke(),
    pending: () => rest.full.pending() || rest.still.pending() || seekers.full.busy() || seekers.scrub.busy(),
    ...fullPictureTurns({ el, seekers, show, holds, shownNow: () => shown, heldAt: (t) => (shownAt = t) }),
    onScrubSeeked() {
      const sv = el.scrub;
      if (s.scrubbing.value && !s.playing.value && sv && !sv.seeking) {
        show(true);
        shownAt = sv.currentTime;
        keepScrubFrame(sv);
      }
      afterPaint(() => seekers.scrub.landed());
    },
    onFullSeeked() {
      const v = el.video;
      const sv = el.scrub;
      // During a scrub the full picture shows only while there is no scrub proxy to follow it.
      if (v && !v.seeking && (!s.scrubbing.value || !sv || sv.readyState === 0)) {
        show(false);
        shownAt = v.currentTime;
      }
      afterPaint(() => seekers.full.landed());
    },
    // Shows the full picture at source time t and resolves once it is painted.
    showFrame(time) {
      if (el.video) {
        seekers.full.reset();
        show(false);
      }
      return landFrame(el.video, time);
    },
  };
  return api;
}
