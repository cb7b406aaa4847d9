// What the pointer does on the preview. With the pointer tool a click selects the
// annotation under it (a drag moves it, its corners resize it, an arrow's ends move
// alone) or aims the selected zoom block there; with a drawing tool a drag draws a box,
// a redaction or an arrow over the stretch selected on the timeline (else the next 3 s).
// Each drag is one undo step.
import { signal } from '@preact/signals';
import { useRef } from 'preact/hooks';
import { editor, zoomOps } from '../store.js';
import { hitTest, dragTo, drawn, isBoxLike, isDrawnArrow } from '../../../lib/annotations/handles.js';
import { mapPoint } from '../../../lib/film/layers.js';
import { sourcePointAt } from './camera.js';
import { currentFilm } from './layers.js';
import { stretchFrom } from '../../../lib/annotations/place.js';
import { toastRefused } from '../refused.js';

const { state: s, actions: a } = editor;
const clamp01 = (v) => Math.min(1, Math.max(0, v));

// "pointer" | "box" | "redact" | "arrow"
export const tool = signal('pointer');

const ADD = { box: 'add_box', redact: 'add_redact', arrow: 'add_arrow' };

function stretch() {
  const sel = s.selection.value;
  if (sel && (sel.kind === 'range' || sel.kind === 'clip') && sel.end > sel.start) return [sel.start, sel.end];
  const m = a.model();
  return stretchFrom(s.playhead.value, m ? m.doc.duration : 0);
}

// The annotations on the frame shown.
function visible(doc, t) {
  return (doc.stickers || []).filter((x) => t >= x.start && t <= x.end);
}

function Handles({ item, toCss, start }) {
  const pts = [];
  if (isDrawnArrow(item)) {
    pts.push(['tail', item.x, item.y], ['tip', item.tx, item.ty]);
  } else if (isBoxLike(item)) {
    pts.push(['nw', item.x, item.y], ['ne', item.x + item.w, item.y], ['sw', item.x, item.y + item.h], ['se', item.x + item.w, item.y + item.h]);
  }
  const a0 = toCss(isBoxLike(item) ? item.x : Math.min(item.x, item.tx ?? item.x), isBoxLike(item) ? item.y : Math.min(item.y, item.ty ?? item.y));
  const a1 = toCss(isBoxLike(item) ? item.x + item.w : Math.max(item.x, item.tx ?? item.x), isBoxLike(item) ? item.y + item.h : Math.max(item.y, item.ty ?? item.y));
  return (
    <>
      <div class="ann-outline" style={{ left: `${a0.x}px`, top: `${a0.y}px`, width: `${a1.x - a0.x}px`, height: `${a1.y - a0.y}px` }} data-ui-id="preview.selected" />
      {pts.map(([part, x, y]) => {
        const p = toCss(x, y);
        return <span key={part} class={`ann-handle ann-${part}`} style={{ left: `${p.x}px`, top: `${p.y}px` }} onPointerDown={(e) => start(e, item, part)} data-ui-id={`preview.handle.${part}`} />;
      })}
    </>
  );
}

export function Annotate({ box, pictures }) {
  const draft = useRef(null);
  const band = useRef(null);
  s.rev.value;
  s.filmTime.value;
  const m = a.model();
  const film = currentFilm();
  const cam = pictures.camera;
  const sel = s.selection.value;
  const doc = m ? m.doc : null;
  const k = film ? box.w / film.out.W : 1;
  const toCss = (x, y) => {
    const o = mapPoint(cam.geo, x * film.src.w, y * film.src.h);
    return { x: o.x * k, y: o.y * k };
  };
  const toSrc = (e, el) => {
    const r = el.getBoundingClientRect();
    return sourcePointAt(cam.geo, film, (e.clientX - r.left) / box.w, (e.clientY - r.top) / box.h);
  };
  const overlay = useRef(null);

  // A drag of `part` of `item`: each move one batch of the same undo step.
  const startDrag = (e, item, part) => {
    e.stopPropagation();
    e.preventDefault();
    const el = overlay.current;
    el.setPointerCapture?.(e.pointerId);
    const from = toSrc(e, el);
    const key = `ann-drag-${item.id}-${performance.now()}`;
    const move = (ev) => {
      const p = toSrc(ev, el);
      const patch = dragTo(item, part, p.x - from.x, p.y - from.y);
      if (patch) a.apply([{ op: 'set_sticker', id: item.id, ...patch }], { coalesce: key });
    };
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
      a.seal();
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  };

  const down = (e) => {
    if (!m || !cam || !film || e.button !== 0 || s.playing.value) return;
    const el = overlay.current;
    const p = toSrc(e, el);
    if (tool.value !== 'pointer') {
      el.setPointerCapture?.(e.pointerId);
      draft.current = { from: p, to: p };
      const move = (ev) => {
        draft.current.to = toSrc(ev, el);
        const b = band.current;
        if (b) {
          const q0 = toCss(Math.min(draft.current.from.x, draft.current.to.x), Math.min(draft.current.from.y, draft.current.to.y));
          const q1 = toCss(Math.max(draft.current.from.x, draft.current.to.x), Math.max(draft.current.from.y, draft.current.to.y));
          Object.assign(b.style, { display: 'block', left: `${q0.x}px`, top: `${q0.y}px`, width: `${q1.x - q0.x}px`, height: `${q1.y - q0.y}px` });
        }
      };
      // The drag ends (a cancelled one draws nothing): the band goes, the draft with it.
      const end = () => {
        el.removeEventListener('pointermove', move);
        el.removeEventListener('pointerup', up);
        el.removeEventListener('pointercancel', end);
        if (band.current) band.current.style.display = 'none';
        const d = draft.current;
        draft.current = null;
        return d;
      };
      const up = () => {
        const d = end();
        if (Math.hypot(d.to.x - d.from.x, d.to.y - d.from.y) < 0.01) return;
        const [start, stop] = stretch();
        const kind = tool.value;
        const r = a.apply([{ op: ADD[kind], start, end: stop, ...drawn(kind, d.from, d.to), ...(kind === 'redact' ? { fill: 'mosaic' } : {}) }]);
        const added = r.applied[0];
        if (added) a.select({ kind: 'annotation', id: added.id });
        else if (r.rejected.length) toastRefused(r);
        tool.value = 'pointer';
      };
      el.addEventListener('pointermove', move);
      el.addEventListener('pointerup', up);
      el.addEventListener('pointercancel', end);
      return;
    }
    const hit = hitTest(visible(doc, s.playhead.value), p);
    if (hit) {
      a.select({ kind: 'annotation', id: hit.id });
      startDrag(e, hit, 'body');
    } else if (sel && sel.kind === 'zoom') {
      a.apply(zoomOps([{ op: 'zoom_set', id: sel.id, x: clamp01(p.x), y: clamp01(p.y) }]));
    } else if (sel && sel.kind === 'annotation') a.select(null);
  };

  const chosen = m && cam && film && sel && sel.kind === 'annotation' && !s.playing.value ? doc.stickers.find((x) => x.id === sel.id && s.playhead.value >= x.start && s.playhead.value <= x.end) : null;
  return (
    <div class={`ed-annotate${tool.value !== 'pointer' ? ' drawing' : ''}`} ref={overlay} onPointerDown={down} data-ui-id="preview.annotate">
      {chosen ? <Handles item={chosen} toCss={toCss} start={startDrag} /> : null}
      <div class="ann-band" ref={band} />
    </div>
  );
}
