// The sound panel: the recording's tracks (system sound and microphone, with their
// waveforms), level, mute and fades; the music bed (loops, ducks under speech, fades);
// voice-over takes recorded in the editor (denoise, normalise, delete); silence found and
// cut; loudness matched to −16 LUFS; sound-effect cues from the atlas. The track shows
// the takes, the music's level over time and the effect cues.
import { signal, useSignalEffect } from '@preact/signals';
import { useRef, useEffect } from 'preact/hooks';
import { Music, Mic, Square, Trash2, Sparkles, Scissors, Volume2, AudioLines, Play } from 'lucide-preact';
import { t, formatSpan } from '../../../../kit/i18n.js';
import { errorText } from '../../../../kit/bridge.js';
import { Button, Field, Select, Slider, Toggle, Progress, toast, confirm } from '../../../../kit/ui.jsx';
import * as cmd from '../../../../kit/commands/sound.js';
import { fileExists } from '../../../../kit/commands/editor.js';
import { installSoundParts, duckEnvelope, silenceRanges, matchLoudness, loudRanges, SFX_KINDS, TARGET_LUFS } from '../../../../lib/sound/mix.js';
import { silenceCuts } from '../../../../lib/edit-model/review.js';
import { keptOf } from '../../../../lib/edit-model/core.js';
import { baseName } from '../../../../lib/edit-model/document.js';
import { timeToX, visibleRange } from '../../../../lib/timeline/view.js';
import { registerPlugin } from '../../plugins.js';
import * as tool from '../../../../kit/mcp-tools.js';
import { useModel, createJob, Marks, pickFile, keepForProject } from '../common.jsx';
import strings from './strings.js';

const ui = signal({ noiseDb: -32, minDur: 0.8, silence: null, sidecars: null, sidecarPeaks: {}, atlas: null });
// The music file the project names, when it is gone or may no longer be read.
const lostBed = signal('');
const rec = signal({ state: 'idle', path: '', at: 0, error: '' });
const silenceJob = createJob();
const loudJob = createJob();

const takeOf = (r) => (typeof r === 'string' ? { path: r } : r || {});
// A take plays on the film's clock from where it starts: where the recording stands when
// the film reaches its end (past a cut that follows its start, sooner in a slowed stretch).
const voiceEnd = (map, c) => Math.max(c.t, map.toSource(map.toOutput(c.t) + c.dur));

async function startVoice(store) {
  const m = store.actions.model();
  try {
    const at = store.state.playhead.value;
    // The take records from the microphone chosen in the home window; the reply names it.
    const take = takeOf(await cmd.voiceoverRecordStart(store.state.media.value.video || m.doc.sourcePath));
    rec.value = { state: 'recording', path: take.path || '', at, error: '', device: take.label || take.device || '' };
  } catch (e) {
    rec.value = { state: 'idle', path: '', at: 0, error: errorText(e) };
  }
}

async function stopVoice(store) {
  const at = rec.value.at;
  try {
    const take = takeOf(await cmd.voiceoverRecordStop());
    const path = take.path || rec.value.path;
    let dur = Number(take.duration);
    if (!(dur > 0)) {
      const d = await cmd.probeAudioDurations([path]);
      dur = Number(Array.isArray(d) ? d[0] : d && d[path]);
    }
    rec.value = { state: 'idle', path: '', at: 0, error: '' };
    if (!(dur > 0)) throw new Error('Voiceover recording produced no audio (check microphone)');
    store.actions.apply([{ op: 'add_voice_clip', path, t: at, dur, source: 'mic', ...(take.outputLufs != null ? { outputLufs: take.outputLufs } : {}) }], { label: 'Record voice-over' });
    toast(t('snd.taken', { dur: formatSpan(dur) }));
  } catch (e) {
    rec.value = { state: 'idle', path: '', at: 0, error: errorText(e) };
  }
}

async function treatTake(store, clip, how) {
  try {
    const r = how === 'denoise' ? await cmd.voiceoverDenoiseTake(clip.path) : await cmd.voiceoverNormalizeTake(clip.path);
    const patch = { op: 'set_voice_clip', id: clip.id, path: r.path || clip.path };
    if (Number(r.duration) > 0) patch.dur = Number(r.duration);
    if (r.inputLufs != null) patch.inputLufs = r.inputLufs;
    if (r.outputLufs != null) patch.outputLufs = r.outputLufs;
    store.actions.apply([patch], { label: how === 'denoise' ? 'Denoise take' : 'Normalise take' });
  } catch (e) {
    toast(errorText(e), { kind: 'error' });
  }
}

