// Drawing on a still of the recording: the frame under the playhead is copied from the
// preview into a canvas here; the pen draws freehand strokes (smoothed by the pen model,
// with the time of each point, so the export draws them on as they were drawn), and the
// magic wand selects the touching pixels of the clicked colour and turns the region into
// a redaction or a box.
import { signal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { PenLine, Wand2, RefreshCw } from 'lucide-preact';
import { t } from '../../../../kit/i18n.js';
import { Button, Field, Select, Slider, toast } from '../../../../kit/ui.jsx';
import { smoothPoints } from '../../../../lib/pen/pen.js';
import { floodRegion, regionBox } from '../../../../lib/annotations/magic-wand.js';
import { readVideoFrameDataUrl } from '../../../../kit/commands/library.js';
import { toastRefused } from '../../refused.js';

const MAX_W = 960; // pixels of the still the wand reads
const board = signal({ tool: 'pen', tolerance: 32, wandAs: 'redact', width: 0.006, color: '#ff3b30', still: false, at: null, region: null });

// The frame at `t` of the recording, drawn into the canvas. The still comes from the back
// end as a picture of its own (the preview's video cannot be read back: it is served from
// another origin); resolves false when there is none.
async function grab(canvas, video, t) {
  if (!canvas || !video) return false;
  let url;
  try {
    url = await readVideoFrameDataUrl(video, Math.max(0, t - 0.1), MAX_W);
  } catch {
    return false;
  }
  if (typeof url !== 'string' || !url.startsWith('data:image/')) return false;
  const img = new Image();
  img.src = url;
  try {
    await img.decode();
  } catch {
    return false;
  }
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  canvas.getContext('2d', { willReadFrequently: true }).drawImage(img, 0, 0);
  return true;
}

export function FrameBoard({ store, stretch, onAdded }) {
  const still = useRef(null);
  const ink = useRef(null);
  const stroke = useRef(null);
  const b = board.value;
  const set = (patch) => (board.value = { ...board.value, ...patch });
  const playhead = store.state.playhead.value;

  const busy = useRef(false);
  const refresh = async () => {
    if (busy.current) return;
    busy.current = true;
    const m = store.actions.model();
    const at = store.state.playhead.value;
    const video = m ? m.doc.sourcePath : '';
    try {
      const ok = await grab(still.current, video, at);
      if (ink.current && still.current) {
        ink.current.width = still.current.width;
        ink.current.height = still.current.height;
      }
      set({ still: ok, at: ok ? at : null, region: null });
    } finally {
      busy.current = false;
    }
  };
  useEffect(() => {
    refresh();
  }, [store.actions.model() && store.actions.model().doc.sourcePath]);

  const pos = (e) => {
    const r = ink.current.getBoundingClientRect();
    return { x: Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)), y: Math.min(1, Math.max(0, (e.clientY - r.top) / r.height)), t: performance.now() };
  };
  const drawStroke = (pts) => {
    const c = ink.current;
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    if (pts.length < 2) return;
    g.strokeStyle = board.value.color;
    g.lineWidth = Math.max(1, board.value.width * c.height);
    g.lineCap = 'round';
    g.lineJoin = 'round';
    g.beginPath();
    g.moveTo(pts[0].x * c.width, pts[0].y * c.height);
    for (const p of pts.slice(1)) g.lineTo(p.x * c.width, p.y * c.height);
    g.stroke();
  };
  const drawRegion = (region) => {
    const c = ink.current;
    const g = c.getContext('2d');
    const img = g.createImageData(c.width, c.height);
    for (let i = 0; i < region.mask.length; i++) if (region.mask[i]) img.data.set([124, 108, 255, 140], i * 4);
    g.putImageData(img, 0, 0);
  };
  const add = (op) => {
    const r = store.actions.apply([op]);
    if (r.rejected.length) toastRefused(r);
    else onAdded && onAdded(r.applied[0].id);
  };

  const down = (e) => {
    if (!b.still) return;
    if (b.tool === 'wand') {
      const p = pos(e);
      const c = still.current;
      const img = c.getContext('2d', { willReadFrequently: true }).getImageData(0, 0, c.width, c.height);
      const region = floodRegion(img, p.x * c.width, p.y * c.height, { tolerance: b.tolerance, maxPixels: c.width * c.height * 0.6 });
      if (!region || region.capped) {
        toast(t('ann.wand.tooBig'));
        return;
      }
      drawRegion(region);
      set({ region: regionBox(region) });
      return;
    }
    e.currentTarget.setPointerCapture?.(e.pointerId);
    stroke.current = [pos(e)];
  };
  const move = (e) => {
    if (!stroke.current) return;
    stroke.current.push(pos(e));
    drawStroke(stroke.current);
  };
  const up = () => {
    const pts = stroke.current;
    stroke.current = null;
    if (!pts || pts.length < 2) return;
    const t0 = pts[0].t;
    const smooth = smoothPoints(pts, 0.4).map((p) => [p.x, p.y, Math.round((p.t - t0) / 10) / 100]);
    const [start, end] = stretch(store);
    add({ op: 'add_ink', start, end, ink: 'pen', pts: smooth, width: b.width, color: b.color });
  };
  const useRegion = () => {
    const [start, end] = stretch(store);
    const box = b.region;
    add(b.wandAs === 'redact' ? { op: 'add_redact', start, end, ...box, fill: 'solid' } : { op: 'add_box', start, end, ...box });
    set({ region: null });
    const c = ink.current;
    c.getContext('2d').clearRect(0, 0, c.width, c.height);
  };

  return (
    <div class="pn-board" data-ui-id="annotations.board">
      <div class="row">
        <Button icon={PenLine} kind={b.tool === 'pen' ? 'primary' : undefined} onClick={() => set({ tool: 'pen', region: null })} data-ui-id="annotations.board.pen">{t('ann.board.pen')}</Button>
        <Button icon={Wand2} kind={b.tool === 'wand' ? 'primary' : undefined} onClick={() => set({ tool: 'wand' })} data-ui-id="annotations.board.wand">{t('ann.board.wand')}</Button>
        <Button icon={RefreshCw} onClick={refresh} title={t('ann.board.refresh')} data-ui-id="annotations.board.refresh">{t('ann.board.refresh')}</Button>
      </div>
      <div class="pn-board-frame" style={{ position: 'relative', display: b.still ? 'block' : 'none' }}>
        <canvas ref={still} style={{ width: '100%', display: 'block', borderRadius: '4px' }} />
        <canvas ref={ink} style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', cursor: 'crosshair', touchAction: 'none' }} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={() => (stroke.current = null)} data-ui-id="annotations.board.canvas" />
      </div>
      {!b.still ? <p class="muted">{t('ann.board.noFrame')}</p> : b.at != null && Math.abs(b.at - playhead) > 0.05 ? <p class="muted">{t('ann.board.stale')}</p> : null}
      {b.tool === 'pen' ? (
        <div class="row">
          <Field label={t('ann.board.width')}>
            <Slider min={0.002} max={0.03} step={0.001} value={b.width} format={(v) => `${Math.round(v * 1000) / 10} %`} onChange={(v) => set({ width: v })} data-ui-id="annotations.board.width" />
          </Field>
          <input type="color" value={b.color} aria-label={t('ann.board.color')} title={t('ann.board.color')} onChange={(e) => set({ color: e.currentTarget.value })} />
        </div>
      ) : (
        <>
          <Field label={t('ann.board.tolerance')}>
            <Slider min={0} max={128} step={1} value={b.tolerance} onChange={(v) => set({ tolerance: v })} data-ui-id="annotations.board.tolerance" />
          </Field>
          <div class="row">
            <Select value={b.wandAs} options={[{ value: 'redact', label: t('ann.kind.redact') }, { value: 'box', label: t('ann.kind.box') }]} onChange={(v) => set({ wandAs: v })} aria-label={t('ann.board.wandAs')} data-ui-id="annotations.board.wandAs" />
            <Button kind="primary" disabled={!b.region} onClick={useRegion} data-ui-id="annotations.board.useRegion">{t('ann.board.useRegion')}</Button>
          </div>
          {!b.region ? <p class="muted">{t('ann.board.wandHint')}</p> : null}
        </>
      )}
    </div>
  );
}
