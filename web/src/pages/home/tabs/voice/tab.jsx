// Home · Voice and speech: the local speech engines and their downloads (progress,
// cancel, resume), my voices (clone, describe, rename, delete), cloud voices with the
// user's keys, and the speech-recognition model.
import { useEffect, useState } from 'preact/hooks';
import { AudioLines, Download, Pencil, Trash2, Upload, Plus, List, FolderOpen, FileInput } from 'lucide-preact';
import { invoke, errorText } from '../../../../kit/bridge.js';
import { useEvent } from '../../../../kit/events.js';
import { registerStrings, t, formatBytes } from '../../../../kit/i18n.js';
import { settings, saveSettings } from '../../../../kit/settings.js';
import { Button, IconButton, Field, Select, Section, EmptyState, ErrorNote, Progress, confirm, promptText, toast, toastError } from '../../../../kit/ui.jsx';
import * as voice from '../../../../kit/commands/voice.js';
import { customModelsChanged } from '../../../../kit/commands/settings.js';
import strings from './strings.js';

registerStrings('voice', strings);

const DOWNLOADS = 'https://dl.velkaro.com/tts/';
const ENGINES = [
  { id: 'kokoro', key: 'kokoro_ready', bundle: 'kokoro-tts-v1.zip' },
  { id: 'qwen', key: 'qwen_ready', bundle: 'qwen3-tts-zh-v1.zip' },
  { id: 'base', key: 'base_ready', bundle: 'qwen3-tts-base-v1.zip' },
  { id: 'hq', key: 'hq_ready', bundle: 'qwen3-tts-hq-v1.zip' },
];
const ASR_FILES = { small: 'ggml-small.bin', 'large-v3-turbo': 'ggml-large-v3-turbo.bin' };
const ASR_URL = (file) => `https://huggingface.co/ggerganov/whisper.cpp/resolve/main/${file}`;
const save = (patch) => saveSettings(patch).then(() => toast(t('kit.saved'), { kind: 'ok', timeout: 1500 }), (e) => toastError(e));

// A download that may meet a file no digest is known for: then the file is fetched
// unverified, the person is shown what arrived, and only when they trust it is its digest
// pinned (in the setting `pins`, under `pinName(got)`) and the download run again.
// False when the person did not trust it.
async function fetchTrusting({ fetch, fetchUnverified, title, pins, pinName }) {
  try {
    await fetch();
  } catch (e) {
    if (!errorText(e).startsWith('no known digest for ')) throw e;
    const got = await fetchUnverified();
    const ok = await confirm({
      title: title(got),
      message: t('voice.trust.text', { host: got.host, size: formatBytes(got.bytes), sha: got.sha256 }),
      confirmLabel: t('voice.trust.ok'),
    });
    if (!ok) return false;
    const known = settings.value[pins] && typeof settings.value[pins] === 'object' ? settings.value[pins] : {};
    await saveSettings({ [pins]: { ...known, [pinName(got)]: got.sha256 } });
    await fetch();
  }
  return true;
}

// A download of a panel: `running` holds `start` (then the progress events) while it
// runs, an error other than a cancel is shown, and the panel reads its status again.
async function runDownload({ setError, setRunning, load }, start, work) {
  setError(null);
  setRunning(start);
  try {
    await work();
  } catch (e) {
    if (errorText(e) !== 'cancelled') setError(errorText(e));
  } finally {
    setRunning(null);
    load();
  }
}