// Deleting a take removes its file too, which no undo brings back: the person says so first.
async function deleteTake(store, clip) {
  const ok = await confirm({ title: t('snd.deleteTake'), message: t('snd.deleteAsk', { name: baseName(clip.path) }), confirmLabel: t('snd.deleteTake'), danger: true });
  if (!ok) return;
  store.actions.apply([{ op: 'del_voice_clip', id: clip.id }], { label: 'Delete take' });
  try {
    await cmd.voiceoverDelete(clip.path);
  } catch (e) {
    toast(errorText(e), { kind: 'error' });
  }
}

async function findSilence(store) {
  const m = store.actions.model();
  await silenceJob.start(async () => {
    const found = silenceRanges(await cmd.detectSilence(m.doc.sourcePath, ui.value.noiseDb, ui.value.minDur));
    const cuts = silenceCuts(found, keptOf(m.doc));
    ui.value = { ...ui.value, silence: { found, cuts } };
    return cuts;
  }).catch(() => {});
}

function cutSilence(store) {
  const s = ui.value.silence;
  if (!s || !s.cuts.length) return;
  const r = store.actions.apply(s.cuts.map(([start, end]) => ({ op: 'del_range', start, end })), { label: 'Cut silence' });
  const sec = r.applied.reduce((a, x) => a + (x.removedSec || 0), 0);
  toast(t('snd.cutDone', { sec: sec.toFixed(1) }));
  ui.value = { ...ui.value, silence: null };
}

async function chooseMusic(store) {
  const path = await pickFile({ title: t('snd.pickMusic'), filters: [{ name: t('snd.music'), extensions: ['mp3', 'wav', 'm4a', 'aac', 'ogg', 'flac', 'opus'] }] });
  if (!path) return;
  let duration = 0;
  try {
    const d = await cmd.probeAudioDurations([path]);
    duration = Number(Array.isArray(d) ? d[0] : d && d[path]) || 0;
  } catch {
    duration = 0;
  }
  store.actions.apply([{ op: 'set_bed', path, duration }], { label: 'Music' });
}

async function levelUnderVoice(store) {
  const m = store.actions.model();
  try {
    const r = await cmd.originalBedVolume(m.doc.sourcePath);
    const vol = Math.round(Math.min(2, Math.max(0.05, Number(r.volume))) * 100);
    store.actions.apply([{ op: 'set_mix', originalVolume: vol }], { label: 'Recording under voice' });
    toast(t('snd.underDone', { pct: vol, lufs: Number(r.lufs).toFixed(1) }));
  } catch (e) {
    toast(errorText(e), { kind: 'error' });
  }
}

// The recording's sound tracks; an answer that comes after another recording opened is
// let go.
let sidecarsFor = 0;
async function loadSidecars() {
  if (ui.value.sidecars) return;
  const mine = sidecarsFor;
  ui.value = { ...ui.value, sidecars: {} };
  try {
    const s = (await cmd.getAudioSidecars()) || {};
    if (mine !== sidecarsFor) return;
    ui.value = { ...ui.value, sidecars: s };
    for (const k of ['sys', 'mic']) {
      if (!s[k]) continue;
      cmd.getAudioPeaks({ buckets: 600, mediaPath: s[k] }).then((p) => mine === sidecarsFor && (ui.value = { ...ui.value, sidecarPeaks: { ...ui.value.sidecarPeaks, [k]: p } })).catch(() => {});
    }
  } catch {
    if (mine === sidecarsFor) ui.value = { ...ui.value, sidecars: {} };
  }
}

let atlasAudio = null;
async function previewSfx(kind) {
  try {
    let atlas = ui.value.atlas;
    if (!atlas) {
      const [meta, wav] = await Promise.all([cmd.sfxAtlasMeta(), cmd.sfxAtlasWav()]);
      atlas = { meta: Array.isArray(meta) ? meta : [], url: URL.createObjectURL(new Blob([wav], { type: 'audio/wav' })) };
      ui.value = { ...ui.value, atlas };
    }
    const cue = atlas.meta.find((x) => x.kind === kind);
    if (!cue) return;
    if (!atlasAudio) atlasAudio = new Audio(atlas.url);
    atlasAudio.currentTime = Number(cue.offset) || 0;
    await atlasAudio.play();
    setTimeout(() => atlasAudio.pause(), Math.max(100, (Number(cue.len) || 0.5) * 1000));
  } catch (e) {
    toast(errorText(e), { kind: 'error' });
  }
}

