// The webcam and presenter panel: the recorded webcam's place, size, shape, mirror and
// border; a presenter clip recorded here from the camera (streamed to the back end as it
// records) laid over the film, its sound usable as a voice-over; clips in the corner; and
// the digital presenter made from a photo speaking the voice-over takes.
import { signal } from '@preact/signals';
import { Video, Square, Trash2, UserRound, ImagePlus, Film } from 'lucide-preact';
import { t, formatSpan } from '../../../../kit/i18n.js';
import { errorText, listen, inShell } from '../../../../kit/bridge.js';
import { Button, Field, Select, Slider, Toggle, Progress, toast, toastError } from '../../../../kit/ui.jsx';
import * as cmd from '../../../../kit/commands/avatar.js';
import { presenterExtractAudio, probeAudioDurations } from '../../../../kit/commands/sound.js';
import { installOverlays, SHAPES } from '../../../../lib/webcam/overlays.js';
import { baseName, dirName } from '../../../../lib/edit-model/document.js';
import { registerPlugin } from '../../plugins.js';
import { useModel, createJob, Marks, pickFile } from '../common.jsx';
import strings from './strings.js';

const PLACES = { br: [0.85, 0.8], bl: [0.15, 0.8], tr: [0.85, 0.2], tl: [0.15, 0.2] };
// The provider words `dh_generate` takes ("d-id", not "did": any other word means DashScope).
const PROVIDERS = [{ value: 'dashscope', label: 'DashScope' }, { value: 'replicate', label: 'Replicate' }, { value: 'd-id', label: 'D-ID' }];
const ui = signal({ photo: '', provider: 'dashscope', model: '', probe: null, lastClip: '' });
// The services' keys, typed here and sent with each command; kept only in this window's
// memory (never written to the settings file), one per service.
const keys = signal({ dashscope: '', replicate: '', 'd-id': '' });
const presenter = signal({ state: 'idle', error: '', startedAt: 0 });
const avatarJob = createJob();
let recorder = null;

function toB64(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

// Chunks go out in order, one at a time; small ones as bytes, larger as Base64 text.
let sending = Promise.resolve();
function sendChunk(blob) {
  sending = sending.then(async () => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    if (!bytes.length) return;
    if (bytes.length <= 16384) await cmd.writeRecordingChunk(bytes);
    else await cmd.writeRecordingChunkB64(toB64(bytes));
  });
  return sending;
}

async function startPresenter() {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 }, audio: true });
    await cmd.startRecordingStream();
    sending = Promise.resolve();
    recorder = new MediaRecorder(stream, { mimeType: MediaRecorder.isTypeSupported('video/webm;codecs=vp8,opus') ? 'video/webm;codecs=vp8,opus' : 'video/webm' });
    recorder.ondataavailable = (e) => e.data && e.data.size && sendChunk(e.data).catch((err) => (presenter.value = { ...presenter.value, error: errorText(err) }));
    recorder.start(1000);
    presenter.value = { state: 'recording', error: '', startedAt: Date.now() };
  } catch (e) {
    presenter.value = { state: 'idle', error: errorText(e), startedAt: 0 };
  }
}

async function stopPresenter(store) {
  const rec = recorder;
  recorder = null;
  if (!rec) return;
  const dur = (Date.now() - presenter.value.startedAt) / 1000;
  await new Promise((resolve) => {
    rec.onstop = resolve;
    rec.stop();
  });
  rec.stream.getTracks().forEach((tr) => tr.stop());
  try {
    await sending;
    const path = await cmd.finishRecordingStream({ isAudioOnly: false });
    const m = store.actions.model();
    const tStart = m.map().toOutput(store.state.playhead.value);
    store.actions.apply([{ op: 'add_pip', path, tStart, dur, x: 0.82, y: 0.75, wFrac: 0.3, hFrac: 0.3 }], { label: 'Presenter clip' });
    ui.value = { ...ui.value, lastClip: path };
    presenter.value = { state: 'idle', error: '', startedAt: 0 };
    toast(t('cam.clipAdded'));
  } catch (e) {
    presenter.value = { state: 'idle', error: errorText(e), startedAt: 0 };
  }
}

async function useClipSound(store) {
  try {
    const r = await presenterExtractAudio(ui.value.lastClip);
    store.actions.apply([{ op: 'add_voice_clip', path: r.path, t: store.state.playhead.value, dur: Number(r.duration), source: 'presenter' }], { label: 'Presenter sound' });
  } catch (e) {
    toastError(e);
  }
}

async function addCornerClip(store) {
  const path = await pickFile({ title: t('cam.pip'), filters: [{ name: t('cam.clips'), extensions: ['mp4', 'mov', 'webm', 'mkv'] }] });
  if (!path) return;
  try {
    const d = await probeAudioDurations([path]);
    const dur = Number(Array.isArray(d) ? d[0] : d && d[path]) || 5;
    const m = store.actions.model();
    store.actions.apply([{ op: 'add_pip', path, tStart: m.map().toOutput(store.state.playhead.value), dur }], { label: 'Clip in the corner' });
  } catch (e) {
    toastError(e);
  }
}