function Engines() {
  const [status, setStatus] = useState(null);
  const [running, setRunning] = useState(null); // {id, received, total, phase}
  const [error, setError] = useState(null);
  const load = () => voice.ttsStatus().then(setStatus, (e) => setError(errorText(e)));
  useEffect(() => {
    load();
  }, []);
  useEvent('tts-download-progress', (p) => setRunning((r) => (r ? { ...r, ...p } : r)));
  const download = (engine) => {
    const url = DOWNLOADS + engine.bundle;
    return runDownload({ setError, setRunning, load }, { id: engine.id, received: 0, total: 0, phase: 'download' }, async () => {
      const fetched = await fetchTrusting({
        fetch: () => voice.ttsDownload(url),
        fetchUnverified: () => voice.ttsDownloadUnverified(url),
        title: () => t('voice.trust.title', { name: t(`voice.engine.${engine.id}`) }),
        pins: 'ttsBundleSha256',
        pinName: (got) => got.bundle,
      });
      if (fetched) toast(t('voice.downloaded', { name: t(`voice.engine.${engine.id}`) }), { kind: 'ok' });
    });
  };
  const pickKokoro = async () => {
    setError(null);
    try {
      const path = await invoke('plugin:dialog|open', { options: { title: t('voice.kokoroFolder'), directory: true } });
      if (!path) return;
      setStatus(await voice.ttsUseKokoroFolder(String(path)));
      toast(t('voice.downloaded', { name: t('voice.engine.kokoro') }), { kind: 'ok' });
    } catch (e) {
      setError(errorText(e));
    }
  };
  const engine = status ? status.voice_engine || 'none' : null;
  return (
    <Section title={t('voice.engines')}>
      {engine ? (
        <p id="voice-engine" data-engine={engine} class={engine === 'none' ? 'status error' : engine === 'system' ? 'hint' : 'status ok'}>
          {t(`kit.engine.voice.${engine}`)}
        </p>
      ) : null}
      {engine && engine !== 'kokoro' ? (
        <div class="row">
          <Button icon={FolderOpen} onClick={pickKokoro} data-ui-id="voice.kokoroFolder">{t('voice.kokoroFolder')}</Button>
          <span class="hint small">{t('voice.kokoroFolderHint')}</span>
        </div>
      ) : null}
      <ul class="rows">
        {ENGINES.map((engine) => {
          const ready = status && status[engine.key];
          const here = running && running.id === engine.id;
          return (
            <li key={engine.id} data-engine={engine.id}>
              <span style={{ flex: 1 }}>
                {t(`voice.engine.${engine.id}`)}
                {!ready || (engine.id === 'kokoro' && status.voice_engine === 'system') ? <small class="hint"> · {t(`voice.needs.${engine.id}`)}</small> : null}
              </span>
              <span class={ready ? 'badge badge-ok' : 'badge'}>{ready ? (engine.id === 'kokoro' && status.voice_engine === 'system' ? t('voice.readySystem') : t('voice.ready')) : t('voice.notReady')}</span>
              {(!ready || (engine.id === 'kokoro' && status.voice_engine === 'system')) && !here ? (
                <Button icon={Download} disabled={!!running} onClick={() => download(engine)}>
                  {status && status.part_bytes > 0 ? t('voice.resume') : t('voice.download')}
                </Button>
              ) : null}
            </li>
          );
        })}
      </ul>
      {status && status.part_bytes > 0 && !running ? <p class="hint small">{t('voice.partial', { size: formatBytes(status.part_bytes) })}</p> : null}
      {running ? (
        <Progress
          label={t(running.phase === 'unpack' ? 'voice.unpacking' : 'voice.downloading', { name: t(`voice.engine.${running.id}`) })}
          value={running.received || 0}
          max={running.total || 0}
          onCancel={() => voice.ttsCancelDownload().catch(() => {})}
        />
      ) : null}
      <ErrorNote error={error} />
    </Section>
  );
}

