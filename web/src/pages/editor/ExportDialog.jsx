// The export dialog: presets, the file name and folder, "Advanced" for every other
// option the editor offers, then the progress with its stage and time left, and the
// finished file with Open, Reveal and Copy path. A cancelled export shows as cancelled.
import { useState, useRef, useEffect } from 'preact/hooks';
import { FolderOpen, ExternalLink, Copy, Film } from 'lucide-preact';
import { invoke, errorText } from '../../kit/bridge.js';
import { t } from '../../kit/i18n.js';
import { Dialog, Button, Field, Select, Slider, Toggle, Progress, ErrorNote, confirm, toast, toastError } from '../../kit/ui.jsx';
import * as cmd from '../../kit/commands/editor.js';
import { baseName, dirName, stem } from '../../lib/edit-model/document.js';
import { exportWarningText, exportStageText } from '../../lib/edit-model/export-warnings.js';
import { freeExportName } from '../../lib/edit-model/export-name.js';
import { exportBlockers, acknowledgeBlockers } from '../../lib/film-check/issues.js';
import { editor } from './store.js';
import { startExport, buildRequest, cancelExport, exportFileName } from './jobs.js';
import { pickFile } from './open.js';

const { state: s, actions: a } = editor;

export const PRESETS = {
  '1080p': { aspect: '16:9', resolution: 1080, fps: 30 },
  '4k': { aspect: '16:9', resolution: 2160, fps: 30 },
  vertical: { aspect: '9:16', resolution: 1920, fps: 30 },
  '720p': { aspect: '16:9', resolution: 720, fps: 30 },
};

// How long the file-name fields must be still before Export reads them.
const TYPING_REST_MS = 400;

export const presetOf = (o) => Object.keys(PRESETS).find((k) => Object.entries(PRESETS[k]).every(([key, v]) => o[key] === v)) || 'custom';

// `o` the options this export takes: the project's, under the chosen preset's and the
// choices made here. Every choice here is this export's own: the project, its camera,
// cursor and timeline stay as they are (a camera left out of one film leaves the zoom
// blocks on the timeline), and the choice holds for the film whatever the preset.
function Options({ o, over, doc, change }) {
  const gpuKnown = s.gpu.value;
  const clicksOn = over.clickEffects ?? !(doc.effects && doc.effects.click && doc.effects.click.enabled === false);
  return (
    <details class="ex-advanced" data-ui-id="export.advanced">
      <summary>{t('export.advanced')}</summary>
      <Field label={t('editor.aspect')}>
        <Select
          value={o.aspect}
          options={['16:9', '9:16', '4:3', '3:4', '1:1', { value: 'original', label: t('editor.aspect.original') }]}
          onChange={(v) => change({ aspect: v })}
          data-ui-id="export.aspect"
        />
      </Field>
      <Field label={t('export.resolution')}>
        <Select
          value={String(o.resolution)}
          options={[
            { value: '720', label: '720p' },
            { value: '1080', label: '1080p' },
            { value: '1440', label: '1440p' },
            { value: '1920', label: '1920p' },
            { value: '2160', label: '4K' },
            { value: '0', label: t('export.resolution.source') },
          ]}
          onChange={(v) => change({ resolution: Number(v) })}
          data-ui-id="export.resolution"
        />
      </Field>
      <Field label={t('export.fps')}>
        <Select value={String(o.fps)} options={['24', '30', '60']} onChange={(v) => change({ fps: Number(v) })} data-ui-id="export.fps" />
      </Field>
      <Field label={t('export.camera')}>
        <Select
          value={over.camera ?? doc.camera.mode}
          options={[
            { value: 'auto', label: t('inspector.camera.auto') },
            { value: 'manual', label: t('inspector.camera.manual') },
            { value: 'off', label: t('inspector.camera.off') },
          ]}
          onChange={(mode) => change({ camera: mode })}
          data-ui-id="export.cameraMode"
        />
      </Field>
      <Field label={t('export.strength')}>
        <Slider min={0} max={1.5} step={0.05} value={over.strength ?? doc.camera.strength} format={(v) => Number(v).toFixed(2)} onChange={(v) => change({ strength: v })} data-ui-id="export.strength" />
      </Field>
      <Field label={t('export.cursorSize')}>
        <Slider min={50} max={300} step={10} value={over.cursorScale ?? doc.cursor.scale} format={(v) => `${v}%`} onChange={(v) => change({ cursorScale: v })} data-ui-id="export.cursorSize" />
      </Field>
      <Field label={t('export.smooth')}>
        <Toggle checked={over.smoothCursor ?? doc.cursor.smooth} onChange={(v) => change({ smoothCursor: v })} data-ui-id="export.smooth" />
      </Field>
      <Field label={t('export.clicks')}>
        <Toggle checked={clicksOn} onChange={(v) => change({ clickEffects: v })} data-ui-id="export.clicks" />
      </Field>
      <Field label={t('export.motionBlur')}>
        <Toggle checked={o.motionBlur} onChange={(v) => change({ motionBlur: v })} data-ui-id="export.motionBlur" />
      </Field>
      {o.motionBlur ? (
        <Field label={t('export.shutter')}>
          <Slider min={45} max={180} step={5} value={o.shutterAngle} format={(v) => `${v}°`} onChange={(v) => change({ shutterAngle: v })} data-ui-id="export.shutter" />
        </Field>
      ) : null}
      <Field label={t('export.background')}>
        <Select
          value={o.background}
          options={[
            { value: 'none', label: t('export.background.none') },
            { value: 'color', label: t('export.background.color') },
            { value: 'gradient', label: t('export.background.gradient') },
          ]}
          onChange={(v) => change({ background: v })}
          data-ui-id="export.background"
        />
        {o.background !== 'none' ? <input type="color" value={o.backgroundColor} onChange={(e) => change({ backgroundColor: e.currentTarget.value })} aria-label={t('export.background')} /> : null}
        {o.background === 'gradient' ? <input type="color" value={o.backgroundColor2} onChange={(e) => change({ backgroundColor2: e.currentTarget.value })} aria-label={t('export.background')} /> : null}
      </Field>
      {o.background !== 'none' ? (
        <Field label={t('export.padding')}>
          <Slider min={50} max={100} step={1} value={o.padding} format={(v) => `${v}%`} onChange={(v) => change({ padding: v })} data-ui-id="export.padding" />
        </Field>
      ) : null}
      <Field label={t('export.chapterBar')}>
        <Toggle checked={o.chapterBar} onChange={(v) => change({ chapterBar: v })} data-ui-id="export.chapterBar" />
      </Field>
      <Field label={t('export.gpu')} hint={gpuKnown === false ? t('export.gpuNone') : undefined}>
        <Toggle checked={!!o.gpu && !!gpuKnown} disabled={!gpuKnown} onChange={(v) => change({ gpu: v })} data-ui-id="export.gpu" />
      </Field>
    </details>
  );
}

