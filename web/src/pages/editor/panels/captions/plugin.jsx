// The captions panel: speech to captions (language, progress, cancel), the cues of a
// layer to edit (text, timing, split, merge), subtitle files in and out, one style per
// layer with the caption band, the workshop's styles, and voicing the captions
// (`dub_subtitles`). The captions track shows the cues in source time.
import { signal } from '@preact/signals';
import { Captions, Scissors, Merge, Trash2, Plus, FileDown, FileUp, Mic, Wand2 } from 'lucide-preact';
import { t } from '../../../../kit/i18n.js';
import { listen, inShell } from '../../../../kit/bridge.js';
import { Button, Field, Select, Slider, Toggle, Progress, ErrorNote, toast, toastError } from '../../../../kit/ui.jsx';
import * as cmd from '../../../../kit/commands/captions.js';
import { asrStatus } from '../../../../kit/commands/voice.js';
import { installCaptionOps, cuesToOps, layerCues, formatSubtitles, subtitleKind, bandSamples, ANIMS } from '../../../../lib/captions/cues.js';
import { parseSubtitles } from '../../../../lib/edit-model/subtitle-files.js';
import { speechCaptionOps } from '../../../../lib/captions/speech-switch.js';
import { TONES, dubRequest, installDubCues } from '../../../../lib/captions/dubbing.js';
import { baseName, dirName, stem } from '../../../../lib/edit-model/document.js';
import { registerPlugin } from '../../plugins.js';
import * as tool from '../../../../kit/mcp-tools.js';
import { useModel, createJob, Marks, pickFile, sec, num } from '../common.jsx';
import strings from './strings.js';

const LANGS = ['', 'zh', 'en', 'ja', 'ko', 'es', 'fr', 'de', 'ru'];
const transcribe = createJob();
const dub = createJob();
const ui = signal({ layer: 2, language: '', selected: null, warn: '' });
// The recogniser a transcription runs now (asr_status), asked once the panel shows.
const recogniser = signal(null);
let askedRecogniser = false;
function RecogniserLine() {
  if (!askedRecogniser && inShell()) {
    askedRecogniser = true;
    asrStatus().then((r) => (recogniser.value = r), () => {});
  }
  const r = recogniser.value;
  if (!r) return null;
  const engine = r.engine || 'none';
  return (
    <>
      <p class={engine === 'none' ? 'err' : 'muted'} data-ui-id="captions.recogniser" data-engine={engine}>
        {t(`kit.engine.asr.${engine}`, { file: r.model_file })}
      </p>
      {engine === 'basic' && !ui.value.language && (
        <p class="muted" data-ui-id="captions.noDetect">{t('cap.basicNoDetect')}</p>
      )}
    </>
  );
}
// The speech rate and tone of voicing: not saved with the project.
export const voicing = signal({ speed: 1, tone: 'auto', voice: '' });

async function runTranscribe(store) {
  const m = store.actions.model();
  if (!m) return;
  const video = store.state.media.value.video || m.doc.sourcePath;
  const end = inShell() ? listen('asr-progress', (p) => transcribe.progress(typeof p === 'number' ? p : p && p.percent)) : () => {};
  try {
    await transcribe.start(async (stale) => {
      const cues = await cmd.asrTranscribe({ videoPath: video, language: ui.value.language || undefined });
      if (stale() || store.actions.model() !== m) return null;
      const ops = cuesToOps(cues, m.doc.duration);
      if (!ops.length) throw new Error(t('cap.none'));
      // The speech captions of an earlier run are replaced, never doubled.
      m.apply(speechCaptionOps(m.doc, true, cues), { label: 'Captions from speech' });
      const zh = ops.filter((o) => o.zh).length;
      ui.value = { ...ui.value, layer: zh > ops.length / 2 ? 1 : 2 };
      const rough = recogniser.value && recogniser.value.engine === 'basic';
      toast(t(rough ? 'cap.foundRough' : 'cap.found', { n: ops.length }));
      return ops.length;
    });
  } catch {
    /* shown by the job */
  } finally {
    end();
  }
}

async function importFile(store) {
  const path = await pickFile({ title: t('cap.import'), filters: [{ name: t('cap.files'), extensions: ['srt', 'vtt'] }] });
  if (!path) return;
  try {
    const text = await cmd.readSubtitleFile(path);
    const cues = parseSubtitles(typeof text === 'string' ? text : text && text.text);
    const ops = cuesToOps(cues, store.actions.model().doc.duration);
    store.actions.apply(ops, { label: 'Import captions' });
    toast(t('cap.imported', { n: ops.length }));
  } catch (e) {
    toastError(e);
  }
}

