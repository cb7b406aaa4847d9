// The daily window: a transparent, click-through page over the whole primary screen. It
// hosts the presenter tools (drawing, drag styles, magnifier, radial menu), snipping, and
// the day browser. It takes the mouse only while one of them is open.
//
// How the window shows over the desktop, with or without a compositing manager, is
// surface.js's: this page says when a tool takes the pointer and marks what it draws
// over the working desktop with data-shape.
//
// Recording is owned by the background window: "toggle-screen-record" reaches this page
// too while daily mode runs, and acting on it here as well would stop what was just started.
import { useEffect, useState } from 'preact/hooks';
import { batch, effect } from '@preact/signals';
import { Pen, Scissors, Focus, CalendarDays, Circle, Home, EyeOff } from 'lucide-preact';
import { mountPage } from '../../kit/mount.jsx';
import { registerStrings, t } from '../../kit/i18n.js';
import { useEvent } from '../../kit/events.js';
import { settings, saveSettings } from '../../kit/settings.js';
import { toastError, toasts, dismissToast } from '../../kit/ui.jsx';
import { hideDailyWindow, showDailyWindow, setDailyNotes } from '../../kit/commands/daily.js';
import { toggleSpotlightMode } from '../../kit/commands/overlays.js';
import { openSettingsWindow } from '../../kit/commands/app.js';
import { toggleRecording, setContentProtection } from '../../kit/commands/recording.js';
import strings from './strings.js';
import { installStyle } from './style.js';
import { mode, radial, dragStyle, magnifier, suspended, forceInteractive, overlayHidden, notice, countdown, interactive, flash, startCountdown } from './state.js';
import { backdrop, composited, shownWhole, followDesktop, setInteractive, surfaceState } from './surface.js';
import { DrawLayer } from './Draw.jsx';
import { EffectsLayer } from './Effects.jsx';
import { SnipLayer } from './Snip.jsx';
import { DayBrowser } from './Browser.jsx';

registerStrings('daily', strings);

const STYLES = ['spotlight', 'reading-guide', 'laser', 'highlighter', 'arrow', 'road', 'gradient', 'pixel'];

function open(next) {
  batch(() => {
    radial.value = null;
    mode.value = mode.value === next ? 'idle' : next;
  });
}

// "Hide overlay": the window goes, in the mode it is in, until it is shown again (the home
// window's "Show overlay") or a presenter shortcut is used.
function hideOverlay() {
  batch(() => {
    radial.value = null;
    overlayHidden.value = true;
  });
  hideDailyWindow().catch((e) => {
    overlayHidden.value = false;
    toastError(e);
  });
}

// A presenter shortcut used while the overlay is hidden shows it again first: what the
// shortcut does (drawing, a style, the radial menu, a snip) is then on the screen, rather
// than acting unseen and showing later, when nobody expects it.
function reveal() {
  if (!overlayHidden.value) return;
  overlayHidden.value = false;
  showDailyWindow().catch(() => {});
}

// An error toast of this window goes after a while: the notes window that shows it lets the
// pointer through, so nobody could dismiss it.
const ERROR_TOAST_MS = 8000;
// The notes window's texts are at most 600 bytes: 190 characters of any script.
const noteText = (text) => String(text ?? '').slice(0, 190);

// What the notes windows show (notes.jsx): the toasts and the notice; and whether the
// keystroke chips' window is quiet. Neither notice nor chips while the overlay is hidden or
// a full-screen program runs. (The chips' window hears the keys itself: a key does not
// pass through this page.)
function useNotes() {
  useEffect(() => {
    const timers = new Map();
    const stop = effect(() => {
      const quiet = suspended.value || overlayHidden.value;
      const list = toasts.value.slice(-8);
      for (const x of list)
        if (x.kind === 'error' && !timers.has(x.id)) timers.set(x.id, setTimeout(() => dismissToast(x.id), ERROR_TOAST_MS));
      setDailyNotes({
        quiet,
        notice: quiet || !notice.value ? null : noteText(notice.value.text),
        toasts: list.map((x) => ({ id: x.id, kind: x.kind, text: noteText(typeof x.text === 'function' ? x.text() : x.text) })),
      }).catch(() => {});
    });
    return () => {
      stop();
      timers.forEach((t) => clearTimeout(t));
    };
  }, []);
}

