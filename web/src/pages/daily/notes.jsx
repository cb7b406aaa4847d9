// The presenter's notes ("daily-notes"): the toasts, the short notices and the keystroke
// chips of the daily window, drawn in a window of their own over it. They tell the person
// presenting what happened and are never a recording's content: the back end leaves this
// window out of every capture (screen recordings, the day's frames, snips and the stills
// behind the tools), while the daily window itself stays in them for its drawings.
//
// The daily page owns what shows (set_daily_notes); this page only draws it. The window lets
// the pointer through and takes the shape of what it draws on a plain desktop (surface.js).
// There the engine leaves a window cut away to nothing as it was: what a new note makes
// the window show would keep the page's old frame (a blank box) until the view is drawn
// again, so it is, once the shape holds the note.
import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { Info, CheckCircle2, AlertTriangle } from 'lucide-preact';
import { mountPage } from '../../kit/mount.jsx';
import { useEvent } from '../../kit/events.js';
import { getDailyNotes, repaintWindow } from '../../kit/commands/daily.js';
import { installStyle } from './style.js';
import { composited, followDesktop, shapeNow } from './surface.js';

const notes = signal({ keys: [], notice: null, toasts: [] });
const icons = { info: Info, ok: CheckCircle2, error: AlertTriangle };

let heard = false; // an event came: it is newer than what the start asks for
function take(n, fromEvent = true) {
  if (!n || typeof n !== 'object' || (!fromEvent && heard)) return;
  heard = heard || fromEvent;
  notes.value = {
    keys: Array.isArray(n.keys) ? n.keys : [],
    notice: typeof n.notice === 'string' && n.notice ? n.notice : null,
    toasts: Array.isArray(n.toasts) ? n.toasts : [],
  };
}

function Notes() {
  useEvent('daily-notes-changed', (n) => take(n));
  const { keys, notice, toasts } = notes.value;
  useEffect(() => {
    if (composited.value || (!notice && !toasts.length && !keys.length)) return;
    shapeNow().then(() => repaintWindow().catch(() => {}));
  }, [notes.value]);
  return (
    <div class="dm-root dm-notes" data-ui-id="daily.notes">
      {keys.length ? (
        <div class="dm-keys" aria-live="polite" data-ui-id="daily.keys">
          {keys.map((k) => <kbd key={k.id} data-shape="">{k.text}</kbd>)}
        </div>
      ) : null}
      {notice ? <div class="dm-notice" data-shape="" data-ui-id="daily.notice">{notice}</div> : null}
      {toasts.length ? (
        <div class="toasts dm-toasts" role="status" aria-live="polite">
          {toasts.map((x) => {
            const Icon = icons[x.kind] || Info;
            return (
              <div key={x.id} class={`toast toast-${x.kind}`}>
                <Icon size={16} aria-hidden="true" />
                <span class="toast-text">{x.text}</span>
              </div>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}

export async function start(root, route) {
  document.body.classList.add('daily-mode');
  installStyle();
  followDesktop();
  await mountPage(route || 'daily-notes', Notes, root);
  getDailyNotes().then((n) => take(n, false), () => {});
}