async function useRecordedPosition(store) {
  try {
    const [x, y, size] = await cmd.getWebcamInitialPos();
    const media = store.state.media.value;
    const fx = x > 1 ? x / media.srcW : x;
    const fy = y > 1 ? y / media.srcH : y;
    const fs = size > 1 ? size / media.srcH : size;
    store.actions.apply([{ op: 'set_webcam', x: fx, y: fy, ...(fs > 0 ? { scale: fs } : {}) }]);
  } catch (e) {
    toast(t('cam.noPos') + ' ' + errorText(e), { kind: 'error' });
  }
}

async function makeAvatar(m) {
  const takes = m.doc.voiceover.clips;
  if (!takes.length) throw new Error(t('cam.needTakes'));
  const map = m.map();
  const outDir = dirName(m.doc.sourcePath);
  const clips = takes.map((c) => [c.path, map.toOutput(c.t), c.offset || 0, c.dur]);
  const [audioPath, total] = await cmd.dhConcatAudio(clips, outDir);
  const u = ui.value;
  const end = inShell() ? listen('dh-progress', (stage) => (avatarJob.signal.value = { ...avatarJob.signal.value, stage: String(stage) })) : () => {};
  try {
    const apiKey = String(keys.value[u.provider] || '').trim();
    if (!apiKey) throw new Error(t('cam.needKey'));
    const path = await cmd.dhGenerate({ photoPath: u.photo, audioPath, audioOffset: 0, audioDur: total, apiKey, outDir, model: u.model, nameHint: baseName(u.photo).replace(/\.[^.]*$/, ''), provider: u.provider });
    const tStart = clips[0][1];
    m.apply([{ op: 'add_avatar', path, tStart, dur: total }], { label: 'Digital presenter' });
    return path;
  } finally {
    end();
  }
}

async function probeModel() {
  try {
    const token = String(keys.value.replicate || '').trim();
    const r = await cmd.dhProbeReplicate(token, ui.value.model);
    ui.value = { ...ui.value, probe: r };
  } catch (e) {
    toastError(e);
  }
}