function RadialMenu({ at }) {
  const items = [
    ['draw', Pen, () => open('draw')],
    ['snip', Scissors, () => open('snip')],
    ['spotlight', Focus, () => ((radial.value = null), toggleSpotlightMode().catch(toastError))],
    ['browser', CalendarDays, () => open('browser')],
    ['record', Circle, () => ((radial.value = null), toggleRecording().catch(toastError))],
    ['home', Home, () => ((radial.value = null), openSettingsWindow().catch(toastError))],
    ['hide', EyeOff, hideOverlay],
  ];
  const r = 92;
  const cx = Math.min(innerWidth - r - 40, Math.max(r + 40, at.x));
  const cy = Math.min(innerHeight - r - 40, Math.max(r + 40, at.y));
  return (
    <div class="dm-radial-shade" onPointerDown={(e) => e.target === e.currentTarget && (radial.value = null)}>
      <div class="dm-radial" role="menu" style={{ left: `${cx}px`, top: `${cy}px` }} data-ui-id="daily.radial">
        {/* Each item shows its name: no tooltip, which would stay on the screen once the
            menu has closed on its choice. */}
        {items.map(([id, Icon, run], i) => {
          const a = (i / items.length) * Math.PI * 2 - Math.PI / 2;
          return (
            <button key={id} type="button" role="menuitem" class="dm-radial-item" data-ui-id={`daily.radial.${id}`} aria-label={t(`daily.menu.${id}`)} style={{ transform: `translate(${Math.cos(a) * r}px, ${Math.sin(a) * r}px)` }} onClick={run}>
              <Icon size={20} />
              <span>{t(`daily.menu.${id}`)}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

function Daily() {
  useNotes();
  // The window is click-through unless a tool is open; raised again when one opens.
  useEffect(() => effect(() => void setInteractive(interactive.value, mode.value === 'snip')), []);
  // The day browser is the program's own control, never a recording's content: while it
  // shows, the window is kept out of every capture (a recording shows the desktop behind).
  // It is given back a moment after the browser closes, once the window has let it go from
  // the screen.
  useEffect(() => {
    let last = null;
    let timer = 0;
    const keepOut = (out) => out !== last && setContentProtection((last = out)).catch(() => {});
    const stop = effect(() => {
      clearTimeout(timer);
      if (mode.value === 'browser') keepOut(true);
      else timer = setTimeout(() => keepOut(false), 700);
    });
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, []);
  useEffect(() => {
    const end = () => mode.value === 'draw' && (mode.value = 'idle');
    addEventListener('daily-end-drawing', end);
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      if (radial.value) radial.value = null;
      else if (mode.value === 'draw') mode.value = 'idle';
    };
    addEventListener('keydown', onKey);
    return () => {
      removeEventListener('daily-end-drawing', end);
      removeEventListener('keydown', onKey);
    };
  }, []);

  useEvent('daily-window-shown', () => (overlayHidden.value = false));
  useEvent('toggle-drawing-mode', () => {
    reveal();
    open('draw');
  });
  useEvent('toggle-radial-menu', (p) => {
    reveal();
    radial.value = radial.value ? null : { x: p?.x ?? innerWidth / 2, y: p?.y ?? innerHeight / 2 };
  });
  useEvent('start-snip', () => {
    reveal();
    batch(() => {
      radial.value = null;
      mode.value = 'snip';
    });
  });
  // Esc pressed anywhere (the input hook's): whatever tool is open ends, as the page's
  // own Esc does when it has the keyboard.
  useEvent('escape-deactivate', () => {
    radial.value = null;
    dragStyle.value = null;
    magnifier.value = null;
    mode.value = 'idle';
  });
  useEvent('toggle-drag-style', (style) => {
    if (!STYLES.includes(style)) return;
    reveal();
    dragStyle.value = dragStyle.value === style ? null : style;
    if (dragStyle.value !== 'spotlight') magnifier.value = null;
    if (dragStyle.value) flash(t('daily.styleOn', { name: t(`daily.style.${style}`) }));
  });
  useEvent('toggle-magnifier', () => {
    if (dragStyle.value !== 'spotlight') magnifier.value = null;
  });
  const flip = (key, fallback) => () => saveSettings({ [key]: !(settings.value[key] ?? fallback) }).catch(toastError);
  useEvent('toggle-drag-effect', flip('dragEffectEnabled', false));
  useEvent('toggle-cursor', flip('cursorEffectEnabled', true));
  useEvent('toggle-trail', flip('trailEnabled', false));
  useEvent('live-zoom-changed', (on) => on && flash(t('daily.liveZoom')));
  useEvent('live-zoom-full-changed', (on) => on && flash(t('daily.liveZoomFull')));
  useEvent('magnifier-wheel', (p) => flash(t('daily.zoomStep', { dir: (p?.delta ?? 0) > 0 ? '+' : '−' }), 700));
  useEvent('force-interactive', (on) => {
    forceInteractive.value = !!on;
    if (on) flash(t('daily.layout'));
  });
  useEvent('live-mark', () => flash(t('daily.marked')));
  useEvent('fullscreen-suspend', (p) => {
    suspended.value = !!(p && p.suspended);
    if (suspended.value) {
      radial.value = null;
      if (mode.value === 'draw') mode.value = 'idle';
    }
  });
  useEvent('start-countdown', () => startCountdown(3));
  // Effects run in order, so this one runs once every event above is heard: a shortcut
  // pressed before then has no listener yet (tests wait for the mark before pressing).
  const [listening, setListening] = useState(false);
  useEffect(() => setListening(true), []);

  const hidden = suspended.value;
  return (
    <div class="dm-root" data-mode={mode.value} data-suspended={hidden ? '1' : '0'} data-listening={listening ? '1' : '0'} data-overlay-hidden={overlayHidden.value ? '1' : '0'} data-composited={composited.value ? '1' : '0'} data-surface={shownWhole.value ? 'whole' : 'parts'}>
      {backdrop.value && !hidden ? <img class="dm-backdrop" alt="" src={backdrop.value} draggable={false} /> : null}
      <DrawLayer active={mode.value === 'draw' && !hidden} hidden={hidden} />
      <EffectsLayer hidden={hidden} />
      {mode.value === 'snip' && !hidden ? <SnipLayer onDone={() => (mode.value = 'idle')} /> : null}
      {mode.value === 'browser' && !hidden ? <DayBrowser onClose={() => (mode.value = 'idle')} /> : null}
      {radial.value && !hidden ? <RadialMenu at={radial.value} /> : null}
      {countdown.value > 0 && !hidden ? (
        <div class="dm-countdown" role="timer" aria-label={t('daily.countdown', { n: countdown.value })} data-ui-id="daily.countdown">
          <span data-shape="">{countdown.value}</span>
        </div>
      ) : null}
    </div>
  );
}

export async function start(root, route) {
  document.body.classList.add('daily-mode', 'daily-tools');
  installStyle();
  followDesktop();
  window.__dailySurface = surfaceState;
  // A query "#/daily?browser=1" opens straight on the day browser.
  if (/[?&]browser=1/.test(location.hash)) mode.value = 'browser';
  await mountPage(route || 'daily', Daily, root);
}