async function exportFile(store) {
  const m = store.actions.model();
  const src = m.doc.sourcePath;
  const path = await pickFile({ title: t('cap.export'), save: true, defaultPath: `${dirName(src)}/${stem(src)}.srt`, filters: [{ name: t('cap.files'), extensions: ['srt', 'vtt', 'txt'] }] });
  if (!path) return;
  try {
    // The file is in the finished film's time, so that it plays beside the export.
    const map = m.map();
    const cues = layerCues(m.doc, ui.value.layer).map((c) => ({ start: map.toOutput(c.start), end: map.toOutput(c.end), text: c.text }));
    await cmd.saveSubtitleFile(path, formatSubtitles(cues, subtitleKind(path) || 'srt'));
    toast(t('cap.saved', { name: baseName(path) }));
  } catch (e) {
    toastError(e);
  }
}

async function checkTerms(text) {
  try {
    const hit = await cmd.contentFilterCheck(text);
    ui.value = { ...ui.value, warn: hit ? t('cap.banned', { term: typeof hit === 'string' ? hit : hit.phrase || JSON.stringify(hit) }) : '' };
  } catch {
    /* the check is advice only */
  }
}

async function placeBand(store) {
  const m = store.actions.model();
  const media = store.state.media.value;
  try {
    const samples = bandSamples(media.cursorLog, { srcW: media.srcW, srcH: media.srcH });
    const r = await cmd.captionBand({ videoPath: media.video || m.doc.sourcePath, samples, yMin: 0.6, yMax: 0.92, band: 0.08 });
    const y = Number(r && typeof r === 'object' ? r.y ?? r.best ?? r.bestY : r);
    if (!Number.isFinite(y)) throw new Error('the band placement gave no height');
    store.actions.apply([{ op: 'style_layer', layer: ui.value.layer, y }], { label: 'Caption band' });
    toast(t('cap.bandDone', { pct: Math.round(y * 100) }));
  } catch (e) {
    toastError(e);
  }
}

const styles = signal(null);
async function loadStyles() {
  styles.value = [];
  try {
    const list = await cmd.getCustomStyles();
    styles.value = Array.isArray(list) ? list : Array.isArray(list && list.styles) ? list.styles : [];
  } catch {
    styles.value = [];
  }
}

// Voices the cues of a layer, one take per cue beside the recording.
async function voiceCues(m, { cueIds, layer, voice, speed, tone, track = 1, clearTrack = false, cloud = false }) {
  const cues = layerCues(m.doc, layer).filter((c) => !cueIds || cueIds.includes(c.id));
  const video = m.doc.sourcePath;
  let done = 0;
  const takes = [];
  if (clearTrack) {
    const old = m.doc.voiceover.clips.filter((c) => c.track === track).map((c) => ({ op: 'del_voice_clip', id: c.id }));
    if (old.length) m.apply(old, { label: 'Clear voice track' });
  }
  try {
    for (const c of cues) {
      const args = { text: c.text, videoPath: video, speed };
      if (voice) args.voice = voice;
      if (tone && tone !== 'auto') args.emotion = tone;
      if (cloud) args.cloud = true;
      const r = await cmd.ttsGenerate(args);
      takes.push({ op: 'add_voice_clip', path: r.path, t: c.start, dur: Number(r.duration) || c.end - c.start, cueId: c.id, track, source: 'dub' });
      done += 1;
      dub.progress((done / cues.length) * 100);
    }
  } finally {
    // The takes voiced before a failure are kept.
    if (takes.length) m.apply(takes, { label: 'Voice captions' });
  }
  return { voiced: takes.length, cues: cues.length };
}