// The clipboard's own call, else the copy command on a selected text (the web view refuses
// the first outside a secure origin).
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch (e) {
    const field = document.createElement('textarea');
    field.value = text;
    field.style.cssText = 'position:fixed;left:-9999px;top:0';
    document.body.append(field);
    field.select();
    const done = document.execCommand('copy');
    field.remove();
    if (!done) throw e;
  }
}

function Result({ job }) {
  const copy = async () => {
    try {
      await copyText(job.path);
      toast(t('export.copied'), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };
  return (
    <div class="ex-result" data-ui-id="export.result">
      {/* The whole name on its own line (it wraps), the buttons below it: a long name
          is never cut off beside the buttons, in any language. */}
      <div class="ex-file">
        <Film size={20} aria-hidden="true" />
        <span class="ex-path" title={job.path}>{baseName(job.path)}</span>
      </div>
      <div class="ex-result-actions">
        <Button icon={ExternalLink} onClick={() => invoke('plugin:shell|open', { path: job.path }).catch((e) => toastError(e))} data-ui-id="result.open">
          {t('export.openFile')}
        </Button>
        {/* Shown by the file manager the system has; without one the page says where the
            film is. */}
        <Button icon={FolderOpen} onClick={() => cmd.openFileLocation(job.path).catch((e) => toastError(e))} data-ui-id="result.reveal">
          {t('export.reveal')}
        </Button>
        <Button icon={Copy} onClick={copy} data-ui-id="result.copy">
          {t('export.copyPath')}
        </Button>
      </div>
    </div>
  );
}

export function ExportDialog() {
  s.rev.value;
  const m = a.model();
  const job = s.exportJob.value;
  const media = s.media.value;
  const base = m ? `${stem(m.doc.sourcePath)}_edit` : '';
  const [name, setName] = useState(base);
  const named = useRef(false); // the person typed a name of their own
  const [folder, setFolder] = useState(() => (m ? m.doc.exportOptions.saveDir || dirName(media.video) : ''));
  // A preset sets this export's options, never the project's.
  const [over, setOver] = useState({});
  const [error, setError] = useState(null);
  const nameField = useRef(null);
  const folderField = useRef(null);
  const typedAt = useRef(0);
  // The name offered is one no film in the folder has: a new one after each export too.
  useEffect(() => {
    if (named.current || !base || job.state === 'running') return;
    let live = true;
    freeExportName(folder, base, cmd.fileExists).then((free) => live && !named.current && setName(free));
    return () => (live = false);
  }, [folder, base, job.state]);
  if (!m) return null;
  const o = { ...m.doc.exportOptions, ...over };
  const change = (patch) => setOver((v) => ({ ...v, ...patch }));
  const close = () => a.showDialog(null);

  const go = async () => {
    setError(null);
    try {
      // A click can overtake keys the web view still holds (each takes a repaint of the
      // window): the name is read once the typing has come to rest (see keepTyping).
      while (performance.now() - typedAt.current < TYPING_REST_MS) await new Promise((r) => setTimeout(r, 60));
      const fileName = exportFileName(m.doc, nameField.current ? nameField.current.value : name);
      const dir = folderField.current ? folderField.current.value : folder;
      const target = `${dir}/${fileName}`;
      let replace = null;
      let outName = fileName;
      if (await cmd.fileExists(target).catch(() => false)) {
        const ok = await confirm({ title: t('export.replace.title'), message: t('export.replace.body', { name: fileName }), confirmLabel: t('export.replace.ok') });
        if (!ok) return;
        // The new film goes to a numbered name first; it replaces the old one when done.
        for (let n = 2; n < 1000; n++) {
          outName = fileName.replace(/\.mp4$/i, `_${n}.mp4`);
          if (!(await cmd.fileExists(`${dir}/${outName}`).catch(() => false))) break;
        }
        replace = { to: target };
      }
      await startExport(buildRequest({ fileName: outName, saveDir: dir, over }), { replace });
    } catch (e) {
      // A start the back end refused is the export's failure, shown once as such.
      const j = s.exportJob.value;
      if (!(j.state === 'failed' && j.error === errorText(e))) setError(errorText(e));
    }
  };
  const choose = async () => {
    const dir = await pickFile({ title: t('export.folder'), directory: true, defaultPath: folder }).catch(() => null);
    if (dir) setFolder(dir);
  };
  // Pressing Export leaves the focus in a file-name field, so that keys the web view still
  // holds go on into it rather than to the button.
  const keepTyping = (e) => {
    const at = document.activeElement;
    if (at && (at === nameField.current || at === folderField.current)) e.preventDefault();
  };
  const running = job.state === 'running';
  const blockers = exportBlockers(s.filmCheck.value, m.doc);
  return (
    <Dialog
      title={t('export.title')}
      onClose={close}
      class="ex-dialog"
      actions={[
        <Button key="close" onClick={close} data-ui-id="export.close">
          {t('kit.close')}
        </Button>,
        <Button key="go" kind="primary" onClick={go} onMouseDown={keepTyping} disabled={running || !media.video || blockers.length > 0} id="export-go" data-ui-id="export.go">
          {t('export.start')}
        </Button>,
      ]}
    >
      {blockers.length ? (
        <div class="row">
          <ErrorNote error={t('export.blocked', { n: blockers.length, list: blockers.map((i) => i.label).join('; ') })} />
          <Button onClick={() => (s.filmCheck.value = acknowledgeBlockers(s.filmCheck.value))} data-ui-id="export.anyway">
            {t('export.anyway')}
          </Button>
        </div>
      ) : null}
      <Field label={t('export.preset')}>
        <Select
          value={presetOf(o)}
          options={[...Object.keys(PRESETS).map((k) => ({ value: k, label: t(`export.preset.${k}`) })), { value: 'custom', label: t('export.preset.custom'), disabled: true }]}
          onChange={(k) => PRESETS[k] && change({ ...PRESETS[k] })}
          data-ui-id="export.preset"
        />
      </Field>
      <Field label={t('export.name')}>
        <input ref={nameField} value={name} onInput={(e) => ((named.current = true), (typedAt.current = performance.now()), setName(e.currentTarget.value))} data-ui-id="export.name" />
        <span class="muted">.mp4</span>
      </Field>
      <Field label={t('export.folder')}>
        <input ref={folderField} value={folder} onInput={(e) => ((typedAt.current = performance.now()), setFolder(e.currentTarget.value))} data-ui-id="export.folder" />
        <Button icon={FolderOpen} onClick={choose} data-ui-id="export.chooseFolder">
          {t('export.choose')}
        </Button>
      </Field>
      <Options o={o} over={over} doc={m.doc} change={change} />
      {running ? <Progress value={job.percent} max={100} secondsLeft={job.secondsLeft ?? null} label={job.stage ? exportStageText(job.stage, t) : t('export.running')} onCancel={() => cancelExport()} /> : null}
      {job.state === 'done' ? (
        <>
          <p class={`ex-state ${job.warnings.length ? 'warn' : 'ok'}`}>{t(job.warnings.length ? 'export.doneWithWarnings' : 'export.done')}</p>
          <Result job={job} />
        </>
      ) : null}
      {job.state === 'cancelled' ? <p class="ex-state muted" data-ui-id="export.cancelled">{t('export.cancelled')}</p> : null}
      {job.state === 'failed' ? <ErrorNote error={job.error} prefix={t('export.failed')} /> : null}
      {job.warnings.map((w, i) => (
        <p key={i} class="ed-warn small" data-ui-id="export.warning">{t('export.warning', { text: exportWarningText(w, t) })}</p>
      ))}
      <ErrorNote error={error} />
    </Dialog>
  );
}
