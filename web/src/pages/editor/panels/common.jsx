// What the media panels share: their style sheet, the open model, a background job's
// state (progress, cancel, error), marks on a timeline track, the file dialog.
import { signal } from '@preact/signals';
import { useRef } from 'preact/hooks';
import { timeToX, visibleRange } from '../../../lib/timeline/view.js';
import { errorText } from '../../../kit/bridge.js';
import { styleInstaller } from '../../../kit/dom.js';
export { pickFile } from '../open.js';

const CSS = `
/* With the panels' tracks the lanes outgrow the timeline: they scroll under its tools. */
.ed-timeline .tl-body { overflow-y: auto; }
.pn { display: flex; flex-direction: column; gap: var(--s2); }
.pn .row { display: flex; flex-wrap: wrap; gap: var(--s2); align-items: center; }
.pn .muted { color: var(--text-muted, #9a9aa8); font-size: var(--text-sm); }
.pn .err { color: var(--danger, #e5484d); font-size: var(--text-sm); overflow-wrap: anywhere; }
.pn-list { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; gap: 2px; max-height: 260px; overflow-y: auto; }
.pn-item { display: grid; grid-template-columns: auto 1fr auto; gap: var(--s1); align-items: center; padding: 2px var(--s1); border-radius: 4px; }
.pn-item.sel { background: var(--accent-soft, rgba(124,108,255,.18)); }
.pn-item .mono, .pn .mono { font-family: var(--mono, monospace); font-size: var(--text-sm); white-space: nowrap; }
.pn-item input[type=text] { width: 100%; min-width: 0; }
.pn-item .acts { display: flex; gap: 2px; }
/* A row with a text field: the times and the buttons on one line, the text under them
   as wide as the panel. */
.pn-item.pn-cue { grid-template-columns: 1fr auto; }
.pn-item.pn-cue > input[type=text] { grid-column: 1 / -1; grid-row: 2; }
.pn-times { display: flex; gap: var(--s1); }
.pn-times input { width: 64px; }
.pn input[type=number] { width: 72px; }
.pn-sub { font-weight: 600; font-size: var(--text-sm); margin-top: var(--s2); color: var(--text); }
.pn-track { position: absolute; inset: 0; }
.pn-bar { position: absolute; top: 3px; bottom: 3px; border-radius: 3px; background: var(--pn-bar, #6e8fff); opacity: .85; overflow: hidden;
  font-size: 11px; line-height: 18px; padding: 0 4px; color: #fff; white-space: nowrap; text-overflow: ellipsis; cursor: pointer; min-width: 3px; }
.pn-bar.sel { outline: 2px solid var(--text); }
.pn-pin { position: absolute; top: 3px; bottom: 3px; width: 3px; margin-left: -1px; border-radius: 2px; background: var(--pn-bar, #ffb224); cursor: pointer; }
.pn-env { position: absolute; inset: 0; width: 100%; height: 100%; pointer-events: none; }
.pn-preview { max-width: 100%; max-height: 120px; border-radius: 4px; border: 1px solid var(--border); }
`;

export const installPanelStyle = styleInstaller(CSS);

// The open model, read so that the component redraws on every change.
export function useModel(store) {
  store.state.rev.value;
  installPanelStyle();
  return store.actions.model();
}

// A panel's own state that belongs to the project open in the editor: when another one
// opens (the model is replaced), `fresh(held)` takes its place before the panel draws.
const stateModel = new WeakMap();
export function keepForProject(sig, m, fresh) {
  if (!stateModel.has(sig)) {
    stateModel.set(sig, m);
    return;
  }
  if (stateModel.get(sig) === m) return;
  stateModel.set(sig, m);
  sig.value = fresh(sig.value);
}

// A job a panel runs: {state: idle|running|done|failed|cancelled, pct, error, result}.
export function createJob() {
  const s = signal({ state: 'idle', pct: 0, error: '', result: null });
  let run = 0;
  return {
    signal: s,
    get value() {
      return s.value;
    },
    running: () => s.value.state === 'running',
    progress(pct) {
      if (s.value.state === 'running') s.value = { ...s.value, pct: Math.max(0, Math.min(100, Number(pct) || 0)) };
    },
    // Runs fn(); a cancel (or a newer start) makes its result ignored.
    async start(fn) {
      const mine = ++run;
      s.value = { state: 'running', pct: 0, error: '', result: null };
      try {
        const result = await fn(() => mine !== run);
        if (mine === run) s.value = { state: 'done', pct: 100, error: '', result };
        return result;
      } catch (e) {
        if (mine === run) s.value = { state: 'failed', pct: 0, error: errorText(e), result: null };
        throw e;
      }
    },
    cancel() {
      run += 1;
      s.value = { state: 'cancelled', pct: 0, error: '', result: null };
    },
    reset() {
      s.value = { state: 'idle', pct: 0, error: '', result: null };
    },
  };
}

// Bars [{id, start, end, label, color}] and pins [{id, t, label, color}] on a track.
// `onDrag(bar)`, where bars can be dragged, gives {move(dx px), up(moved)} for a drag.
export function Marks({ view, bars = [], pins = [], selected, onPick, onDrag, uiPrefix }) {
  const [from, to] = visibleRange(view);
  const drag = useRef({ moved: false }); // a drag ends with a click on the bar: it picks nothing more
  const down = (e, b) => {
    e.stopPropagation();
    drag.current.moved = false;
    const d = e.button === 0 && onDrag ? onDrag(b) : null;
    if (!d) return;
    const x0 = e.clientX;
    const id = e.pointerId;
    // On the window: the bar redraws under the pointer with each step, and a capture it
    // loses would drop the rest of the drag.
    const onMove = (ev) => {
      if (ev.pointerId !== id || (!drag.current.moved && Math.abs(ev.clientX - x0) < 3)) return;
      drag.current.moved = true;
      d.move(ev.clientX - x0);
    };
    const onUp = (ev) => {
      if (ev.pointerId !== id) return;
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
      // A busy page may drop the last moves: the bar ends where the pointer let go.
      if (ev.type === 'pointerup') onMove(ev);
      d.up(drag.current.moved);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
  };
  return (
    <div class="pn-track">
      {bars.filter((b) => b.end > from && b.start < to).map((b) => (
        <div
          key={b.id}
          class={`pn-bar${selected === b.id ? ' sel' : ''}`}
          style={{ left: `${timeToX(view, b.start)}px`, width: `${Math.max(3, (b.end - b.start) * view.pxPerSec)}px`, ...(b.color ? { '--pn-bar': b.color } : {}) }}
          title={b.label}
          onPointerDown={(e) => down(e, b)}
          onClick={() => !drag.current.moved && onPick && onPick(b)}
          data-ui-id={`${uiPrefix}.${b.id}`}
        >
          {(b.end - b.start) * view.pxPerSec > 30 ? b.label : ''}
        </div>
      ))}
      {pins.filter((p) => p.t >= from && p.t <= to).map((p) => (
        <span key={p.id} class="pn-pin" style={{ left: `${timeToX(view, p.t)}px`, ...(p.color ? { '--pn-bar': p.color } : {}) }} title={p.label} onClick={() => onPick && onPick(p)} data-ui-id={`${uiPrefix}.${p.id}`} />
      ))}
    </div>
  );
}

// Seconds as the panels' number fields show them.
export const sec = (v) => (Math.round(Number(v) * 100) / 100).toFixed(2);
export const num = (e, def = 0) => {
  const v = Number(e.currentTarget.value);
  return Number.isFinite(v) ? v : def;
};
