// The inspector: what is selected on the timeline, with its settings; with nothing
// selected, the project's camera, cursor and chapters. Every change is an operation of
// the edit model (one undo step; a slider's drag is one step).
import { Trash2, RotateCcw, Scissors, Flag, Bookmark } from 'lucide-preact';
import { t, formatBytes } from '../../kit/i18n.js';
import { Button, Field, Select, Slider, Toggle, Section, toast } from '../../kit/ui.jsx';
import { formatTime } from '../../lib/timeline/view.js';
import { valueAt } from '../../lib/timeline/ranges.js';
import { SPEED_MIN, SPEED_MAX } from '../../lib/edit-model/core.js';
import { editor, zoomSegments, zoomOps, isAutoPlan } from './store.js';
import { planCamera, clearProxy } from './open.js';
import { plugins } from './plugins.js';
import { captions, setSpeechCaptions } from './captions.js';

const { state: s, actions: a } = editor;

// A slider's live changes fold into one undo step per drag.
const live = (key) => ({ coalesce: key });
const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 8];

function ZoomInspector({ seg }) {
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

function RangeInspector({ sel, doc }) {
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

function ProjectInspector({ doc, m }) {
  const kept = m.map().segments().reduce((n, x) => n + (x.end - x.start), 0);
  const cam = doc.camera;
  const fx = doc.effects || {};
  const clicksOn = !(fx.click && fx.click.enabled === false);
  const cursorBaked = s.media.value.cursorLog?.cursor_baked === true;
  const proxyReady = s.media.value.proxy.state === 'ready';
  return (
    <>
      <Section title={t('inspector.project')}>
        <Field label={t('inspector.length')}>
          <span class="mono">{formatTime(doc.duration)}</span>
        </Field>
        <Field label={t('inspector.kept')}>
          <span class="mono">{formatTime(kept)}</span>
        </Field>
        <Field label={t('inspector.film')}>
          <span class="mono">{formatTime(m.map().outputDuration)}</span>
        </Field>
        <p class="muted small">{t('inspector.noneSelected')}</p>
      </Section>
      <Section title={t('inspector.camera')}>
        <Field label={t('inspector.camera')}>
          <Select
            value={cam.mode}
            options={[
              { value: 'auto', label: t('inspector.camera.auto') },
              { value: 'manual', label: t('inspector.camera.manual') },
              { value: 'off', label: t('inspector.camera.off') },
            ]}
            onChange={(mode) => a.apply(mode === 'manual' && isAutoPlan() ? zoomOps([]) : [{ op: 'camera_set', mode }])}
            id="camera-mode"
            data-ui-id="inspector.camera.mode"
          />
        </Field>
        <Field label={t('inspector.strength')}>
          <Slider
            min={0}
            max={1.5}
            step={0.05}
            value={cam.strength}
            format={(v) => Number(v).toFixed(2)}
            onChange={(v) => a.apply([{ op: 'camera_set', strength: v }], live('strength'))}
            onPointerUp={() => (a.seal(), planCamera())}
            onKeyUp={() => planCamera()}
            data-ui-id="inspector.camera.strength"
          />
        </Field>
        {cam.mode === 'manual' ? (
          <Button icon={RotateCcw} onClick={() => a.apply([{ op: 'camera_set', mode: 'auto' }])} data-ui-id="inspector.camera.reset">
            {t('inspector.camera.reset')}
          </Button>
        ) : null}
      </Section>
      <Section title={t('inspector.cursor')}>
        {/* A recording with the system cursor in its picture: the editor cannot draw,
            smooth or size that arrow; the click effects still act. */}
        {cursorBaked ? <p class="muted small" data-ui-id="inspector.cursor.baked">{t('inspector.cursor.baked')}</p> : null}
        <Field label={t('inspector.cursor.show')}>
          <Toggle checked={doc.cursor.composite && !cursorBaked} disabled={cursorBaked} onChange={(v) => a.apply([{ op: 'set_cursor', composite: v }])} data-ui-id="inspector.cursor.show" />
        </Field>
        <Field label={t('inspector.cursor.smooth')}>
          <Toggle checked={doc.cursor.smooth} disabled={cursorBaked} onChange={(v) => a.apply([{ op: 'set_cursor', smooth: v }])} data-ui-id="inspector.cursor.smooth" />
        </Field>
        <Field label={t('inspector.cursor.size')}>
          <Slider min={50} max={300} step={10} value={doc.cursor.scale} disabled={cursorBaked} format={(v) => `${v}%`} onChange={(v) => a.apply([{ op: 'set_cursor', scale: v }], live('cursor'))} onPointerUp={a.seal} data-ui-id="inspector.cursor.size" />
        </Field>
        <Field label={t('inspector.cursor.clicks')}>
          <Toggle checked={clicksOn} onChange={(v) => a.apply([{ op: 'set_effects', effects: { click: { ...(fx.click || {}), enabled: v } } }])} data-ui-id="inspector.cursor.clicks" />
        </Field>
        <Field label={t('inspector.cursor.clickSound')}>
          <Toggle checked={doc.cursor.clickSound} onChange={(v) => a.apply([{ op: 'set_cursor', clickSound: v }])} data-ui-id="inspector.cursor.clickSound" />
        </Field>
      </Section>
      <Section title={t('inspector.preview')}>
        {/* The preview copy is made in the background and can become ready at any moment:
            both texts share one place and the button stays (disabled until there is a copy
            to remove), so that nothing below this section moves under the pointer. */}
        <div class="ins-swap">
          <p class={proxyReady ? 'muted small' : 'muted small ins-off'} aria-hidden={proxyReady ? undefined : 'true'}>{t('inspector.preview.ready')}</p>
          <p class={proxyReady ? 'muted small ins-off' : 'muted small'} aria-hidden={proxyReady ? 'true' : undefined}>{t('inspector.preview.none')}</p>
        </div>
        <Button
          icon={Trash2}
          disabled={!proxyReady}
          onClick={async () => {
            const freed = await clearProxy();
            toast(t('inspector.preview.freed', { size: formatBytes(freed) }), { kind: 'ok' });
          }}
          data-ui-id="inspector.proxy.remove"
        >
          {t('inspector.preview.remove')}
        </Button>
      </Section>
      <Section title={t('inspector.captions')}>
        <Field label={t('inspector.captions.speech')}>
          <Toggle id="captions" checked={captions.value.on} disabled={captions.value.state === 'working'} onChange={setSpeechCaptions} data-ui-id="inspector.captions" />
        </Field>
        <p id="captions-state" class="muted small">
          {captions.value.state === 'working'
            ? t('inspector.captions.working', { pct: Math.floor(captions.value.pct) })
            : captions.value.state === 'failed'
              ? t('inspector.captions.failed', { error: captions.value.error })
              : doc.subtitles.length
                ? t('inspector.captions.count', { n: doc.subtitles.filter((c) => !c.insertId).length })
                : ''}
        </p>
      </Section>
      <Section title={t('inspector.chapters')}>
        <div class="row">
          <Button icon={Flag} onClick={() => a.apply([{ op: 'add_chapter', t: s.playhead.value, label: '' }])} data-ui-id="inspector.addChapter">
            {t('inspector.chapter')}
          </Button>
          <Button icon={Bookmark} onClick={() => a.apply([{ op: 'add_mark', t: s.playhead.value, label: '' }])} data-ui-id="inspector.addMark">
            {t('inspector.mark')}
          </Button>
        </div>
        {[...doc.chapters.map((c) => ({ ...c, kind: 'chapter' })), ...doc.marks.map((c) => ({ ...c, kind: 'mark' }))]
          .sort((x, y) => x.t - y.t)
          .map((x) => (
            <div class="row ins-marker" key={x.id}>
              <button type="button" class="btn btn-ghost mono" onClick={() => a.seek(x.t)}>
                {formatTime(x.t)}
              </button>
              <input
                value={x.label}
                aria-label={t('inspector.label.name')}
                placeholder={t('inspector.label.name')}
                onChange={(e) => a.apply([{ op: `set_${x.kind}`, id: x.id, label: e.currentTarget.value }])}
              />
              <button type="button" class="btn btn-icon" aria-label={t('inspector.delete')} title={t('inspector.delete')} onClick={() => a.apply([{ op: `del_${x.kind}`, id: x.id }])}>
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </div>
          ))}
      </Section>
    </>
  );
}

export function Inspector() {
  s.rev.value;
  const m = a.model();
  const sel = s.selection.value;
  if (!m) return <aside class="ed-inspector" aria-label={t('inspector.label')} />;
  const doc = m.doc;
  let body;
  if (sel && sel.kind === 'zoom') {
    const seg = zoomSegments().find((z) => z.id === sel.id);
    body = seg ? <ZoomInspector seg={seg} /> : <ProjectInspector doc={doc} m={m} />;
  } else if (sel && (sel.kind === 'clip' || sel.kind === 'range' || sel.kind === 'cut')) {
    body = <RangeInspector sel={sel} doc={doc} />;
  } else {
    body = <ProjectInspector doc={doc} m={m} />;
  }
  return (
    <aside class="ed-inspector" aria-label={t('inspector.label')}>
      {body}
      {plugins.panels().map((p) => (
        <Section key={p.id} title={t(p.panelLabel || p.id)}>
          <p.Panel store={editor} />
        </Section>
      ))}
    </aside>
  );
}
