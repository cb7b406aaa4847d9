// The preview: plays the edit as the export draws it — cuts skipped, speed ranges at
// their rate, the camera's crop and zoom, the background and padding, the cursor — from
// the proxy where there is one. Playing runs on the browser's frame clock and touches
// only the video element and the playhead signal. A scrub shows the scrub proxy (a lower
// resolution, a key frame every few frames, the same timing) in a second video element,
// and the full picture again once it has the frame where the scrub ended. While the
// pointer moves, the scrub proxy (the full picture while there is none) seeks after it,
// one seek at a time, each to the newest position, so the picture follows the drag; the
// full picture seeks to the exact frame when the drag ends.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useSignalEffect } from '@preact/signals';
import { Play, Pause, SkipBack, SkipForward, Camera } from 'lucide-preact';
import { assetUrl } from '../../kit/bridge.js';
import { t } from '../../kit/i18n.js';
import { IconButton, toast, toastError } from '../../kit/ui.jsx';
import * as cmd from '../../kit/commands/editor.js';
import { dirName, stem, baseName } from '../../lib/edit-model/document.js';
import { formatTime } from '../../lib/timeline/view.js';
import { nextPlayable, playFrom } from '../../lib/timeline/playback.js';
import { cameraKeyframes, keyframeCameraAt, viewRect } from '../../lib/edit-model/zoom.js';
import { aspectRatio } from '../../lib/edit-model/export-args.js';
import { editor, zoomOps } from './store.js';
import { scrubSeeker } from '../../lib/timeline/scrub-seek.js';
import { nearestFrame, rememberFrame } from './thumbnails.js';
import { attachPreview } from './preview-handle.js';

const { state: s, actions: a } = editor;

// The camera's view (source pixels) with no zoom: the largest rectangle of the output's
// aspect inside the recording.
export function baseView(doc, media) {
  const src = { w: media.srcW || 1920, h: media.srcH || 1080 };
  const ratio = aspectRatio(doc.exportOptions.aspect, src);
  return ratio < src.w / src.h ? { w: src.h * ratio, h: src.h } : { w: src.w, h: src.w / ratio };
}

// The view rectangle (source pixels) of the camera at source time t.
export function cameraAt(doc, media, t) {
  const src = { w: media.srcW || 1920, h: media.srcH || 1080 };
  const ratio = aspectRatio(doc.exportOptions.aspect, src);
  const base = baseView(doc, media);
  const cam = doc.camera;
  if (cam.mode === 'manual') {
    return viewRect(keyframeCameraAt(cameraKeyframes(cam.segments, { ...src, ratio }), t), { ...src, ratio });
  }
  const plan = media.plan.preview;
  if (cam.mode === 'auto' && plan && plan.frames && plan.frames.length && !media.fxonly) {
    const f = plan.frames[Math.min(plan.frames.length - 1, Math.max(0, Math.round(t * (plan.fps || 60))))];
    const z = Math.max(1, Number(f.zoom) || 1);
    const vw = base.w / z;
    const vh = base.h / z;
    return { x: clamp(f.cx - vw / 2, 0, src.w - vw), y: clamp(f.cy - vh / 2, 0, src.h - vh), w: vw, h: vh };
  }
  return { x: (src.w - base.w) / 2, y: (src.h - base.h) / 2, w: base.w, h: base.h };
}

const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));

// How long a move rests before the nearest grabbed frame stands in: a new stand-in costs
// the engine's frame after it about a tenth of a second (the whole picture is drawn
// again), so it is not drawn while the playhead moves from frame to frame.
const STILL_REST_MS = 50;
const STILL_REST_FRAMES = 3;
// How long the playhead and the view rest (and for at least four painted frames with no
// move) before the full picture seeks to the playhead outside a scrub: its seek holds the
// page's thread for a frame or more, so it waits until nothing on the page moves.
const FULL_REST_MS = 250;
const FULL_REST_FRAMES = 4;

