// A pinned screenshot: the picture, kept in proportion on a dark ground. While the pointer is
// over the window a menu offers opacity, copy, save and close. Drag moves it (the picture is
// a native drag region; arrow keys nudge it), the wheel scales it, Escape closes it.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { X, Copy, Save } from 'lucide-preact';
import { windowLabel, errorText } from '../../kit/bridge.js';
import { getPinImage, closePinWindow, isCursorInsideWindow, movePinWindow, copyImageToClipboard, saveImage } from '../../kit/commands/capture.js';
import { resizeWindow } from '../../kit/commands/app.js';
import { IconButton, Toaster, toast, toastError } from '../../kit/ui.jsx';
import { startSettings } from '../../kit/settings.js';
import { registerStrings, t } from '../../kit/i18n.js';
import strings from './strings.js';

registerStrings('pin', strings);

// Scale limits relative to the first size of the window.
const MIN_SCALE = 0.2;
const MAX_SCALE = 4;
const FRAME = { position: 'fixed', inset: 0, background: '#1e1e1e', border: '2px solid #5a5a5a', boxSizing: 'border-box', cursor: 'move' };

function Pin({ label }) {
  const [src, setSrc] = useState('');
  const [error, setError] = useState('');
  const [opacity, setOpacity] = useState(100);
  const [inside, setInside] = useState(false);
  const base = useRef(null);
  const scale = useRef(1);
  const close = () => closePinWindow(label).catch(() => {});
  useEffect(() => {
    let stop = false;
    const deadline = Date.now() + 10000;
    (async () => {
      while (!stop) {
        try {
          setSrc(await getPinImage(label));
          return;
        } catch (e) {
          if (Date.now() > deadline) return setError(errorText(e));
          await new Promise((r) => setTimeout(r, 300));
        }
      }
    })();
    const ask = () => isCursorInsideWindow(label).then((v) => setInside(!!v), () => setInside(false));
    const poll = setInterval(ask, 250);
    const onEnter = () => ask();
    const onKey = (e) => {
      if (e.key === 'Escape') return close();
      const step = e.shiftKey ? 10 : 1;
      const d = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[e.key];
      if (d) {
        e.preventDefault();
        movePinWindow(label, d[0], d[1]).catch(() => {});
      }
    };
    const onWheel = (e) => {
      e.preventDefault();
      if (!base.current) base.current = { w: innerWidth, h: innerHeight };
      scale.current = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale.current * (e.deltaY < 0 ? 1.1 : 1 / 1.1)));
      resizeWindow(Math.round(base.current.w * scale.current), Math.round(base.current.h * scale.current)).catch(() => {});
    };
    document.addEventListener('mouseenter', onEnter);
    window.addEventListener('keydown', onKey);
    window.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      stop = true;
      clearInterval(poll);
      document.removeEventListener('mouseenter', onEnter);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('wheel', onWheel);
    };
  }, [label]);
  // Dragging the picture moves the window by the pointer's travel on the screen.
  const held = useRef(null);
  const grab = (e) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    held.current = { x: e.screenX, y: e.screenY };
  };
  const drag = (e) => {
    const h = held.current;
    if (!h) return;
    const dx = e.screenX - h.x;
    const dy = e.screenY - h.y;
    if (!dx && !dy) return;
    held.current = { x: e.screenX, y: e.screenY };
    movePinWindow(label, dx, dy).catch(() => {});
  };
  const drop = () => (held.current = null);
  const copy = () => copyImageToClipboard(src).then(() => toast(t('pin.copied')), toastError);
  const save = () => saveImage(src).then((r) => r && toast(t('pin.saved', { path: typeof r === 'string' ? r : r.path || '' })), toastError);
  return (
    <>
      <div class="pin-ground" style={FRAME} onPointerDown={grab} onPointerMove={drag} onPointerUp={drop} onPointerCancel={drop}>
        {src ? <img class="pin-image" alt="" src={src} draggable={false} style={{ opacity: opacity / 100, width: '100%', height: '100%' }} /> : null}
      </div>
      {!src && !error ? <p class="status pin-status">{t('pin.loading')}</p> : null}
      {error ? <p class="status error pin-status">{t('pin.error', { text: error })}</p> : null}
      <div class="pin-menu" hidden={!inside}>
        <input type="range" min="20" max="100" value={opacity} title={t('pin.opacity')} aria-label={t('pin.opacity')} onInput={(e) => setOpacity(Number(e.currentTarget.value))} />
        <IconButton icon={Copy} label={t('pin.copy')} disabled={!src} onClick={copy} />
        <IconButton icon={Save} label={t('pin.save')} disabled={!src} onClick={save} />
        <IconButton icon={X} label={t('pin.close')} data-ui-id="pin.close" onClick={close} />
      </div>
      <Toaster />
    </>
  );
}

export async function start(root) {
  document.body.classList.add('pin');
  await startSettings();
  render(<Pin label={windowLabel()} />, root);
}