function MyVoices() {
  const [voices, setVoices] = useState(null);
  const [presets, setPresets] = useState([]);
  const [error, setError] = useState(null);
  const [design, setDesign] = useState({ name: '', instruct: '' });
  const load = () => voice.ttsListVoices().then((l) => setVoices(Array.isArray(l) ? l : []), (e) => { setVoices([]); setError(errorText(e)); });
  useEffect(() => {
    load();
    voice.ttsHqPresets().then((p) => setPresets(Array.isArray(p) ? p : []), () => {});
  }, []);
  const run = async (fn, ok) => {
    setError(null);
    try {
      const r = await fn();
      if (ok) toast(ok(r), { kind: 'ok' });
    } catch (e) {
      setError(errorText(e));
    }
    load();
  };
  const clone = async () => {
    let path;
    try {
      path = await invoke('plugin:dialog|open', { options: { title: t('voice.clone'), filters: [{ name: 'Audio', extensions: ['wav', 'mp3', 'm4a', 'flac', 'ogg', 'mp4'] }] } });
    } catch (e) {
      return setError(errorText(e));
    }
    if (!path) return;
    const name = await promptText({ title: t('voice.clone'), label: t('voice.cloneName') });
    if (name === null) return;
    run(() => voice.ttsCloneVoice(String(path), undefined, name || undefined), (r) => t('voice.cloned', { name: (r && r.name) || name || '' }));
  };
  const rename = async (v) => {
    const name = await promptText({ title: t('voice.rename'), label: t('voice.cloneName'), value: v.name || '' });
    if (name !== null) run(() => voice.ttsRenameVoice(v.id, name));
  };
  const remove = async (v) => {
    if (!(await confirm({ title: t('voice.confirmDelete', { name: v.name || v.id }), message: t('voice.confirmDeleteText'), confirmLabel: t('voice.delete'), danger: true }))) return;
    run(() => voice.ttsDeleteVoice(v.id));
  };
  return (
    <Section title={t('voice.mine')} actions={<Button icon={Upload} onClick={clone}>{t('voice.clone')}</Button>}>
      {voices && !voices.length ? <EmptyState icon={AudioLines} title={t('voice.mine.empty')}>{t('voice.mine.emptyHint')}</EmptyState> : null}
      <ul class="rows">
        {(voices || []).map((v) => (
          <li key={v.id}>
            <span style={{ flex: 1 }}>{v.name || v.id}</span>
            <IconButton icon={Pencil} label={t('voice.rename')} onClick={() => rename(v)} />
            <IconButton icon={Trash2} label={t('voice.delete')} onClick={() => remove(v)} />
          </li>
        ))}
      </ul>
      <h3 class="subhead">{t('voice.design')}</h3>
      {presets.length ? (
        <Field label={t('voice.presets')}>
          <Select value="" options={[{ value: '', label: '—' }, ...presets.map((p, i) => ({ value: String(i), label: p.name || p.id || String(i) }))]} onChange={(i) => i !== '' && setDesign({ name: presets[i].name || '', instruct: presets[i].instruct || '' })} />
        </Field>
      ) : null}
      <Field label={t('voice.cloneName')}>
        <input type="text" value={design.name} onInput={(e) => setDesign({ ...design, name: e.currentTarget.value })} />
      </Field>
      <Field label={t('voice.designText')}>
        <input type="text" value={design.instruct} onInput={(e) => setDesign({ ...design, instruct: e.currentTarget.value })} />
        <Button icon={Plus} disabled={!design.name || !design.instruct} onClick={() => run(() => voice.ttsAddHqVoice(design.name, design.instruct), () => t('voice.cloned', { name: design.name }))}>
          {t('voice.designAdd')}
        </Button>
      </Field>
      <ErrorNote error={error} />
    </Section>
  );
}

