// The project's own settings, shown when nothing is selected: its lengths, the camera,
// the cursor, the smooth-preview copy, captions from speech, chapters and marks. Every
// change is an operation of the edit model (one undo step; a slider's drag is one step).
import { Trash2, RotateCcw, Flag, Bookmark } from 'lucide-preact';
import { t, formatBytes } from '../../../kit/i18n.js';
import { Button, Field, Select, Slider, Toggle, Section, toast } from '../../../kit/ui.jsx';
import { formatTime } from '../../../lib/timeline/view.js';
import { editor, adoptOps, mediaView } from '../store.js';
import { smartCamera } from '../../../lib/edit-model/zoom.js';
import { planCamera, clearProxy } from '../open.js';
import { captions, setSpeechCaptions } from '../captions.js';

const { state: s, actions: a } = editor;
const live = (key) => ({ coalesce: key });

export function ProjectPanel({ doc, m }) {
  const kept = m.map().segments().reduce((n, x) => n + (x.end - x.start), 0);
  const cam = doc.camera;
  const fx = doc.effects || {};
  const clicksOn = !(fx.click && fx.click.enabled === false);
  const cursorBaked = mediaView.cursorBaked.value;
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
            onChange={(mode) => a.apply(mode === 'manual' && cam.mode === 'auto' ? adoptOps() : [{ op: 'camera_set', mode }])}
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
        {cam.mode === 'manual' || (cam.mode === 'auto' && !smartCamera(cam)) ? (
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
      <PreviewCopy />
      <Section title={t('inspector.captions')}>
        <Field label={t('inspector.captions.speech')}>
          <Toggle id="captions" checked={doc.speechCaptions} disabled={captions.value.state === 'working'} onChange={setSpeechCaptions} data-ui-id="inspector.captions" />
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

// The preview copy's part: the copy can become ready at any moment, and then only this
// part redraws.
function PreviewCopy() {
  const proxyReady = mediaView.copyState.value === 'ready';
  return (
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
  );
}
