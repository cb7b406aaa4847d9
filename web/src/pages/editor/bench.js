// The timeline's own timing: scrolls, zooms and scrubs through the open recording and
// reports each frame's time (from the change to the next painted frame). Run from an
// engine test or `bench/editor`: window.__editor.bench({steps}). "scrub" is a scrub as the
// ruler makes it (the scrub proxy where there is one); "seek" the same run of playhead
// moves outside a scrub (keys, marks, agents); "seekFull" the same run of seeks made on the
// full picture itself, frame after frame: what one seek of it costs the page's thread (the
// preview makes that seek only once the playhead and the view have rested). Each kind of
// change starts from a page at rest.
import { editor, zoomSegments } from './store.js';
import { preview } from './preview/handle.js';

const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));

// Each run of changes starts from a page at rest: the preview holds its last frame and
// the page has painted ten frames in a row on time (the seeks the preview still meant to
// make are made and their decoding has finished), so one run's work is not counted in
// the next.
async function settled() {
  let quiet = 0;
  let last = await frame();
  for (let i = 0; i < 600 && quiet < 10; i++) {
    const now = await frame();
    const v = document.getElementById('preview');
    quiet = now - last < 25 && !preview.pending() && (!v || (!v.seeking && v.readyState >= 2)) ? quiet + 1 : 0;
    last = now;
  }
}

// Resolves once the scrub proxy has its first frame (or after ten seconds).
async function scrubLoaded() {
  for (let i = 0; i < 600; i++) {
    const v = document.querySelector('video.ed-scrub');
    if (v && v.readyState >= 2) return;
    await frame();
  }
}

export async function runTimelineBench({ steps = 60 } = {}) {
  const { state: s, actions: a } = editor;
  const m = a.model();
  if (!m) throw new Error('no recording is open');
  const D = m.doc.duration;
  const times = { scroll: [], zoom: [], scrub: [], seek: [], seekFull: [] };
  const js = { scroll: [], zoom: [], scrub: [], seek: [], seekFull: [] };
  // The slowest frame of each kind, in parts: the change itself (the signals' effects),
  // Preact's redraw (microtasks), the engine's work before our next task (the change is
  // made in a frame callback, so this is mostly that frame's style, layout and paint),
  // the wait for the next frame, and the frame after it.
  const worst = {};
  // What the engine told the page meanwhile (the pictures' media events), for the slowest
  // frames' breakdown.
  const events = [];
  const names = ['seeking', 'seeked', 'timeupdate', 'progress', 'canplay', 'canplaythrough', 'waiting', 'loadeddata', 'suspend', 'stalled', 'durationchange', 'ratechange', 'resize'];
  const listen = (e) => events.push({ ev: e.type, el: e.target.id || e.target.className || 'video', at: performance.now() });
  const videos = [];
  const listenTo = () => {
    for (const v of document.querySelectorAll('video')) {
      if (videos.includes(v)) continue;
      videos.push(v);
      for (const n of names) v.addEventListener(n, listen);
    }
  };
  listenTo();
  const measure = async (kind, change, i) => {
    await frame();
    performance.mark(`bench:${kind}:${i}`);
    const t0 = performance.now();
    change();
    const tChange = performance.now();
    // The page's own work: the change and the redraw it schedules (Preact renders in a
    // microtask); the rest of the frame is the engine's layout and paint.
    await Promise.resolve();
    const tRender = performance.now();
    await new Promise((r) => setTimeout(r, 0));
    const tTask = performance.now();
    js[kind].push(tTask - t0);
    const t1 = await frame();
    // Some of a change's cost comes a frame later (a picture's new transform is drawn
    // with the frame after the one that shows it): the frame after counts too.
    const t2 = await frame();
    performance.measure(`bench:${kind}`, `bench:${kind}:${i}`);
    const ms = Math.max(t1 - t0, t2 - t1);
    times[kind].push(ms);
    if (!worst[kind] || ms > worst[kind].ms) {
      const r1 = (v) => Math.round(v * 10) / 10;
      worst[kind] = { i, ms: r1(ms), change: r1(tChange - t0), render: r1(tRender - tChange), tasks: r1(tTask - tRender), paint: r1(t1 - tTask), after: r1(t2 - t1), events: events.filter((e) => e.at >= t0 - 300 && e.at <= t2).map((e) => `${e.el}:${e.ev}@${Math.round(e.at - t0)}`) };
    }
  };
  a.fitTimeline();
  await frame();
  for (let i = 0; i < steps; i++) await measure('zoom', () => a.zoomTimeline(1.15, s.view.value.width * (i % 7) / 7), i);
  for (let i = 0; i < steps; i++) await measure('scroll', () => a.setView({ ...s.view.value, scroll: ((i * 97.3) % 1) * D }), i);
  const at = (i) => (((i * 37.1) % 100) / 100) * D;
  for (let i = 0; i < steps; i++) await measure('seek', () => a.seek(at(i) + 0.5, { keepView: false }), i);
  // A person's scrub starts with the pointer on the timeline, which loads the scrub proxy.
  a.pointerOnTimeline();
  if (s.media.value.scrubPath) await scrubLoaded();
  listenTo();
  await settled();
  a.scrub(true);
  for (let i = 0; i < steps; i++) await measure('scrub', () => a.seek(at(i), { keepView: false }), i);
  a.scrub(false);
  await settled();
  for (let i = 0; i < steps; i++) await measure('zoom', () => a.zoomTimeline(0.87, s.view.value.width / 2), steps + i);
  // Last, so the decoding these seeks leave behind is not counted in another run.
  await settled();
  const full = document.getElementById('preview');
  if (full) for (let i = 0; i < steps; i++) await measure('seekFull', () => (full.currentTime = at(i) + 0.25), i);
  for (const v of videos) for (const n of names) v.removeEventListener(n, listen);
  const stats = Object.fromEntries(
    Object.entries(times).map(([k, list]) => {
      const sorted = [...list].sort((x, y) => x - y);
      const own = [...js[k]].sort((x, y) => x - y);
      const r1 = (v) => Math.round(v * 10) / 10;
      return [k, { frames: list.length, maxMs: r1(sorted[sorted.length - 1]), p95Ms: r1(sorted[Math.floor(sorted.length * 0.95)]), scriptMaxMs: r1(own[own.length - 1]), scriptP95Ms: r1(own[Math.floor(own.length * 0.95)]), worst: worst[k] }];
    }),
  );
  return { durationSec: D, scrubProxy: !!s.media.value.scrubPath, ...stats };
}

