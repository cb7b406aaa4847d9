// The timeline's own timing: scrolls, zooms and scrubs through the open recording and
// reports each frame's time (from the change to the next painted frame). Run from an
// engine test or `bench/editor`: window.__editor.bench({steps}). "scrub" is a scrub as the
// ruler makes it (the scrub proxy where there is one); "seekFull" is the same run of seeks
// on the full picture (what a scrub cost before it had the proxy). Each kind of change
// starts from a page at rest.
import { editor } from './store.js';

const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));

// Each run of changes starts from a page at rest: the preview holds its last frame and
// the page has painted ten frames in a row on time (the decoding the seeks before asked
// for has finished), so one run's work is not counted in the next.
async function settled() {
  let quiet = 0;
  let last = await frame();
  for (let i = 0; i < 600 && quiet < 10; i++) {
    const now = await frame();
    const v = document.getElementById('preview');
    quiet = now - last < 25 && (!v || (!v.seeking && v.readyState >= 2)) ? quiet + 1 : 0;
    last = now;
  }
}

export async function runTimelineBench({ steps = 60 } = {}) {
  const { state: s, actions: a } = editor;
  const m = a.model();
  if (!m) throw new Error('no recording is open');
  const D = m.doc.duration;
  const times = { scroll: [], zoom: [], scrub: [], seekFull: [] };
  const js = { scroll: [], zoom: [], scrub: [], seekFull: [] };
  const measure = async (kind, change) => {
    await frame();
    const t0 = performance.now();
    change();
    // The page's own work: the change and the redraw it schedules (Preact renders in a
    // microtask); the rest of the frame is the engine's layout and paint.
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    js[kind].push(performance.now() - t0);
    const t1 = await frame();
    times[kind].push(t1 - t0);
  };
  a.fitTimeline();
  await frame();
  for (let i = 0; i < steps; i++) await measure('zoom', () => a.zoomTimeline(1.15, s.view.value.width * (i % 7) / 7));
  for (let i = 0; i < steps; i++) await measure('scroll', () => a.setView({ ...s.view.value, scroll: ((i * 97.3) % 1) * D }));
  const at = (i) => (((i * 37.1) % 100) / 100) * D;
  for (let i = 0; i < steps; i++) await measure('seekFull', () => a.seek(at(i) + 0.5, { keepView: false }));
  await settled();
  a.scrub(true);
  for (let i = 0; i < steps; i++) await measure('scrub', () => a.seek(at(i), { keepView: false }));
  a.scrub(false);
  await settled();
  for (let i = 0; i < steps; i++) await measure('zoom', () => a.zoomTimeline(0.87, s.view.value.width / 2));
  const stats = Object.fromEntries(
    Object.entries(times).map(([k, list]) => {
      const sorted = [...list].sort((x, y) => x - y);
      const own = [...js[k]].sort((x, y) => x - y);
      const r1 = (v) => Math.round(v * 10) / 10;
      return [k, { frames: list.length, maxMs: r1(sorted[sorted.length - 1]), p95Ms: r1(sorted[Math.floor(sorted.length * 0.95)]), scriptMaxMs: r1(own[own.length - 1]), scriptP95Ms: r1(own[Math.floor(own.length * 0.95)]) }];
    }),
  );
  return { durationSec: D, scrubProxy: !!s.media.value.scrubPath, ...stats };
}