function WebcamPanel({ store }) {
  const m = useModel(store);
  if (!m) return null;
  const w = m.doc.webcam;
  const u = ui.value;
  const set = (patch, key) => store.actions.apply([{ op: 'set_webcam', ...patch }], key ? { coalesce: `cam-${key}` } : {});
  const place = Object.entries(PLACES).find(([, [x, y]]) => Math.abs(w.x - x) < 0.01 && Math.abs(w.y - y) < 0.01)?.[0] || '';
  const shape = Object.entries(SHAPES).find(([, s]) => s.radius === w.radius && s.aspect === w.aspect)?.[0] || 'circle';
  const p = presenter.value;
  const aj = avatarJob.signal.value;
  const clips = [...m.doc.pips.map((c) => ({ ...c, kind: 'pip' })), ...m.doc.avatars.map((c) => ({ ...c, kind: 'avatar' }))];
  return (
    <div class="pn" data-ui-id="webcam.panel">
      <Field label={t('cam.show')}>
        <Toggle checked={!w.hidden} onChange={(v) => set({ hidden: !v })} data-ui-id="webcam.show" />
      </Field>
      <Field label={t('cam.place')}>
        <Select value={place} options={[...(place ? [] : [{ value: '', label: '—' }]), ...Object.keys(PLACES).map((k) => ({ value: k, label: t(`cam.place.${k}`) }))]} onChange={(v) => PLACES[v] && set({ x: PLACES[v][0], y: PLACES[v][1] })} data-ui-id="webcam.place" />
      </Field>
      <Field label={t('cam.size')}>
        <Slider min={0.08} max={0.6} step={0.01} value={w.scale} format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => set({ scale: v }, 'scale')} onPointerUp={store.actions.seal} data-ui-id="webcam.size" />
      </Field>
      <Field label={t('cam.shape')}>
        <Select value={shape} options={Object.keys(SHAPES).map((k) => ({ value: k, label: t(`cam.shape.${k}`) }))} onChange={(v) => set({ shape: v })} data-ui-id="webcam.shape" />
      </Field>
      <Field label={t('cam.mirror')}>
        <Toggle checked={w.mirror} onChange={(v) => set({ mirror: v })} data-ui-id="webcam.mirror" />
      </Field>
      <Field label={t('cam.shrink')}>
        <Toggle checked={w.shrinkHighlight} onChange={(v) => set({ shrinkHighlight: v })} data-ui-id="webcam.shrink" />
      </Field>
      <Field label={t('cam.border')}>
        <Slider min={0} max={12} step={1} value={w.borderWidth} format={(v) => `${v}px`} onChange={(v) => set({ borderWidth: v }, 'border')} onPointerUp={store.actions.seal} data-ui-id="webcam.border" />
      </Field>
      <Button onClick={() => useRecordedPosition(store)} data-ui-id="webcam.recorded">{t('cam.fromRecording')}</Button>

      <div class="pn-sub">{t('cam.presenter')}</div>
      <div class="row">
        {p.state === 'recording' ? (
          <Button kind="danger" icon={Square} onClick={() => stopPresenter(store)} data-ui-id="webcam.presenter.stop">{t('cam.stop')}</Button>
        ) : (
          <Button icon={Video} onClick={startPresenter} data-ui-id="webcam.presenter.record">{t('cam.record')}</Button>
        )}
        {u.lastClip ? <Button onClick={() => useClipSound(store)} data-ui-id="webcam.presenter.sound">{t('cam.useSound')}</Button> : null}
        <Button icon={Film} onClick={() => addCornerClip(store)} data-ui-id="webcam.pip.add">{t('cam.pip')}</Button>
      </div>
      {p.state === 'recording' ? <p class="muted" role="status">{t('cam.recording')}</p> : null}
      {p.error ? <p class="err" role="alert">{p.error}</p> : null}

      <div class="pn-sub">{t('cam.avatar')}</div>
      <div class="row">
        <Button icon={ImagePlus} onClick={async () => { const photo = await pickFile({ title: t('cam.photo'), filters: [{ name: t('cam.photo'), extensions: ['png', 'jpg', 'jpeg', 'webp'] }] }); if (photo) ui.value = { ...ui.value, photo }; }} data-ui-id="webcam.avatar.photo">{u.photo ? baseName(u.photo) : t('cam.photo')}</Button>
      </div>
      <Field label={t('cam.provider')}>
        <Select value={u.provider} options={PROVIDERS} onChange={(v) => (ui.value = { ...ui.value, provider: v, probe: null })} data-ui-id="webcam.avatar.provider" />
      </Field>
      <Field label={t(u.provider === 'replicate' ? 'cam.token' : 'cam.key')}>
        <input type="password" autocomplete="off" spellcheck={false} value={keys.value[u.provider] || ''} onInput={(e) => (keys.value = { ...keys.value, [u.provider]: e.currentTarget.value })} data-ui-id="webcam.avatar.key" />
      </Field>
      <Field label={t('cam.model')}>
        <input type="text" value={u.model} placeholder={u.provider === 'replicate' ? 'owner/name' : ''} onInput={(e) => (ui.value = { ...ui.value, model: e.currentTarget.value })} data-ui-id="webcam.avatar.model" />
      </Field>
      {u.provider === 'replicate' ? <Button disabled={!u.model.trim() || !String(keys.value.replicate || '').trim()} onClick={probeModel} data-ui-id="webcam.avatar.probe">{t('cam.probe')}</Button> : null}
      {u.probe ? <p class="muted">{t('cam.probed', { inputs: ['image', 'audio', 'prompt'].filter((k) => u.probe[k]).map((k) => u.probe[k]).join(', ') })}</p> : null}
      <Button kind="primary" icon={UserRound} disabled={!u.photo || aj.state === 'running'} onClick={() => avatarJob.start(() => makeAvatar(m)).catch(() => {})} data-ui-id="webcam.avatar.generate">{t('cam.generate')}</Button>
      {aj.state === 'running' ? <Progress value={aj.pct} label={t('cam.generating', { stage: aj.stage || '…' })} /> : null}
      {aj.state === 'failed' ? <p class="err" role="alert">{aj.error}</p> : null}
      {clips.length ? (
        <ul class="pn-list">
          {clips.map((c) => (
            <li key={c.id} class="pn-item">
              <span class="mono">{formatSpan(c.tStart)}</span>
              <span title={c.path}>{baseName(c.path)}</span>
              <span class="acts"><button type="button" class="btn btn-icon" aria-label={t('cam.delete')} title={t('cam.delete')} onClick={() => store.actions.apply([{ op: `del_${c.kind}`, id: c.id }])}><Trash2 size={14} aria-hidden="true" /></button></span>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

// Clips sit on the finished film; the track shows them at the recording's matching time.
function WebcamTrack({ view, store }) {
  const m = useModel(store);
  if (!m) return null;
  const map = m.map();
  const toSrc = (o) => {
    try {
      return map.toSource(o);
    } catch {
      return o;
    }
  };
  const bars = [...m.doc.pips, ...m.doc.avatars].map((c) => ({ id: c.id, start: toSrc(c.tStart), end: toSrc(c.tStart + c.dur), label: baseName(c.path), color: '#0090ff' }));
  return <Marks view={view} bars={bars} uiPrefix="timeline.presenter" onPick={(b) => store.actions.seek(b.start)} />;
}

registerPlugin({
  id: 'webcam',
  order: 70,
  install: installOverlays,
  Track: WebcamTrack,
  trackLabel: 'cam.track',
  Panel: WebcamPanel,
  panelLabel: 'cam.panel',
  strings,
});
