// The inspector's forms for what is selected on the timeline or the preview: a zoom
// block, a clip or a stretch, a caption, an annotation. Each shows that thing's own
// fields; every change is an operation of the edit model.
import { Trash2, RotateCcw, Scissors } from 'lucide-preact';
import { t } from '../../../kit/i18n.js';
import { Button, Field, Select, Slider, Toggle, Section } from '../../../kit/ui.jsx';
import { formatTime } from '../../../lib/timeline/view.js';
import { valueAt } from '../../../lib/timeline/ranges.js';
import { SPEED_MIN, SPEED_MAX } from '../../../lib/edit-model/core.js';
import { editor, zoomOps } from '../store.js';

const { actions: a } = editor;

// A slider's live changes fold into one undo step per drag.
const live = (key) => ({ coalesce: key });
const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 8];

export function ZoomInspector({ seg }) {
  const set = (patch, key) => a.apply(zoomOps([{ op: 'zoom_set', id: seg.id, ...patch }]), key ? live(`${key}:${seg.id}`) : {});
  return (
    <Section title={t('inspector.zoom')}>
      <Field label={t('inspector.start')}>
        <span class="mono">{formatTime(seg.start)}</span>
      </Field>
      <Field label={t('inspector.end')}>
        <span class="mono">{formatTime(seg.end)}</span>
      </Field>
      <Field label={t('inspector.level')}>
        <Slider min={1} max={6} step={0.1} value={seg.zoom} format={(v) => `${Number(v).toFixed(1)}×`} onChange={(v) => set({ zoom: v }, 'level')} onPointerUp={a.seal} data-ui-id="inspector.zoom.level" />
      </Field>
      <Field label={t('inspector.focusX')}>
        <Slider min={0} max={1} step={0.01} value={seg.x} format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => set({ x: v }, 'fx')} onPointerUp={a.seal} data-ui-id="inspector.zoom.x" />
      </Field>
      <Field label={t('inspector.focusY')} hint={t('inspector.focusHint')}>
        <Slider min={0} max={1} step={0.01} value={seg.y} format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => set({ y: v }, 'fy')} onPointerUp={a.seal} data-ui-id="inspector.zoom.y" />
      </Field>
      <Field label={t('inspector.ease')}>
        <Slider min={0} max={3} step={0.1} value={seg.ease} format={(v) => Number(v).toFixed(1)} onChange={(v) => set({ ease: v }, 'ease')} onPointerUp={a.seal} data-ui-id="inspector.zoom.ease" />
      </Field>
      <div class="row">
        <Button icon={Trash2} kind="danger" shortcut="Delete" onClick={() => (a.apply(zoomOps([{ op: 'zoom_del', id: seg.id }])), a.select(null))} data-ui-id="inspector.zoom.delete">
          {t('inspector.delete')}
        </Button>
      </div>
    </Section>
  );
}

export function RangeInspector({ sel, doc }) {
  const { start, end } = sel;
  const speed = valueAt(doc.speedRanges, (start + end) / 2, 1);
  const gain = valueAt(doc.volumeRanges, (start + end) / 2, 1);
  const hidden = doc.cursorHiddenRanges.some(([x, y]) => x <= start + 1e-6 && y >= end - 1e-6);
  if (sel.kind === 'cut') {
    return (
      <Section title={t('inspector.cutPart')}>
        <p class="mono">{formatTime(start)} – {formatTime(end)}</p>
        <Button icon={RotateCcw} onClick={() => (a.apply([{ op: 'add_range', start, end }]), a.select({ kind: 'clip', start, end }))} data-ui-id="inspector.restore">
          {t('inspector.restore')}
        </Button>
      </Section>
    );
  }
  return (
    <Section title={sel.kind === 'clip' ? t('inspector.clip') : t('inspector.range')}>
      <p class="mono">{formatTime(start)} – {formatTime(end)} ({(end - start).toFixed(2)} s)</p>
      <Field label={t('inspector.speed')}>
        <Select
          value={String(speed)}
          options={[...new Set([...SPEEDS, speed])].sort((x, y) => x - y).filter((v) => v >= SPEED_MIN && v <= SPEED_MAX).map((v) => ({ value: String(v), label: `${v}×` }))}
          onChange={(v) => a.apply([{ op: 'set_speed', start, end, speed: Number(v) }])}
          data-ui-id="inspector.speed"
        />
      </Field>
      <Field label={t('inspector.volume')}>
        <Slider min={0} max={2} step={0.05} value={gain} format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => a.apply([{ op: 'set_volume', start, end, gain: v }], live(`vol:${start}`))} onPointerUp={a.seal} data-ui-id="inspector.volume" />
      </Field>
      <Field label={t('inspector.hideCursor')}>
        <Toggle checked={hidden} onChange={(on) => a.apply([{ op: 'set_cursor_hidden', start, end, hidden: on }])} data-ui-id="inspector.hideCursor" />
      </Field>
      <div class="row">
        <Button icon={Scissors} kind="danger" shortcut="Delete" onClick={() => (a.apply([{ op: 'del_range', start, end }]), a.select(null))} data-ui-id="inspector.cut">
          {t('inspector.cutIt')}
        </Button>
      </div>
    </Section>
  );
}
