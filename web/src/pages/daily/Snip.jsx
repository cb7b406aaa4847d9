// Snipping: a still of the screen fills the window, the user drags a region over it, and
// the region is copied, saved, saved as, or pinned in its own window. The still is taken
// while nothing of this window shows,
// and the region is cut from that same still, so the pin holds what the person saw.
// The still is the surface's backdrop (surface.js).
import { useEffect, useState } from 'preact/hooks';
import { Copy, Save, SaveAll, Pin, X } from 'lucide-preact';
import { Button } from '../../kit/ui.jsx';
import { toast, toastError } from '../../kit/ui.jsx';
import { t } from '../../kit/i18n.js';
import { captureScreenshot, copyImageToClipboard, autoSaveSnip, saveImage, createPinWindow } from '../../kit/commands/capture.js';
import { setKeyboardGrab } from '../../kit/commands/daily.js';
import { dragBox } from '../../lib/pen/pen.js';
import { backdrop, shownWhole } from './surface.js';
import { KeptOut } from './KeptOut.jsx';

export function SnipLayer({ onDone }) {
  const [a, setA] = useState(null);
  const [b, setB] = useState(null);
  const [done, setDone] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const onKey = (e) => e.key === 'Escape' && onDone();
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, []);

  const still = shownWhole.value ? backdrop.value : null; // null while the surface comes up
  // The window lets the keyboard through to the desktop's windows: while the snip is on the
  // screen it holds every key, so that none pressed over it (its Esc among them) reaches the
  // window beneath, which keeps the focus and has its keys again when the snip ends.
  const surfaceUp = still !== null;
  useEffect(() => {
    if (!surfaceUp) return undefined;
    setKeyboardGrab(true).catch(() => {});
    return () => void setKeyboardGrab(false).catch(() => {});
  }, [surfaceUp]);
  const box = a && b ? dragBox(a, b) : null;
  const region = () => ({
    x: Math.round(window.screenX + box.x),
    y: Math.round(window.screenY + box.y),
    width: Math.round(box.width),
    height: Math.round(box.height),
  });
  const shoot = () => captureScreenshot({ ...region(), dpiScale: window.devicePixelRatio || 1 });
  const act = (fn) => async () => {
    setBusy(true);
    try {
      await fn(await shoot());
      onDone();
    } catch (e) {
      toastError(e);
      setBusy(false);
    }
  };
  const copy = act(async (url) => {
    await copyImageToClipboard(url);
    toast(t('daily.copied'));
  });
  const save = act(async (url) => {
    const r = await autoSaveSnip(url);
    if (r && r.success === false) throw new Error(r.error || 'Failed to save');
    toast(t('daily.saved', { path: r?.path || '' }));
  });
  const saveAs = act(async (url) => {
    const r = await saveImage(url);
    if (r) toast(t('daily.saved', { path: typeof r === 'string' ? r : r.path || '' }));
  });
  const pin = act(async (url) => {
    const r = await createPinWindow(url, region());
    if (r && r.success === false) throw new Error(r.error || 'Failed to create pin window');
    window.__dailyLastPin = r?.id || '';
    toast(t('daily.pinned'));
  });

  const down = (e) => {
    if (e.button !== 0 || done) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setA({ x: e.clientX, y: e.clientY });
    setB({ x: e.clientX, y: e.clientY });
  };
  const move = (e) => a && !done && e.buttons & 1 && setB({ x: e.clientX, y: e.clientY });
  const up = () => {
    if (!a || done) return;
    if (box && box.width >= 3 && box.height >= 3) setDone(true);
    else {
      setA(null);
      setB(null);
    }
  };

  if (still === null) return <div class="dm-snip" />;
  const bar = box && done ? { left: `${Math.min(innerWidth - 420, Math.max(0, box.x))}px`, top: `${box.y + box.height + 8 > innerHeight - 48 ? Math.max(0, box.y - 48) : box.y + box.height + 8}px` } : null;
  return (
    <div class="dm-snip" data-ui-id="daily.snip" onPointerDown={down} onPointerMove={move} onPointerUp={up}>
      {still ? <img class="dm-still" alt="" src={still} draggable={false} /> : null}
      {box ? (
        <>
          {/* The veil around the region, in four parts: the region itself stays clear. */}
          <div class="dm-shade" style={{ left: 0, top: 0, width: '100vw', height: `${box.y}px` }} />
          <div class="dm-shade" style={{ left: 0, top: `${box.y + box.height}px`, width: '100vw', bottom: 0 }} />
          <div class="dm-shade" style={{ left: 0, top: `${box.y}px`, width: `${box.x}px`, height: `${box.height}px` }} />
          <div class="dm-shade" style={{ left: `${box.x + box.width}px`, top: `${box.y}px`, right: 0, height: `${box.height}px` }} />
          <div class="dm-region" style={{ left: `${box.x}px`, top: `${box.y}px`, width: `${box.width}px`, height: `${box.height}px` }}>
            <span class="dm-size">{`${Math.round(box.width)} × ${Math.round(box.height)}`}</span>
          </div>
        </>
      ) : (
        <div class="dm-shade" style={{ inset: 0 }} />
      )}
      {!box ? <p class="dm-hint">{t('daily.snipHint')}</p> : null}
      {bar ? (
        <KeptOut class="dm-snipbar" style={bar} onPointerDown={(e) => e.stopPropagation()}>
          <Button icon={Copy} disabled={busy} data-ui-id="daily.snip.copy" onClick={copy}>{t('daily.copy')}</Button>
          <Button icon={Save} disabled={busy} data-ui-id="daily.snip.save" onClick={save}>{t('daily.save')}</Button>
          <Button icon={SaveAll} disabled={busy} onClick={saveAs}>{t('daily.saveAs')}</Button>
          <Button icon={Pin} kind="primary" disabled={busy} data-ui-id="daily.snip.pin" onClick={pin}>{t('daily.pin')}</Button>
          <Button icon={X} disabled={busy} onClick={onDone}>{t('daily.cancel')}</Button>
        </KeptOut>
      ) : null}
    </div>
  );
}
