// The presenter's notes over the daily window, each kind in a window of its own: the toasts
// and short notices ("daily-notes", over the whole screen) and the keystroke chips
// ("daily-keys", a strip along the bottom of the screen). They tell the person presenting
// what happened and are never a recording's content: the back end leaves these windows out
// of every capture (screen recordings, the day's frames, snips and the stills behind the
// tools), while the daily window itself stays in them for its drawings.
//
// The chips change with every key, so they cost as little as a key can: the chips' page
// hears the keys itself (the back end sends them only while the chips are on, none typed
// into a password field), its window is a strip, not the whole screen, and it is cut down
// to the chips on either desktop: the chips are opaque, so what a change takes away is cut
// off, and the view is not drawn anew for each key.
//
// The daily page owns the notice and the toasts, and says when the chips are quiet (the
// overlay hidden, a full-screen program running) (set_daily_notes); each window hears only
// of changes to what it shows. The toasts' window is there only while it shows something:
// the back end makes it as a notice or a toast comes and destroys it a while after the last
// has gone. The windows let the pointer through and take the shape of
// what they draw on a plain desktop (surface.js). The engine leaves a window cut away to
// nothing as it was: what a new note makes the window show would keep the page's old frame
// (a blank box) until the view is drawn again, so it is, once the shape holds the note (the
// notes on a plain desktop at every change, the chips when they show after none did).
import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Info, CheckCircle2, AlertTriangle } from 'lucide-preact';
import { mountPage } from '../../kit/mount.jsx';
import { useEvent } from '../../kit/events.js';
import { listen } from '../../kit/bridge.js';
import { getDailyNotes, repaintWindow } from '../../kit/commands/daily.js';
import { chordText } from '../../lib/daily/timeline.js';
import { installStyle } from './style.js';
import { composited, followDesktop, shapeNow } from './surface.js';

const notes = signal({ quiet: false, notice: null, toasts: [] });
const icons = { info: Info, ok: CheckCircle2, error: AlertTriangle };

let heard = false; // an event came: it is newer than what the start asks for
function take(n, fromEvent = true) {
  if (!n || typeof n !== 'object' || (!fromEvent && heard)) return;
  heard = heard || fromEvent;
  notes.value = {
    quiet: n.quiet === true,
    notice: typeof n.notice === 'string' && n.notice ? n.notice : null,
    toasts: Array.isArray(n.toasts) ? n.toasts : [],
  };
}

// Draws the view anew once the window's shape holds what shows, when `redraw(showed)`
// says so (`showed`: something showed before).
function useRedraw(value, shows, redraw) {
  const showed = useRef(false);
  useEffect(() => {
    const again = shows && redraw(showed.current);
    showed.current = shows;
    if (again) shapeNow().then(() => repaintWindow().catch(() => {}));
  }, [value]);
}

// Keystrokes stay KEY_MS; at most the last KEYS_SHOWN show. Each key drops what has
// outlived its time, so a stalled timer never leaves a pile behind.
const KEY_MS = 1800;
const KEYS_SHOWN = 5;
const keys = signal([]); // on show: [{id, text, at}], newest last
let keyId = 0;
function pruneKeys(now = Date.now()) {
  const kept = keys.value.filter((k) => now - k.at < KEY_MS);
  if (kept.length !== keys.value.length) keys.value = kept;
}
function pushKey(text, now = Date.now()) {
  const id = ++keyId;
  keys.value = [...keys.value.filter((k) => now - k.at < KEY_MS).slice(-(KEYS_SHOWN - 1)), { id, text, at: now }];
  setTimeout(() => pruneKeys(), KEY_MS + 20);
}

function Notes() {
  const n = notes.value;
  const { notice, toasts } = n;
  useRedraw(n, !!(notice || toasts.length), () => !composited.value);
  return (
    <div class="dm-root dm-notes" data-ui-id="daily.notes">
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

function Keys() {
  useEvent('daily-notes-changed', (n) => {
    take(n);
    if (notes.value.quiet) keys.value = [];
  });
  useEvent('keydown', (ev) => {
    if (notes.value.quiet) return;
    const text = chordText(ev || {});
    if (text) pushKey(text);
  });
  // A page that was not drawn for a while (hidden, throttled) shows no stale keys.
  useEffect(() => {
    const fresh = () => pruneKeys();
    document.addEventListener('visibilitychange', fresh);
    return () => document.removeEventListener('visibilitychange', fresh);
  }, []);
  const list = keys.value;
  useRedraw(list, list.length > 0, (showed) => !showed);
  // Effects run in order: once this one has run, the keys are heard (tests wait for it).
  const [listening, setListening] = useState(false);
  useEffect(() => setListening(true), []);
  return (
    <div class="dm-root dm-notes" data-ui-id="daily.notes" data-listening={listening ? '1' : '0'}>
      {list.length ? (
        <div class="dm-keys" aria-live="polite" data-ui-id="daily.keys">
          {list.map((k) => <kbd key={k.id} data-shape="">{k.text}</kbd>)}
        </div>
      ) : null}
    </div>
  );
}

export async function start(root, route) {
  document.body.classList.add('daily-mode');
  installStyle();
  const keys = route === 'daily-keys';
  followDesktop({ shaped: keys });
  // The toasts' window is made as a toast comes, and more may come while its page loads:
  // it hears them from before it asks what shows now.
  if (!keys) listen('daily-notes-changed', (n) => take(n));
  await mountPage(keys ? 'daily-keys' : 'daily-notes', keys ? Keys : Notes, root);
  getDailyNotes().then((n) => take(n, false), () => {});
}