function CloudVoices() {
  const cloud = settings.value.cloudTts && typeof settings.value.cloudTts === 'object' ? settings.value.cloudTts : {};
  const provider = cloud.provider || 'elevenlabs';
  const [voices, setVoices] = useState([]);
  const [error, setError] = useState(null);
  const set = (patch) => save({ cloudTts: { ...cloud, provider, ...patch } });
  const list = async () => {
    setError(null);
    try {
      const r = provider === 'gemini' ? await voice.geminiListVoices(cloud.apiKey || '') : await voice.elevenlabsListVoices(cloud.apiKey || '');
      setVoices(Array.isArray(r) ? r : []);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const listable = provider === 'elevenlabs' || provider === 'gemini';
  return (
    <Section title={t('voice.cloud')}>
      <p class="hint small">{t('voice.cloudHint')}</p>
      <Field label={t('voice.cloud.provider')}>
        <Select id="cloud-provider" value={provider} options={['elevenlabs', 'gemini', 'minimax', 'dashscope', 'doubao'].map((p) => ({ value: p, label: { elevenlabs: 'ElevenLabs', gemini: 'Gemini', minimax: 'MiniMax', dashscope: 'DashScope', doubao: 'Doubao' }[p] }))} onChange={(p) => set({ provider: p })} />
      </Field>
      <Field label={t('voice.cloud.key')}>
        <input type="password" autocomplete="off" value={cloud.apiKey || ''} onChange={(e) => set({ apiKey: e.currentTarget.value.trim() })} />
      </Field>
      <Field label={t('voice.cloud.voice')}>
        {voices.length ? (
          <Select value={cloud.voice || ''} options={[{ value: '', label: '—' }, ...voices.map((v) => ({ value: String(v.voice_id || v.id || v.name), label: String(v.name || v.voice_id || v.id) }))]} onChange={(v) => set({ voice: v })} />
        ) : (
          <input type="text" value={cloud.voice || ''} onChange={(e) => set({ voice: e.currentTarget.value.trim() })} />
        )}
        {listable ? <Button icon={List} disabled={!cloud.apiKey} onClick={list}>{t('voice.cloud.list')}</Button> : null}
      </Field>
      <Field label={t('voice.cloud.model')}>
        <input type="text" value={cloud.model || ''} onChange={(e) => set({ model: e.currentTarget.value.trim() })} />
      </Field>
      <ErrorNote error={error} />
    </Section>
  );
}

function Recognition() {
  const model = settings.value.asrModel === 'large-v3-turbo' || settings.value.asrModel === 'turbo' ? 'large-v3-turbo' : 'small';
  const [status, setStatus] = useState(null);
  const [running, setRunning] = useState(null);
  const [error, setError] = useState(null);
  const load = () => voice.asrStatus(model).then(setStatus, (e) => setError(errorText(e)));
  useEffect(() => {
    load();
  }, [model]);
  useEvent('asr-download-progress', (p) => setRunning((r) => (r ? { ...r, ...p } : r)));
  const download = () => {
    const url = ASR_URL(ASR_FILES[model]);
    return runDownload({ setError, setRunning, load }, { received: 0, total: 0 }, async () => {
      const fetched = await fetchTrusting({
        fetch: () => voice.asrDownloadModel(url, model),
        fetchUnverified: () => voice.asrDownloadModelUnverified(url, model),
        title: (got) => t('voice.trust.title', { name: got.file }),
        pins: 'asrModelSha256',
        pinName: (got) => got.file,
      });
      if (fetched) customModelsChanged().catch(() => {});
    });
  };
  const pick = async () => {
    setError(null);
    try {
      const path = await invoke('plugin:dialog|open', { options: { title: t('voice.asr.pick'), filters: [{ name: 'ggml', extensions: ['bin'] }] } });
      if (!path) return;
      await voice.asrUseModelFile(String(path), model);
      toast(t('voice.asr.kept', { file: ASR_FILES[model] }), { kind: 'ok' });
    } catch (e) {
      setError(errorText(e));
    }
    load();
  };
  const lang = typeof settings.value.recognitionLang === 'string' ? settings.value.recognitionLang : 'auto';
  const engine = status ? status.engine || 'none' : null;
  return (
    <Section title={t('voice.asr')}>
      {engine ? (
        <p id="asr-engine" data-engine={engine} class={engine === 'none' ? 'status error' : engine === 'basic' ? 'hint' : 'status ok'}>
          {t(`kit.engine.asr.${engine}`, { file: status.model_file })}
        </p>
      ) : null}
      <Field label={t('voice.asr.model')}>
        <Select id="asr-model" value={model} options={[{ value: 'small', label: t('voice.asr.small') }, { value: 'large-v3-turbo', label: t('voice.asr.turbo') }]} onChange={(v) => save({ asrModel: v })} />
        {status && status.model_ready ? <span class="badge badge-ok">{t('voice.asr.ready', { size: formatBytes(status.model_bytes) })}</span> : null}
      </Field>
      {status && !status.model_ready && !running ? (
        <div class="row">
          <Button icon={FileInput} onClick={pick} data-ui-id="voice.asr.pick">{t('voice.asr.pick')}</Button>
          <Button icon={Download} onClick={download}>{status.part_bytes > 0 ? t('voice.resume') : t('voice.asr.download')}</Button>
        </div>
      ) : null}
      {status && !status.whisper_ready ? <p class="hint small">{t('voice.asr.noWhisper')}</p> : null}
      <Field label={t('voice.asr.lang')}>
        <Select id="recognition-lang" value={lang} options={[{ value: 'auto', label: t('voice.asr.auto') }, { value: 'zh', label: '中文' }, { value: 'zh-TW', label: '中文（繁體）' }, { value: 'en', label: 'English' }, { value: 'ja', label: '日本語' }]} onChange={(v) => save({ recognitionLang: v })} />
      </Field>
      {running ? <Progress label={t('voice.downloading', { name: ASR_FILES[model] })} value={running.received || 0} max={running.total || 0} onCancel={() => voice.asrCancelDownload().catch(() => {})} /> : null}
      <ErrorNote error={error} />
    </Section>
  );
}

function Panel() {
  return (
    <>
      <Engines />
      <MyVoices />
      <CloudVoices />
      <Recognition />
    </>
  );
}

export default { id: 'voice', order: 60, label: 'tab.voice', icon: AudioLines, keys: ['voice', 'tts', 'speech'], Panel };