// Playback across a zoom segment of the open recording (one is added where it has none)
// against the same span played with no zoom (the camera held still): the video frames
// presented per second of playback and the page's painted frames per second (the camera
// moves with each). Frames presented are
// counted by the engine's video frame callbacks; where they never come (the engine draws
// without compositing), by the page's frames on which the video showed a new frame of the
// recording (`fps`: its frame rate). The two kinds of run take turns, so a load on the
// machine falls on both. Run from `bench/editor`: window.__editor.playbackBench({rounds, fps}).
export async function runPlaybackBench({ rounds = 2, fps = 30 } = {}) {
  const { state: s, actions: a } = editor;
  const m = a.model();
  if (!m) throw new Error('no recording is open');
  const D = m.doc.duration;
  const spans = () => zoomSegments().filter((z) => z.end - z.start >= 1 && z.start >= 5);
  // A recording whose camera plan has no zoom gets one for the run (easing in and out over
  // most of it, so the camera moves on most frames), undone after.
  const made = !spans().length;
  if (made) {
    const start = Math.min(D / 2, 600);
    a.apply([{ op: 'zoom_adopt', segments: [] }, { op: 'zoom_add', start, end: Math.min(D, start + 4), zoom: 2, x: 0.3, y: 0.6, ease: 1.5 }]);
  }
  const segs = spans();
  if (!segs.length) throw new Error('the recording has no zoom segment to play across');
  const seg = segs[Math.floor(segs.length / 2)];
  const r1 = (v) => Math.round(v * 10) / 10;
  let clock = 'samples';
  const play = async (start, end) => {
    a.seek(start, { keepView: false });
    await settled();
    const v = document.getElementById('preview');
    const called = []; // when the engine presented each video frame
    let on = true;
    const onFrame = (now) => {
      if (!on) return;
      called.push(now);
      v.requestVideoFrameCallback(onFrame);
    };
    if (typeof v.requestVideoFrameCallback === 'function') v.requestVideoFrameCallback(onFrame);
    const sampled = []; // the page's frames that showed a new frame of the recording
    const painted = [];
    let shown = Math.floor(v.currentTime * fps + 1e-6);
    s.playing.value = true;
    for (let i = 0; i < 3000 && s.playing.value && s.playhead.value < end; i++) {
      const now = await frame();
      painted.push(now);
      const f = Math.floor(v.currentTime * fps + 1e-6);
      if (f !== shown) sampled.push(now);
      shown = f;
    }
    s.playing.value = false;
    on = false;
    const seen = called.length ? called : sampled;
    if (called.length) clock = 'callbacks';
    // From the first frame presented (the engine starts its pipeline first) to the end.
    const from = seen.length ? seen[0] : Infinity;
    const to = painted.length ? painted[painted.length - 1] : from;
    const pageFrames = painted.filter((t) => t >= from);
    const gaps = pageFrames.slice(1).map((t, i) => t - pageFrames[i]);
    return { sec: Math.max(0, to - from) / 1000, video: Math.max(0, seen.length - 1), page: Math.max(0, pageFrames.length - 1), maxMs: gaps.length ? Math.max(...gaps) : 0 };
  };
  // Muted: the engine plays a video with sound only after a person's click.
  const v = document.getElementById('preview');
  const muted = v.muted;
  v.muted = true;
  const sum = { zoom: [], plain: [] };
  try {
    for (let i = 0; i < rounds; i++) {
      sum.zoom.push(await play(seg.start, seg.end));
      // The same span with the camera held still, undone after.
      a.apply([{ op: 'zoom_adopt', segments: [] }]);
      try {
        sum.plain.push(await play(seg.start, seg.end));
      } finally {
        a.undo();
      }
    }
  } finally {
    v.muted = muted;
    if (made) a.undo();
  }
  const figures = Object.fromEntries(
    Object.entries(sum).map(([k, runs]) => {
      const sec = runs.reduce((n, r) => n + r.sec, 0) || 1;
      const video = runs.reduce((n, r) => n + r.video, 0);
      const page = runs.reduce((n, r) => n + r.page, 0);
      return [k, { seconds: r1(sec), videoFps: r1(video / sec), pageFps: r1(page / sec), maxFrameMs: r1(Math.max(...runs.map((r) => r.maxMs))) }];
    }),
  );
  const ratio = (x, y) => (y > 0 ? Math.round((x / y) * 100) / 100 : 0);
  return {
    span: [r1(seg.start), r1(seg.end)],
    clock,
    ...figures,
    pageRatio: ratio(figures.zoom.pageFps, figures.plain.pageFps),
    videoRatio: ratio(figures.zoom.videoFps, figures.plain.videoFps),
  };
}
