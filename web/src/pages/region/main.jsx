// region-select.html: drag a rectangle (or, with ?w=&h=, place one of that size), then
// ✓ / Enter confirms, "Start recording" confirms and starts, ✕ / Esc cancels. The window
// may call only the program's own commands.
import { useEffect, useRef, useState } from 'preact/hooks';
import { X, Check, Circle, Crop } from 'lucide-preact';
import { mountPage } from '../../kit/mount.jsx';
import { registerStrings, t } from '../../kit/i18n.js';
import { regionSelectDone, setIgnoreMouseEffects } from '../../kit/commands/recording.js';
import { normalise, placed, toolbarTop, screenRegion, usable } from '../../lib/recording/region.js';
import { BACKDROP_KEY } from '../../lib/recording/state.js';
import strings from './strings.js';

registerStrings('region', strings);

function presetSize() {
  const q = new URLSearchParams(window.location.search);
  const dpr = window.devicePixelRatio || 1;
  const w = Number(q.get('w'));
  const h = Number(q.get('h'));
  return w > 0 && h > 0 ? { width: w / dpr, height: h / dpr } : null;
}

// The still the opener left for this selection (once), or ''.
function takeBackdrop() {
  try {
    const still = localStorage.getItem(BACKDROP_KEY) || '';
    localStorage.removeItem(BACKDROP_KEY);
    return still.startsWith('data:image/') ? still : '';
  } catch {
    return '';
  }
}

function Region() {
  const preset = useRef(presetSize()).current;
  const backdrop = useRef(takeBackdrop()).current;
  const [rect, setRect] = useState(null);
  const [fixed, setFixed] = useState(false);
  const drag = useRef(null);
  const fixedRef = useRef(false);
  fixedRef.current = fixed;
  const done = useRef(false);
  const finish = (region, autoStart) => {
    if (done.current) return;
    done.current = true;
    setIgnoreMouseEffects(false).catch(() => {});
    regionSelectDone(region, autoStart).catch(() => {
      done.current = false;
    });
  };
  const confirm = (autoStart) => {
    if (!usable(rect)) return;
    finish(screenRegion(rect, { x: window.screenX, y: window.screenY }), autoStart);
  };
  const cancel = () => finish(null, false);
  useEffect(() => {
    setIgnoreMouseEffects(true).catch(() => {});
    const page = () => ({ width: window.innerWidth, height: window.innerHeight });
    const down = (e) => {
      if (e.button !== 0 || e.target.closest('.toolbar')) return;
      e.preventDefault();
      if (preset) {
        setRect(placed({ x: e.clientX, y: e.clientY }, preset.width, preset.height, page()));
        setFixed(true);
        return;
      }
      drag.current = { x: e.clientX, y: e.clientY };
      setFixed(false);
      setRect(null);
    };
    const move = (e) => {
      if (preset && !fixedRef.current) setRect(placed({ x: e.clientX, y: e.clientY }, preset.width, preset.height, page()));
      if (!drag.current) return;
      setRect(normalise(drag.current, { x: e.clientX, y: e.clientY }));
    };
    const up = (e) => {
      if (!drag.current || e.button !== 0) return;
      setRect(normalise(drag.current, { x: e.clientX, y: e.clientY }));
      drag.current = null;
      setFixed(true);
    };
    window.addEventListener('mousedown', down);
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousedown', down);
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, []);
  useEffect(() => {
    const key = (e) => {
      if (e.key === 'Escape') cancel();
      if (e.key === 'Enter') confirm(false);
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  });
  const dpr = window.devicePixelRatio || 1;
  const showBar = fixed && usable(rect);
  return (
    <div
      class={rect ? 'stage has-rect' : 'stage'}
      style={backdrop ? { backgroundImage: rect ? `url("${backdrop}")` : `linear-gradient(rgba(0, 0, 0, 0.35), rgba(0, 0, 0, 0.35)), url("${backdrop}")`, backgroundSize: '100% 100%' } : undefined}
    >
      {rect ? (
        <>
          <div id="box" style={{ left: rect.x + 'px', top: rect.y + 'px', width: rect.width + 'px', height: rect.height + 'px' }} />
          <div id="size" style={{ left: rect.x + 'px', top: Math.max(0, rect.y - 26) + 'px' }}>
            {Math.round(rect.width * dpr)} × {Math.round(rect.height * dpr)}
          </div>
        </>
      ) : null}
      {!rect || !fixed ? (
        <div id="help">
          <Crop size={14} aria-hidden="true" />
          {preset ? t('region.placeHint') : t('region.dragHint')}
        </div>
      ) : null}
      {showBar ? (
        <div class="toolbar" style={{ left: rect.x + 'px', top: toolbarTop(rect, window.innerHeight) + 'px' }}>
          <button id="region-cancel" title={t('region.cancel')} aria-label={t('region.cancel')} onClick={cancel}>
            <X size={16} aria-hidden="true" />
          </button>
          <button id="region-confirm" title={t('region.confirm')} aria-label={t('region.confirm')} onClick={() => confirm(false)}>
            <Check size={16} aria-hidden="true" />
          </button>
          <button id="region-start" class="start" onClick={() => confirm(true)}>
            <Circle size={12} aria-hidden="true" fill="currentColor" /> {t('region.start')}
          </button>
        </div>
      ) : null}
    </div>
  );
}

mountPage('region-selector', Region);