// Waits, frame by frame, for the playhead to rest (`ms` and `frames` painted frames since
// it last moved), then calls `done`; the wait ends early once `active()` is false.
function restWait(ms, frames, active, done) {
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
    // Something else moved (the timeline's view): a wait under way starts again.
    poke() {
      if (raf) moved();
    },
    pending: () => raf !== 0,
  };
}

// Runs `fn` once the page has painted the frame it is in: the next seek of a scrub waits
// for it, so each landed picture (and the playhead beside it) is on screen before that
// seek holds the page's thread again.
const afterPaint = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));

// Starts a seek of the video `ref` holds: a quick one (the engine's nearest fast frame)
// or the exact frame. False when there is no video or it shows that frame already.
const seekVideo = (ref) => (time, exact) => {
  const v = ref.current;
  if (!v || v.readyState < 1) return false;
  if (!v.seeking && Math.abs(v.currentTime - time) <= 1e-3) return false;
  if (!exact && typeof v.fastSeek === 'function') v.fastSeek(time);
  else v.currentTime = time;
  return true;
};

// The frame under the playhead as a PNG beside the recording ("<name>_01-23.png").
async function saveFrame(v) {
  const model = a.model();
  if (!v || !model || !v.videoWidth) return;
  try {
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    c.getContext('2d').drawImage(v, 0, 0);
    const src = model.doc.sourcePath;
    const at = formatTime(v.currentTime).replace(/[:.]/g, '-');
    const path = `${dirName(src)}/${stem(src)}_${at}.png`;
    await cmd.saveDataUrlFile(path, c.toDataURL('image/png'));
    toast(t('editor.frameSaved', { name: baseName(path) }), { kind: 'ok' });
  } catch (e) {
    toastError(e);
  }
}

