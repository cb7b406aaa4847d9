// The film's layers over the preview: one canvas the size of the preview's frame, painted
// from the export request of the open project (built once per edit) at the film time
// shown, under the camera of that frame.
import { buildFilm, frameAt } from '../../../lib/film/layers.js';
import { drawsCursor, cursorEffects } from '../../../lib/film/cursor.js';
import { editor, registry, mediaPart } from '../store.js';
import { spotlightRequest, requestKey, spotlightAt } from '../../../lib/film/spotlight.js';
import { spotlightTrack } from '../../../kit/commands/editor.js';
import { createAssets } from './assets.js';
import { paintFilm } from './paint.js';

const { state: s, actions: a } = editor;

let memo = { doc: null, w: 0, h: 0, film: null };
// The film of the open project, the same request the export is sent.
export function currentFilm() {
  const m = a.model();
  if (!m) return null;
  const w = mediaPart('srcW').value || 1920;
  const h = mediaPart('srcH').value || 1080;
  if (memo.doc !== m.doc || memo.w !== w || memo.h !== h) memo = { doc: m.doc, w, h, film: buildFilm(registry, m.doc, { src: { w, h } }) };
  return memo.film;
}

export function createLayers() {
  let canvas = null;
  let box = { w: 640, h: 360 };
  let last = null;
  const scratch = typeof document !== 'undefined' ? document.createElement('canvas') : null;
  const assets = createAssets(() => last && api.paint(...last));
  // The spotlight tracks of the film's segments, resolved by the back end as the export
  // resolves them; asked again when the segments, the pointer log or its offset change
  // (the last tracks stay up meanwhile).
  let spot = { key: null, tracks: null };
  const spotTracks = (film, log, offsetMs) => {
    const segs = film.args.spotlightSegs;
    if (!Array.isArray(segs) || !segs.length) return null;
    const key = requestKey(segs, log, offsetMs, film.src);
    if (spot.key !== key) {
      const asked = { key, tracks: spot.tracks };
      spot = asked;
      Promise.resolve()
        .then(() => spotlightTrack(spotlightRequest(segs, log, offsetMs, film.src)))
        .then(
          (tracks) => Array.isArray(tracks) ? tracks : [],
          () => [],
        )
        .then((tracks) => {
          if (spot !== asked) return;
          spot = { key, tracks };
          api.repaint();
        });
    }
    return spot.tracks;
  };

  const api = {
    attach(el) {
      canvas = el;
    },
    setBox(b) {
      box = b;
    },
    // Paints film time `o` with the export's frame geometry `geometry` (the camera's crop
    // and its card); `picture` is what the preview shows, for the layers that read it.
    paint(o, geometry, picture) {
      last = [o, geometry, picture];
      const film = currentFilm();
      if (!canvas || !film || !geometry) return null;
      const dpr = window.devicePixelRatio || 1;
      const cw = Math.max(1, Math.round(box.w * dpr));
      const ch = Math.max(1, Math.round(box.h * dpr));
      if (canvas.width !== cw || canvas.height !== ch) {
        canvas.width = cw;
        canvas.height = ch;
      }
      const g = canvas.getContext('2d');
      g.setTransform(cw / film.out.W, 0, 0, ch / film.out.H, 0, 0);
      const m = a.model();
      const media = s.media.peek(); // see PAINTED_MEDIA (Preview.jsx)
      const frame = frameAt(film, o);
      const hidden = m.doc.cursorHiddenRanges.some(([x, y]) => frame.src >= x && frame.src < y);
      // The export draws the cursor's effects wherever it composites the cursor, and the
      // sprite only over a recording without its own.
      const cursor =
        !media.fxonly && !hidden && m.doc.cursor.composite && media.cursorLog
          ? { log: media.cursorLog, scale: (m.doc.cursor.scale || 100) / 100, offsetMs: m.doc.camera.offsetMs, effects: cursorEffects(m.doc, media.cursorLog), sprite: drawsCursor(m.doc, media.cursorLog) }
          : null;
      const spotlight = spotlightAt(spotTracks(film, media.cursorLog || null, m.doc.camera.offsetMs), frame.src);
      paintFilm(g, { film, frame, geometry, picture, assets, cursor, spotlight, scratch });
      return frame;
    },
    repaint: () => last && api.paint(...last),
    loading: () => assets.loading(),
  };
  return api;
}