function CaptionsPanel({ store }) {
  const m = useModel(store);
  if (!m) return null;
  const u = ui.value;
  const job = transcribe.signal.value;
  const cues = layerCues(m.doc, u.layer);
  const at = store.state.playhead.value;
  const under = cues.find((c) => at > c.start && at < c.end);
  const apply = (ops, opts) => store.actions.apply(ops, opts);
  const first = cues[0] || {};
  const setStyle = (patch, key) => apply([{ op: 'style_layer', layer: u.layer, ...patch }], key ? { coalesce: `cap-style-${key}` } : {});
  const d = dub.signal.value;
  return (
    <div class="pn" data-ui-id="captions.panel">
      <div class="row">
        <Select value={u.language} options={LANGS.map((l) => ({ value: l, label: l ? l : t('cap.lang.auto') }))} onChange={(v) => (ui.value = { ...u, language: v })} aria-label={t('cap.language')} data-ui-id="captions.language" />
        <Button kind="primary" icon={Captions} busy={job.state === 'running'} onClick={() => runTranscribe(store)} data-ui-id="captions.transcribe">{t('cap.transcribe')}</Button>
      </div>
      <RecogniserLine />
      {job.state === 'running' ? <Progress value={job.pct} label={t('cap.transcribing')} onCancel={() => { transcribe.cancel(); cmd.asrCancelTranscribe().catch(() => {}); }} /> : null}
      {job.state === 'failed' ? <ErrorNote error={job.error} /> : null}
      {job.state === 'cancelled' ? <p class="muted">{t('cap.cancelled')}</p> : null}
      <div class="row">
        <Select value={String(u.layer)} options={[{ value: '1', label: t('cap.layer.A') }, { value: '2', label: t('cap.layer.B') }]} onChange={(v) => (ui.value = { ...u, layer: Number(v), selected: null })} aria-label={t('cap.layer')} data-ui-id="captions.layer" />
        <Button icon={Plus} onClick={() => apply([{ op: 'add_text', t: at, dur: 2, [u.layer === 1 ? 'zh' : 'en']: t('cap.newText') }])} data-ui-id="captions.add">{t('cap.add')}</Button>
      </div>
      {cues.length ? (
        <ul class="pn-list" data-ui-id="captions.list">
          {cues.map((c, i) => (
            <li key={c.id} class={`pn-item pn-cue${u.selected === c.id || under === c ? ' sel' : ''}`} data-ui-id={`captions.cue.${c.id}`}>
              <span class="pn-times">
                <input type="number" step="0.1" value={sec(c.start)} aria-label="start" onChange={(e) => apply([{ op: 'set_sub_time', id: c.id, start: num(e, c.start) }])} onFocus={() => store.actions.seek(c.start)} />
                <input type="number" step="0.1" value={sec(c.end)} aria-label="end" onChange={(e) => apply([{ op: 'set_sub_time', id: c.id, end: num(e, c.end) }])} />
              </span>
              <input type="text" value={c.text} onFocus={() => (ui.value = { ...ui.value, selected: c.id })} onChange={(e) => { apply([{ op: 'edit_sub', id: c.id, [c.layer === 1 ? 'zh' : 'en']: e.currentTarget.value }]); checkTerms(e.currentTarget.value); }} data-ui-id={`captions.text.${c.id}`} />
              <span class="acts">
                <button type="button" class="btn btn-icon" title={t('cap.merge')} aria-label={t('cap.merge')} disabled={i + 1 >= cues.length} onClick={() => apply([{ op: 'merge_subs', ids: [c.id, cues[i + 1].id] }])}><Merge size={14} aria-hidden="true" /></button>
                <button type="button" class="btn btn-icon" title={t('cap.delete')} aria-label={t('cap.delete')} onClick={() => apply([{ op: 'del_text', id: c.id }])}><Trash2 size={14} aria-hidden="true" /></button>
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="muted">{t('cap.empty')}</p>
      )}
      {u.warn ? <p class="err">{u.warn}</p> : null}
      <div class="row">
        <Button icon={Scissors} disabled={!under} onClick={() => apply([{ op: 'split_sub', id: under.id, t: at }])} data-ui-id="captions.split">{t('cap.split')}</Button>
        <Button icon={FileUp} onClick={() => importFile(store)} data-ui-id="captions.import">{t('cap.import')}</Button>
        <Button icon={FileDown} disabled={!cues.length} onClick={() => exportFile(store)} data-ui-id="captions.export">{t('cap.export')}</Button>
      </div>
      {cues.length ? (
        <>
          <div class="pn-sub">{t('cap.style')}</div>
          <Field label={t('cap.size')}>
            <Slider min={16} max={120} step={1} value={first.size || 40} onChange={(v) => setStyle({ size: v }, 'size')} onPointerUp={store.actions.seal} data-ui-id="captions.size" />
          </Field>
          <Field label={t('cap.height')}>
            <Slider min={0.05} max={0.95} step={0.01} value={first.y ?? 0.88} format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => setStyle({ y: v }, 'y')} onPointerUp={store.actions.seal} data-ui-id="captions.y" />
          </Field>
          <Field label={t('cap.color')}>
            <input type="color" value={first.color || '#ffffff'} onChange={(e) => setStyle({ color: e.currentTarget.value })} data-ui-id="captions.color" />
          </Field>
          <Field label={t('cap.backing')}>
            <Toggle checked={!!first.bg} onChange={(v) => setStyle({ bg: v })} data-ui-id="captions.bg" />
          </Field>
          <Field label={t('cap.anim')}>
            <Select value={first.anim || 'none'} options={ANIMS.map((a) => ({ value: a, label: t(`cap.anim.${a}`) }))} onChange={(v) => setStyle({ anim: v })} data-ui-id="captions.anim" />
          </Field>
          <div class="row">
            <Button icon={Wand2} onClick={() => placeBand(store)} data-ui-id="captions.band">{t('cap.band')}</Button>
            <Button onClick={loadStyles} data-ui-id="captions.styles">{t('cap.styles')}</Button>
          </div>
          {styles.value && styles.value.length ? (
            <div class="row">
              {styles.value.slice(0, 12).map((st, i) => (
                <Button key={st.id || i} onClick={() => setStyle({ ...(st.color ? { color: st.color } : {}), ...(st.size ? { size: Number(st.size) } : {}), bg: !!st.bg })}>{st.name || st.id || `#${i + 1}`}</Button>
              ))}
            </div>
          ) : null}
          <div class="pn-sub">{t('cap.voice')}</div>
          <Field label={t('cap.speed')}>
            <Slider min={0.7} max={2} step={0.05} value={voicing.value.speed} format={(v) => `${Number(v).toFixed(2)}×`} onChange={(v) => (voicing.value = { ...voicing.value, speed: v })} data-ui-id="captions.speed" />
          </Field>
          <Field label={t('cap.tone')}>
            <Select value={voicing.value.tone} options={TONES} onChange={(v) => (voicing.value = { ...voicing.value, tone: v })} data-ui-id="captions.tone" />
          </Field>
          <Button icon={Mic} busy={d.state === 'running'} onClick={() => dub.start(() => voiceCues(m, { layer: u.layer, ...voicing.value })).then((r) => toast(t('cap.dubbed', { n: r.voiced })), () => {})} data-ui-id="captions.dub">{t('cap.dub')}</Button>
          {d.state === 'running' ? <Progress value={d.pct} label={t('cap.voice')} /> : null}
          {d.state === 'failed' ? <ErrorNote error={d.error} /> : null}
        </>
      ) : null}
    </div>
  );
}

function CaptionsTrack({ view, store }) {
  const m = useModel(store);
  if (!m) return null;
  const bars = m.doc.subtitles.filter((c) => !c.insertId).map((c) => ({ id: c.id, start: c.start, end: c.end, label: c.text, color: c.layer === 1 ? '#e5484d' : '#6e8fff' }));
  return <Marks view={view} bars={bars} selected={ui.value.selected} uiPrefix="timeline.caption" onPick={(b) => { ui.value = { ...ui.value, selected: b.id, layer: m.doc.subtitles.find((c) => c.id === b.id)?.layer || ui.value.layer }; store.actions.seek(b.start); store.actions.select({ kind: 'caption', id: b.id }); }} />;
}

// Starts voicing what a checked request asks for; its voicing becomes the one in use.
function startDub(m, { voicing: next, layer, track, cueIds }, { clearTrack = false, cloud = false } = {}) {
  voicing.value = next;
  const run = dub.start(() => voiceCues(m, { layer, cueIds, voice: next.voice, speed: next.speed, tone: next.tone, track, clearTrack, cloud }));
  run.catch(() => {});
  return run;
}

function dubTool({ getModel }) {
  let last = null;
  return async (args) => {
    const m = getModel();
    if (!m) throw new Error('No recording is open in the Velkaro editor.');
    const status = () => ({
      state: dub.value.state,
      running: dub.running(),
      percent: Math.round(dub.value.pct),
      result: dub.value.result,
      error: dub.value.error || null,
      currentSpeed: voicing.value.speed,
      currentTone: voicing.value.tone,
      currentVoice: voicing.value.voice || null,
    });
    if (args.action === 'status') return status();
    if (args.action != null && args.action !== 'start') throw new Error(`dub_subtitles: unknown action "${args.action}" (start, status)`);
    m.expect(args.expectProject);
    const req = dubRequest(m.doc, args, { name: tool.dub_subtitles, current: voicing.value, layer: ui.value.layer, running: dub.running() });
    last = startDub(m, req, { clearTrack: args.clearTrack === true, cloud: args.cloud === true });
    return { started: true, ...status() };
  };
}

registerPlugin({
  id: 'captions',
  order: 10,
  install(r) {
    installCaptionOps(r);
    installDubCues(r, { running: dub.running, current: () => voicing.value, layer: () => ui.value.layer, start: (m, req) => startDub(m, req) });
  },
  tools(table, ctx) {
    table.define(tool.dub_subtitles, dubTool(ctx));
  },
  Track: CaptionsTrack,
  trackLabel: 'cap.track',
  Panel: CaptionsPanel,
  panelLabel: 'cap.panel',
  strings,
});