function Wave({ peaks }) {
  const ref = useRef(null);
  useEffect(() => {
    const c = ref.current;
    if (!c || !peaks || !Array.isArray(peaks.peak)) return;
    const W = c.clientWidth || 260;
    const H = 24;
    c.width = W;
    c.height = H;
    const g = c.getContext('2d');
    g.fillStyle = '#6e8fff';
    const n = peaks.peak.length;
    for (let x = 0; x < W; x++) {
      const p = peaks.peak[Math.floor((x / W) * n)] || 0;
      const h = Math.max(1, p * H);
      g.fillRect(x, (H - h) / 2, 1, h);
    }
  }, [peaks]);
  return <canvas ref={ref} style={{ width: '100%', height: '24px' }} aria-hidden="true" />;
}

// Whether the music the project names can still be read: a file moved or deleted since,
// or one this run may not open, is said in the panel with a way to pick it again.
function useBedCheck(path) {
  useEffect(() => {
    lostBed.value = '';
    if (!path) return;
    let live = true;
    fileExists(path).then(
      (there) => live && !there && (lostBed.value = path),
      () => live && (lostBed.value = path),
    );
    return () => {
      live = false;
    };
  }, [path]);
}

// The voice-over takes: recording one at the playhead (from the microphone chosen in the
// home window, named while it records), and the takes with their treatments.
function VoiceOver({ store, doc }) {
  const r = rec.value;
  return (
    <>
      <div class="pn-sub">{t('snd.voice')}</div>
      <div class="row">
        {r.state === 'recording' ? (
          <Button kind="danger" icon={Square} onClick={() => stopVoice(store)} data-ui-id="sound.vo.stop">{t('snd.stop')}</Button>
        ) : (
          <Button icon={Mic} onClick={() => startVoice(store)} data-ui-id="sound.vo.record">{t('snd.record')}</Button>
        )}
        <Button icon={Volume2} disabled={!doc.voiceover.clips.length} onClick={() => levelUnderVoice(store)} data-ui-id="sound.under">{t('snd.under')}</Button>
      </div>
      {r.state === 'recording' ? (
        <p class="muted" role="status" data-ui-id="sound.vo.device">
          {r.device ? t('snd.recordingFrom', { device: r.device }) : t('snd.recording')}
        </p>
      ) : null}
      {r.error ? <p class="err" role="alert">{r.error}</p> : null}
      {doc.voiceover.clips.length ? (
        <ul class="pn-list" data-ui-id="sound.takes">
          {doc.voiceover.clips.map((c) => (
            <li key={c.id} class="pn-item" data-ui-id={`sound.take.${c.id}`}>
              <span class="mono" onClick={() => store.actions.seek(c.t)}>{formatSpan(c.t)}</span>
              <span class="mono" title={c.path}>{baseName(c.path)}{c.outputLufs != null ? ` · ${Number(c.outputLufs).toFixed(1)} LUFS` : ''}</span>
              <span class="acts">
                <button type="button" class="btn btn-icon" title={t('snd.denoise')} aria-label={t('snd.denoise')} onClick={() => treatTake(store, c, 'denoise')}><Sparkles size={14} aria-hidden="true" /></button>
                <button type="button" class="btn btn-icon" title={t('snd.normalize')} aria-label={t('snd.normalize')} onClick={() => treatTake(store, c, 'normalize')}><AudioLines size={14} aria-hidden="true" /></button>
                <button type="button" class="btn btn-icon" title={t('snd.deleteTake')} aria-label={t('snd.deleteTake')} onClick={() => deleteTake(store, c)}><Trash2 size={14} aria-hidden="true" /></button>
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="muted">{t('snd.noTakes')}</p>
      )}
    </>
  );
}

function SoundPanel({ store }) {
  const m = useModel(store);
  // Another recording: its own tracks and no silence found in the last one.
  keepForProject(ui, m, (held) => {
    sidecarsFor += 1;
    return { ...held, silence: null, sidecars: null, sidecarPeaks: {} };
  });
  useEffect(() => {
    loadSidecars();
  }, [m]);
  useBedCheck(m && m.doc.bed ? m.doc.bed.path : '');
  if (!m) return null;
  const doc = m.doc;
  const mix = doc.mix;
  const bed = doc.bed;
  const u = ui.value;
  const setMix = (patch, key) => store.actions.apply([{ op: 'set_mix', ...patch }], key ? { coalesce: `mix-${key}` } : {});
  const setBed = (patch, key) => store.actions.apply([{ op: 'set_bed', ...patch }], key ? { coalesce: `bed-${key}` } : {});
  const sj = silenceJob.signal.value;
  const lj = loudJob.signal.value;
  return (
    <div class="pn" data-ui-id="sound.panel">
      <div class="pn-sub">{t('snd.tracks')}</div>
      <Field label={t('snd.mute')}>
        <Toggle checked={mix.muteOriginal} onChange={(v) => setMix({ muteOriginal: v })} data-ui-id="sound.mute" />
      </Field>
      <Field label={t('snd.original')}>
        <Slider min={0} max={200} step={5} value={mix.originalVolume} format={(v) => `${v}%`} onChange={(v) => setMix({ originalVolume: v }, 'orig')} onPointerUp={store.actions.seal} data-ui-id="sound.original" />
      </Field>
      {u.sidecars && u.sidecars.sys ? (
        <Field label={t('snd.sys')}>
          <Slider min={0} max={2} step={0.05} value={mix.sysVolume} format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => setMix({ sysVolume: v }, 'sys')} onPointerUp={store.actions.seal} data-ui-id="sound.sys" />
          <Wave peaks={u.sidecarPeaks.sys} />
        </Field>
      ) : null}
      {u.sidecars && u.sidecars.mic ? (
        <Field label={t('snd.mic')}>
          <Slider min={0} max={2} step={0.05} value={mix.micVolume} format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => setMix({ micVolume: v }, 'mic')} onPointerUp={store.actions.seal} data-ui-id="sound.mic" />
          <Wave peaks={u.sidecarPeaks.mic} />
        </Field>
      ) : null}
      <Field label={t('snd.voiceDuck')}>
        <Slider min={0} max={30} step={1} value={mix.voiceDuck} format={(v) => `-${v} dB`} onChange={(v) => setMix({ voiceDuck: v }, 'duck')} onPointerUp={store.actions.seal} data-ui-id="sound.voiceDuck" />
      </Field>
      <Field label={t('snd.fadeIn')}>
        <Slider min={0} max={5} step={0.5} value={mix.fadeIn} format={(v) => `${v} s`} onChange={(v) => setMix({ fadeIn: v }, 'fi')} onPointerUp={store.actions.seal} data-ui-id="sound.fadeIn" />
      </Field>
      <Field label={t('snd.fadeOut')}>
        <Slider min={0} max={5} step={0.5} value={mix.fadeOut} format={(v) => `${v} s`} onChange={(v) => setMix({ fadeOut: v }, 'fo')} onPointerUp={store.actions.seal} data-ui-id="sound.fadeOut" />
      </Field>

      <div class="pn-sub">{t('snd.music')}</div>
      {bed ? (
        <>
          <p class="mono" title={bed.path}>{baseName(bed.path)}{bed.duration ? ` · ${formatSpan(bed.duration)}` : ''}</p>
          {lostBed.value === bed.path ? (
            <div class="row" role="alert" data-ui-id="sound.bed.lost">
              <p class="err">{t('snd.musicLost', { name: baseName(bed.path) })}</p>
              <Button icon={Music} onClick={() => chooseMusic(store)} data-ui-id="sound.bed.relink">{t('snd.pickAgain')}</Button>
            </div>
          ) : null}
          <Field label={t('snd.volume')}>
            <Slider min={0} max={1} step={0.05} value={bed.volume} format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => setBed({ volume: v }, 'vol')} onPointerUp={store.actions.seal} data-ui-id="sound.bed.volume" />
          </Field>
          <Field label={t('snd.duck')}>
            <Toggle checked={bed.duck} onChange={(v) => setBed({ duck: v })} data-ui-id="sound.bed.duck" />
          </Field>
          <Field label={t('snd.fadeIn')}>
            <Slider min={0} max={10} step={0.5} value={bed.fadeIn} format={(v) => `${v} s`} onChange={(v) => setBed({ fadeIn: v }, 'fi')} onPointerUp={store.actions.seal} data-ui-id="sound.bed.fadeIn" />
          </Field>
          <Field label={t('snd.fadeOut')}>
            <Slider min={0} max={10} step={0.5} value={bed.fadeOut} format={(v) => `${v} s`} onChange={(v) => setBed({ fadeOut: v }, 'fo')} onPointerUp={store.actions.seal} data-ui-id="sound.bed.fadeOut" />
          </Field>
          <div class="row">
            <Button icon={Music} onClick={() => chooseMusic(store)} data-ui-id="sound.bed.pick">{t('snd.pickMusic')}</Button>
            <Button icon={Trash2} onClick={() => setBed({ remove: true })} data-ui-id="sound.bed.remove">{t('snd.remove')}</Button>
          </div>
        </>
      ) : (
        <>
          <p class="muted">{t('snd.noMusic')}</p>
          <Button icon={Music} onClick={() => chooseMusic(store)} data-ui-id="sound.bed.pick">{t('snd.pickMusic')}</Button>
        </>
      )}

      <VoiceOver store={store} doc={doc} />

      <div class="pn-sub">{t('snd.silence')}</div>
      <div class="row">
        <label class="muted">{t('snd.noise')} <input type="number" step="1" value={u.noiseDb} onChange={(e) => (ui.value = { ...ui.value, noiseDb: Number(e.currentTarget.value) || -32 })} data-ui-id="sound.silence.noise" /></label>
        <label class="muted">{t('snd.minDur')} <input type="number" step="0.1" min="0.2" value={u.minDur} onChange={(e) => (ui.value = { ...ui.value, minDur: Math.max(0.2, Number(e.currentTarget.value) || 0.8) })} data-ui-id="sound.silence.min" /></label>
      </div>
      <div class="row">
        <Button icon={AudioLines} busy={sj.state === 'running'} onClick={() => findSilence(store)} data-ui-id="sound.silence.detect">{t('snd.detect')}</Button>
        {u.silence && u.silence.cuts.length ? <Button kind="primary" icon={Scissors} onClick={() => cutSilence(store)} data-ui-id="sound.silence.cut">{t('snd.cut')}</Button> : null}
      </div>
      {sj.state === 'running' ? <Progress value={50} label={t('snd.detect')} /> : null}
      {sj.state === 'failed' ? <p class="err" role="alert">{sj.error}</p> : null}
      {u.silence ? <p class="muted" data-ui-id="sound.silence.found">{t('snd.found', { n: u.silence.cuts.length, sec: u.silence.cuts.reduce((a, [x, y]) => a + y - x, 0).toFixed(1) })}</p> : null}

      <div class="pn-sub">{t('snd.loudness')}</div>
      <Field label={t('snd.norm')}>
        <Toggle checked={mix.loudnessNorm} onChange={(v) => setMix({ loudnessNorm: v })} data-ui-id="sound.loudnessNorm" />
      </Field>
      <Button disabled={!(doc.voiceover.clips.length || (doc.narration?.lines ?? []).some((l) => l.take)) || lj.state === 'running'} onClick={() => loudJob.start(() => matchLoudness(m, null, (path) => cmd.voiceoverNormalizeTake(path), (pct) => loudJob.progress(pct))).then((x) => toast(t('snd.matched', { n: x.clips.filter((c) => !c.error).length })), () => {})} data-ui-id="sound.match">{t('snd.match')}</Button>
      {lj.state === 'running' ? <Progress value={lj.pct} label={t('snd.match')} /> : null}
      {lj.state === 'failed' ? <p class="err" role="alert">{lj.error}</p> : null}

      <div class="pn-sub">{t('snd.sfx')}</div>
      <Field label={t('snd.sfxMode')}>
        <Select value={doc.sfx} options={['auto', 'on', 'off'].map((v) => ({ value: v, label: t(`snd.sfx.${v}`) }))} onChange={(v) => store.actions.apply([{ op: 'set_sfx', value: v }])} data-ui-id="sound.sfx.mode" />
      </Field>
      <SfxPicker store={store} />
      {doc.sfxCues.length ? (
        <ul class="pn-list">
          {doc.sfxCues.map((c) => (
            <li key={c.id} class="pn-item">
              <span class="mono" onClick={() => store.actions.seek(c.t)}>{formatSpan(c.t)}</span>
              <span>{c.kind}</span>
              <span class="acts"><button type="button" class="btn btn-icon" aria-label={t('snd.remove')} title={t('snd.remove')} onClick={() => store.actions.apply([{ op: 'del_sfx', id: c.id }])}><Trash2 size={14} aria-hidden="true" /></button></span>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

const sfxKind = signal('whoosh');
function SfxPicker({ store }) {
  return (
    <div class="row">
      <Select value={sfxKind.value} options={SFX_KINDS} onChange={(v) => (sfxKind.value = v)} data-ui-id="sound.sfx.kind" />
      <Button icon={Play} onClick={() => previewSfx(sfxKind.value)} data-ui-id="sound.sfx.play">{t('snd.play')}</Button>
      <Button onClick={() => store.actions.apply([{ op: 'add_sfx', kind: sfxKind.value, t: store.state.playhead.value }])} data-ui-id="sound.sfx.add">{t('snd.addSfx')}</Button>
    </div>
  );
}

// The takes as bars, the effect cues as pins, the music's level as a line.
function SoundTrack({ view, store }) {
  const m = useModel(store);
  const canvas = useRef(null);
  useSignalEffect(() => {
    store.state.rev.value;
    const peaks = store.actions.mediaPart('peaks').value;
    const v = store.state.view.value;
    const c = canvas.current;
    const model = store.actions.model();
    if (!c || !model) return;
    const H = 32;
    c.width = v.width;
    c.height = H;
    const g = c.getContext('2d');
    g.clearRect(0, 0, v.width, H);
    const bed = model.doc.bed;
    if (!bed) return;
    const D = model.doc.duration;
    const map = model.map();
    const env = duckEnvelope({
      duration: D, level: bed.volume, duck: bed.duck ? 0.35 : 1, fadeIn: bed.fadeIn, fadeOut: bed.fadeOut,
      // The music gives way to the voice-over and to the recording's own sound, as the
      // export's ducking does.
      voice: [...model.doc.voiceover.clips.map((x) => [x.t, voiceEnd(map, x)]), ...(bed.duck ? loudRanges(peaks) : [])],
    });
    const [from, to] = visibleRange(v);
    g.strokeStyle = '#3dd68c';
    g.lineWidth = 1.5;
    g.beginPath();
    env.forEach(([tt, gain], i) => {
      const x = timeToX(v, tt);
      const y = H - 2 - Math.min(1, gain) * (H - 4);
      if (i === 0) g.moveTo(x, y);
      else g.lineTo(x, y);
    });
    if (from < to) g.stroke();
  });
  if (!m) return null;
  const map = m.map();
  const bars = m.doc.voiceover.clips.map((c) => ({ id: c.id, start: c.t, end: voiceEnd(map, c), label: baseName(c.path), color: '#8e4ec6' }));
  const pins = m.doc.sfxCues.map((c) => ({ id: c.id, t: c.t, label: c.kind, color: '#ffb224' }));
  return (
    <>
      <canvas ref={canvas} class="pn-env" aria-hidden="true" />
      <Marks view={view} bars={bars} pins={pins} uiPrefix="timeline.sound" onPick={(x) => store.actions.seek(x.start ?? x.t)} />
    </>
  );
}

registerPlugin({
  id: 'sound',
  order: 20,
  install: installSoundParts,
  tools(table, { getModel }) {
    table.define(tool.match_loudness, async (args) => {
      const m = getModel();
      const ids = Array.isArray(args.clipIds) ? args.clipIds : null;
      const r = await loudJob.start(() => matchLoudness(m, ids, (path) => cmd.voiceoverNormalizeTake(path), (pct) => loudJob.progress(pct)));
      if (!r.clips.length) return { ...r, note: ids ? `None of ${ids.join(', ')} is a voice take of the project.` : 'The project has no voice takes to match.' };
      const failed = r.clips.filter((c) => c.error);
      if (failed.length) return { ...r, note: `Not matched: ${failed.map((c) => `${c.id} (${c.error})`).join('; ')}.`, projectToken: m.token };
      return { ...r, projectToken: m.token };
    }, { writes: true });
  },
  Track: SoundTrack,
  trackLabel: 'snd.track',
  Panel: SoundPanel,
  panelLabel: 'snd.panel',
  strings,
});