export function Preview() {
  const area = useRef(null);
  const frame = useRef(null);
  const video = useRef(null);
  const scrubVideo = useRef(null);
  const still = useRef(null);
  const cursor = useRef(null);
  const [box, setBox] = useState({ w: 640, h: 360 });
  s.rev.value; // redraw on edits (aspect, background)
  const m = a.model();
  const media = s.media.value;
  const doc = m ? m.doc : null;
  const src = { w: media.srcW || 1920, h: media.srcH || 1080 };
  const ratio = doc ? aspectRatio(doc.exportOptions.aspect, src) : 16 / 9;

  // The frame fits the area with the output's aspect.
  useEffect(() => {
    const el = area.current;
    if (!el) return undefined;
    const fit = () => {
      const W = Math.max(1, el.clientWidth - 16);
      const H = Math.max(1, el.clientHeight - 16);
      const w = Math.min(W, H * ratio);
      setBox({ w: Math.floor(w), h: Math.floor(w / ratio) });
    };
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ratio]);

  const opts = doc ? doc.exportOptions : {};
  const padded = opts.background === 'color' || opts.background === 'gradient';
  const inset = padded ? (1 - (opts.padding || 90) / 100) / 2 : 0;
  const inner = { w: box.w * (1 - 2 * inset), h: box.h * (1 - 2 * inset) };

  // Lays the pictures out for the camera at time t: the view rectangle fills the frame.
  // The pictures keep the box of the unzoomed view and the camera is their transform. Any
  // change of a video's transform, shown or hidden, costs the engine's next frame a tenth
  // of a second or more, so a video takes the camera of the frame it holds: the full
  // picture while it plays, each video once its seek has landed (when it is shown again),
  // not at each move of the playhead. A move away from t = 0, where the camera zooms in
  // on the first click, made the frame after it late. The stand-in follows the playhead.
  const camera = useRef(null);
  // The pictures' box and transform for the camera at source time t.
  const cameraStyle = (time) => {
    const model = a.model();
    if (!model) return null;
    const view = cameraAt(model.doc, s.media.value, time);
    const k = inner.w / view.w;
    const k0 = inner.w / baseView(model.doc, s.media.value).w;
    return { w: `${src.w * k0}px`, h: `${src.h * k0}px`, transform: `translate(${-view.x * k}px, ${-view.y * k}px) scale(${k / k0})`, view, k };
  };
  const cameraStyleRef = useRef(cameraStyle);
  cameraStyleRef.current = cameraStyle;
  // The camera of the frame a video holds: the playhead's, or (after a quick seek during a
  // scrub, which lands near the playhead) the frame's own.
  const cameraOf = (el) => (Math.abs(el.currentTime - s.playhead.value) <= 1e-3 ? camera.current : cameraStyleRef.current(el.currentTime));
  const dress = (el, c = camera.current) => {
    if (!el || !c) return;
    if (el.style.width !== c.w) el.style.width = c.w;
    if (el.style.height !== c.h) el.style.height = c.h;
    if (el.style.transform !== c.transform) el.style.transform = c.transform;
  };
  const holds = (el, time) => !!el && !el.seeking && Math.abs(el.currentTime - time) <= 1e-3;
  const place = (time) => {
    const v = video.current;
    const model = a.model();
    if (!v || !model) return;
    camera.current = cameraStyle(time);
    const { view, k } = camera.current;
    dress(still.current);
    if (shown.current === false && (s.playing.value || holds(v, time))) dress(v);
    if (shown.current === true && holds(scrubVideo.current, time)) dress(scrubVideo.current);
    const c = cursor.current;
    const log = s.media.value.cursorLog;
    if (c) {
      const pos = log && Array.isArray(log.positions) ? log.positions[Math.min(log.positions.length - 1, Math.max(0, Math.round(time * 30)))] : null;
      const hidden = !pos || !model.doc.cursor.composite || model.doc.cursorHiddenRanges.some(([x, y]) => time >= x && time < y);
      c.style.display = hidden ? 'none' : 'block';
      if (!hidden) {
        const scale = (model.doc.cursor.scale || 100) / 100;
        c.style.transform = `translate(${(pos[0] - view.x) * k}px, ${(pos[1] - view.y) * k}px) scale(${scale * Math.max(0.6, k * 1.2)})`;
      }
    }
  };

  const placeRef = useRef(place);
  placeRef.current = place;

  // Playing: the frame clock moves the playhead, jumps cuts and sets the rate.
  useEffect(() => {
    let raf = 0;
    const tick = () => {
      const v = video.current;
      const model = a.model();
      if (!v || !model || !s.playing.value) return;
      const n = nextPlayable(model.map(), v.currentTime);
      if (n.ended) {
        v.pause();
        s.playing.value = false;
        a.seek(n.t);
        return;
      }
      if (n.jumped) v.currentTime = n.t;
      const rate = n.rate * Math.max(1, Math.abs(s.shuttle.value || 1));
      if (Math.abs(v.playbackRate - rate) > 1e-3) v.playbackRate = Math.min(16, rate);
      a.seek(n.t, { keepView: false });
      placeRef.current(n.t);
      raf = requestAnimationFrame(tick);
    };
    const stop = () => cancelAnimationFrame(raf);
    const unsub = s.playing.subscribe((on) => {
      const v = video.current;
      if (!v) return;
      stop();
      if (on) {
        // Playback moves the video itself: the seeks asked for are forgotten.
        seekers.current.full.reset();
        seekers.current.scrub.cancel();
        show(false);
        const model = a.model();
        const from = model ? playFrom(model.map(), s.playhead.value) : s.playhead.value;
        v.currentTime = from;
        // The frame clock starts now, not when the play's promise settles: after a seek to
        // the frame it shows, the engine may leave that promise (and its `playing` event)
        // pending while the video plays on, and the playhead would stand still.
        v.play().catch(() => (s.playing.value = false));
        raf = requestAnimationFrame(tick);
      } else {
        v.pause();
        shownAt.current = v.currentTime;
      }
    });
    return () => {
      stop();
      unsub();
    };
  }, []);

  // Each picture shows itself once it holds the frame wanted: the scrub proxy during a
  // scrub, the full picture otherwise (so neither flashes a stale frame).
  // `scrub` true: the scrub proxy, false: the full picture, 'still': a grabbed frame.
  // Only the picture shown is visible: a video under the still would be painted again
  // (its frame converted and scaled) each time the still changes.
  const shown = useRef(false);
  const show = (scrub) => {
    shown.current = scrub;
    const v = video.current;
    const sv = scrubVideo.current;
    if (scrub === false && v) dress(v, cameraOf(v));
    if (scrub === true && sv) dress(sv, cameraOf(sv));
    const c = still.current;
    if (c) c.style.visibility = scrub === 'still' ? 'visible' : 'hidden';
    if (sv) sv.style.visibility = scrub === true ? 'visible' : 'hidden';
    if (v) v.style.visibility = scrub === false ? 'visible' : 'hidden';
  };
  // The nearest grabbed frame stands in once a move pauses, unless the picture shown is
  // nearer the target already.
  const shownAt = useRef(-1);
  const standIn = (time) => {
    const c = still.current;
    const f = nearestFrame(time);
    if (!c || !f) return;
    if (shownAt.current >= 0 && Math.abs(shownAt.current - time) <= Math.abs(f.t - time)) return;
    if (c.width !== f.img.width || c.height !== f.img.height) {
      c.width = f.img.width;
      c.height = f.img.height;
    }
    c.getContext('2d').drawImage(f.img, 0, 0);
    shownAt.current = f.t;
    show('still');
  };
  // The pictures' seeks: one at a time each, to the newest position asked for.
  const seekers = useRef(null);
  if (!seekers.current) seekers.current = { full: scrubSeeker(seekVideo(video)), scrub: scrubSeeker(seekVideo(scrubVideo)) };
  const onScrubSeeked = () => {
    const sv = scrubVideo.current;
    if (s.scrubbing.value && !s.playing.value && sv && !sv.seeking) {
      show(true);
      shownAt.current = sv.currentTime;
      // Kept as a stand-in for a later move outside a scrub.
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
    afterPaint(() => seekers.current.scrub.landed());
  };
  const onFullSeeked = () => {
    const v = video.current;
    // During a scrub the full picture is shown only while there is no scrub proxy to follow it.
    const sv = scrubVideo.current;
    if (v && !v.seeking && (!s.scrubbing.value || !sv || sv.readyState === 0)) {
      show(false);
      shownAt.current = v.currentTime;
    }
    afterPaint(() => seekers.current.full.landed());
  };

  // Paused: the video shows the playhead's frame (it seeks only when the playhead moved,
  // not when other data arrives). While scrubbing, the scrub proxy follows the pointer
  // instead, and the full picture seeks to the exact frame when the scrub ends. A move of
  // the playhead outside a scrub (a key, a mark, an agent) shows the nearest grabbed frame
  // once it pauses and the full picture once the playhead and the view have rested.
  const lastSeek = useRef(-1);
  const lastScrubSeek = useRef(-1);
  const wasScrubbing = useRef(false);
  // The full picture seeks once the playhead rests outside a scrub, and a scroll or zoom
  // of the timeline postpones it too.
  const waits = useRef(null);
  const standInRef = useRef(standIn);
  standInRef.current = standIn;
  if (!waits.current) {
    waits.current = {
      still: restWait(
        STILL_REST_MS,
        STILL_REST_FRAMES,
        () => !s.playing.value && !!still.current,
        () => standInRef.current(s.playhead.value),
      ),
      full: restWait(
        FULL_REST_MS,
        FULL_REST_FRAMES,
        () => !s.scrubbing.value && !s.playing.value && !!video.current,
        () => seekers.current.full.end(s.playhead.value),
      ),
    };
  }
  const { full: fullRest, still: stillRest } = waits.current;
  useSignalEffect(() => {
    s.view.value;
    fullRest.poke();
  });
  useSignalEffect(() => {
    const time = s.playhead.value;
    s.rev.value;
    s.media.value;
    const scrubbing = s.scrubbing.value;
    const ended = wasScrubbing.current && !scrubbing;
    wasScrubbing.current = scrubbing;
    if (s.playing.value) return;
    const v = video.current;
    const sv = scrubVideo.current;
    const { full, scrub } = seekers.current;
    if (scrubbing) {
      if (time !== lastScrubSeek.current) {
        lastScrubSeek.current = time;
        if (sv && sv.readyState > 0) scrub.move(time);
        else if (v && v.readyState > 0) full.move(time);
      }
    } else if (v && v.readyState > 0) {
      const moved = time !== lastSeek.current;
      lastSeek.current = time;
      if (ended) {
        // The drag let go: the full picture seeks to its exact frame now (nothing moves).
        scrub.cancel();
        full.end(time);
        if (!full.busy()) {
          show(false); // the full picture holds that frame already
          shownAt.current = time;
        }
      } else if (v.seeking || Math.abs(v.currentTime - time) > 1e-3) {
        if (moved) stillRest.start();
        fullRest.start();
      } else {
        show(false); // the scrub ended where the full picture already is
        shownAt.current = time;
      }
    }
    if (!scrubbing) lastScrubSeek.current = -1;
    place(time);
  });

  useEffect(() => place(s.playhead.value));

  useEffect(
    () =>
      attachPreview({
        ready: () => !!(video.current && video.current.readyState >= 1),
        pending: () => fullRest.pending() || stillRest.pending() || seekers.current.full.busy() || seekers.current.scrub.busy(),
        currentTime: () => (video.current ? video.current.currentTime : 0),
        rect: () => {
          const r = frame.current ? frame.current.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
          return { x: r.left, y: r.top, w: r.width, h: r.height };
        },
        showFrame: (time) =>
          new Promise((resolve) => {
            const v = video.current;
            if (!v) return resolve();
            s.playing.value = false;
            s.scrubbing.value = false;
            seekers.current.full.reset();
            show(false);
            const done = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
            if (Math.abs(v.currentTime - time) < 1e-3 && !v.seeking) return done();
            const timer = setTimeout(done, 3000);
            v.addEventListener('seeked', () => (clearTimeout(timer), done()), { once: true });
            v.currentTime = time;
            place(time);
          }),
        play: () => (s.playing.value = true),
        pause: () => (s.playing.value = false),
      }),
    [],
  );

  // A click in the picture aims the selected zoom block there.
  const aim = (e) => {
    const sel = s.selection.value;
    const model = a.model();
    if (!sel || sel.kind !== 'zoom' || !model || !frame.current) return;
    const r = frame.current.getBoundingClientRect();
    const view = cameraAt(model.doc, s.media.value, s.playhead.value);
    const px = (e.clientX - r.left - inset * box.w) / inner.w;
    const py = (e.clientY - r.top - inset * box.h) / inner.h;
    const x = (view.x + px * view.w) / src.w;
    const y = (view.y + py * view.h) / src.h;
    a.apply(zoomOps([{ op: 'zoom_set', id: sel.id, x: clamp(x, 0, 1), y: clamp(y, 0, 1) }]));
  };

  const url = media.previewPath ? assetUrl(media.previewPath) : null;
  const scrubUrl = url && media.scrubPath ? assetUrl(media.scrubPath) : null;
  const bg =
    opts.background === 'gradient'
      ? `linear-gradient(135deg, ${opts.backgroundColor}, ${opts.backgroundColor2})`
      : opts.background === 'color'
        ? opts.backgroundColor
        : '#000';
  const duration = doc ? doc.duration : 0;
  const outLen = m ? m.map().outputDuration : 0;
  return (
    <section class="ed-preview" aria-label={t('editor.preview')}>
      <div class="ed-stage" ref={area}>
        <div class="ed-frame" ref={frame} style={{ width: `${box.w}px`, height: `${box.h}px`, background: bg }} data-ui-id="player.frame" onClick={aim}>
          <div class="ed-frame-inner" style={{ left: `${inset * box.w}px`, top: `${inset * box.h}px`, width: `${inner.w}px`, height: `${inner.h}px` }}>
            {url ? (
              <video
                id="preview"
                ref={video}
                src={url}
                preload="auto"
                playsInline
                onLoadedMetadata={(e) => {
                  const v = e.currentTarget;
                  seekers.current.full.reset(); // a new source: a seek of the old one will not land
                  if (v.videoWidth && !s.media.value.cursorLog) a.setMedia({ srcW: v.videoWidth, srcH: v.videoHeight });
                  // Loaded during a scrub: the picture seeks once the scrub ends, not now.
                  if (!s.scrubbing.value) v.currentTime = s.playhead.value;
                  place(s.playhead.value);
                  // A new source (the proxy became ready) keeps playing where the old one was.
                  if (s.playing.value) v.play().catch(() => {});
                }}
                onSeeked={onFullSeeked}
                onEnded={() => (s.playing.value = false)}
                onPlay={() => {
                  // Played from elsewhere (the media keys, an agent): the edit's playback takes over.
                  if (!s.playing.value) s.playing.value = true;
                }}
                onPause={() => {
                  if (s.playing.value && !video.current.ended) s.playing.value = false;
                }}
              />
            ) : null}
            {scrubUrl ? (
              <video
                ref={scrubVideo}
                class="ed-scrub"
                src={scrubUrl}
                preload="auto"
                muted
                playsInline
                aria-hidden="true"
                onLoadedMetadata={() => {
                  seekers.current.scrub.reset();
                  place(s.playhead.value);
                }}
                onSeeked={onScrubSeeked}
              />
            ) : null}
            <canvas ref={still} class="ed-still" aria-hidden="true" />
            <svg ref={cursor} class="ed-cursor" width="16" height="24" viewBox="0 0 16 24" aria-hidden="true">
              <path d="M1 1 L1 19 L5.5 14.5 L8.5 22 L11 21 L8 13.5 L14 13.5 Z" fill="#fff" stroke="#111" stroke-width="1.4" stroke-linejoin="round" />
            </svg>
          </div>
        </div>
      </div>
      <div class="ed-transport">
        <IconButton icon={SkipBack} label={t('keys.second')} onClick={() => a.stepSecond(-1)} data-ui-id="player.back" />
        <IconButton
          icon={s.playing.value ? Pause : Play}
          label={s.playing.value ? t('editor.pause') : t('editor.play')}
          shortcut="Space"
          onClick={() => (s.playing.value = !s.playing.value)}
          disabled={!url}
          data-ui-id="player.play"
          class="ed-play"
        />
        <IconButton icon={SkipForward} label={t('keys.second')} onClick={() => a.stepSecond(1)} data-ui-id="player.forward" />
        <IconButton icon={Camera} label={t('editor.saveFrame')} onClick={() => saveFrame(video.current)} disabled={!url} data-ui-id="player.saveFrame" />
        <span class="ed-time" data-ui-id="player.time">
          {t('editor.timeOf', { now: formatTime(s.playhead.value), total: formatTime(duration) })}
        </span>
        <span class="ed-outlen muted">{t('editor.outputLength', { len: formatTime(outLen) })}</span>
        {media.proxy.state === 'building' ? (
          <span class="ed-proxy muted small" data-ui-id="proxy.progress" title={t('editor.proxy.building', { pct: Math.floor(media.proxy.pct) })}>
            <progress value={media.proxy.pct} max="100" />
            {t('editor.proxy.building', { pct: Math.floor(media.proxy.pct) })}
          </span>
        ) : null}
        {media.plan.state === 'loading' ? <span class="muted small">{t('editor.camera.loading')}</span> : null}
        {media.plan.state === 'failed' ? <span class="ed-warn small">{t('editor.camera.failed', { error: media.plan.error })}</span> : null}
      </div>
    </section>
  );
}
