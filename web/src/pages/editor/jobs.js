// Saving, the close that asks about unsaved work, and the export with its progress.
import * as cmd from '../../kit/commands/editor.js';
import { errorText, listen, inShell, invoke } from '../../kit/bridge.js';
import { pageLog } from '../../kit/boot.js';
import { serializeProject, projectPathFor, baseName, dirName, stem, isProjectPath } from '../../lib/edit-model/document.js';
import { recovery } from './keep.js';
import { parseEditorRoute } from '../../lib/edit-model/route.js';
import { exportArgs, savedRequest } from '../../lib/edit-model/export-args.js';
import { exportBlockers } from '../../lib/film-check/issues.js';
import { repointInserts } from '../../lib/cards/motion.js';
import { editor, registry, planBlocks } from './store.js';
import { pickFile, openRoute } from './open.js';
import { titleFor } from './title.js';

const { state: s, actions: a } = editor;

// A name beside `path` that no file has yet: "x.velkaro", "x-2.velkaro", "x-3.velkaro" …
export async function freeProjectPath(path) {
  const ext = path.endsWith('.velkaro') ? '.velkaro' : '';
  const base = ext ? path.slice(0, -ext.length) : path;
  for (let n = 1; n < 1000; n++) {
    const candidate = n === 1 ? path : `${base}-${n}${ext}`;
    if (!(await cmd.fileExists(candidate).catch(() => false))) return candidate;
  }
  throw new Error(`no free project name beside ${path}`);
}

// Writes the project where the person keeps it; a first save goes beside the recording.
export async function saveProject({ saveAs = false, path: asked = null } = {}) {
  const m = a.model();
  if (!m) return null;
  let path = asked || (saveAs ? null : m.projectPath);
  if (!path && saveAs) {
    path = await pickFile({ title: 'Save project', save: true, defaultPath: m.projectPath || projectPathFor(m.doc.sourcePath), filters: [{ name: 'Velkaro', extensions: ['velkaro'] }] });
    if (!path) return null;
    if (!isProjectPath(path)) path += '.velkaro';
  }
  if (!path) path = await freeProjectPath(projectPathFor(m.doc.sourcePath));
  s.saving.value = true;
  try {
    const text = serializeProject(m.doc, { userSave: true, request: projectRequest() });
    await cmd.saveVelkaroProject(path, text);
    m.markSaved(path);
    await cmd.setEditorProject(path).catch(() => {});
    cmd.noteRecentProject(path).catch(() => {});
    titleFor(baseName(path));
    return path;
  } finally {
    s.saving.value = false;
  }
}

// ---- export -----------------------------------------------------------------------------

let beforeExport = null;
// `run(model)` just before an export starts: resolves with {old clip path: new path} for
// the cards whose clip it had to make again.
export function setBeforeExport(run) {
  beforeExport = run;
}

let replaceWith = null; // {from, to}: a numbered export that replaces the plain-named file

export function exportFileName(doc, wanted) {
  const name = String(wanted || '').trim() || `${stem(doc.sourcePath)}_edit.mp4`;
  return /\.mp4$/i.test(name) ? name : `${name}.mp4`;
}

// Starts an export of the open project; resolves once it runs.
export async function startExport(request, { agent = false, replace = null } = {}) {
  const m = a.model();
  const video = s.media.value.video;
  if (!m || !video) throw new Error('No recording is open in the editor.');
  if (s.exportJob.value.state === 'running') throw new Error('An export is already running — poll export {"action":"status"}.');
  const blockers = exportBlockers(s.filmCheck.value, m.doc);
  if (blockers.length) {
    throw new Error(`The film check found ${blockers.length} issue(s) that block the export: ${blockers.map((i) => i.label).join('; ')}. `
      + 'Fix them (auto_fix {"when":"before_export"} applies the fixes it can), then check the film again (check_film {"when":"before_export"}): '
      + 'a check that finds none lifts the block. Or ask the person, who can choose "Export anyway" in the editor\'s Export dialog.');
  }
  if (beforeExport) {
    const moved = await beforeExport(m);
    if (moved && Object.keys(moved).length) request = { ...request, inserts: repointInserts(request.inserts, moved) };
  }
  // The export renders the pending recording: the original, never the preview's copy.
  await cmd.setPendingExport(video);
  replaceWith = replace;
  s.exportJob.value = { state: 'running', percent: 0, secondsLeft: null, stage: '', warnings: [], path: '', error: '', agent, startedAt: Date.now(), fileName: request.fileName || '' };
  let reply;
  try {
    reply = await cmd.zoomExportSelected(request);
  } catch (e) {
    reply = { success: false, error: errorText(e) };
  }
  if (!reply || reply.success === false) {
    const error = (reply && reply.error) || 'the export did not start';
    s.exportJob.value = { ...s.exportJob.value, state: 'failed', error };
    s.lastExport.value = { state: 'failed', path: '', error };
    throw new Error(error);
  }
  return { started: true, fileName: request.fileName || null, saveDir: request.saveDir || dirName(video) };
}

// The request the dialog or an agent sends.
export function buildRequest({ fileName, saveDir, over = {} } = {}) {
  const m = a.model();
  const media = s.media.value;
  return exportArgs(registry, m.doc, { src: { w: media.srcW, h: media.srcH }, fileName, saveDir: saveDir || dirName(media.video), over, plan: planBlocks() });
}

// The request the project keeps for an export made without the editor: the dialog's for
// the project's own choices. A request that cannot be built never stops the save.
export function projectRequest() {
  try {
    return savedRequest(buildRequest());
  } catch (e) {
    pageLog('Editor', `the project is saved without its export request: ${errorText(e)}`);
    return null;
  }
}

export function exportStatus() {
  const j = s.exportJob.value;
  return {
    running: j.state === 'running',
    state: j.state,
    percent: Math.round(j.percent * 10) / 10,
    secondsLeft: j.state === 'running' && Number.isFinite(j.secondsLeft) ? Math.round(j.secondsLeft) : null,
    stage: j.stage,
    warnings: j.warnings,
    error: j.error || null,
    lastExport: s.lastExport.value,
    lastFilm: s.lastFilm.value || null,
  };
}

// Answers once the export has really stopped (its end event has come), so that a start
// right after a "cancelled" answer is never refused as one already running.
export async function cancelExport({ waitMs = 30000 } = {}) {
  if (s.exportJob.value.state !== 'running') return { cancelled: false, note: 'No export is running.' };
  await cmd.cancelZoomExport();
  const ended = await new Promise((resolve) => {
    let stop = () => {};
    const timer = setTimeout(() => (stop(), resolve(false)), waitMs);
    stop = s.exportJob.subscribe((j) => {
      if (j.state === 'running') return;
      clearTimeout(timer);
      queueMicrotask(() => stop());
      resolve(true);
    });
  });
  const state = s.exportJob.value.state;
  if (!ended) return { cancelled: false, state, note: 'The export was asked to stop and is still finishing its current step; poll export {"action":"status"}.' };
  return state === 'cancelled' ? { cancelled: true, state } : { cancelled: false, state, note: `The export ended (${state}) before the cancel reached it.` };
}

// The export's events, for the life of the page.
export function followExportEvents() {
  if (!inShell()) return () => {};
  const ends = [
    listen('export-progress', (p) => {
      const j = s.exportJob.value;
      if (j.state !== 'running') return;
      // The time left as the export reads it from its own pace (null while it cannot yet).
      const secondsLeft = p && Number.isFinite(p.secondsLeft) ? p.secondsLeft : null;
      s.exportJob.value = { ...j, percent: Number(p && p.percent) || j.percent, stage: String((p && p.stepInfo) || j.stage), secondsLeft };
    }),
    listen('export-warning', (text) => {
      const j = s.exportJob.value;
      s.exportJob.value = { ...j, warnings: [...j.warnings, String(text)] };
    }),
    listen('export-completed', async (path) => {
      let final = String(path || '');
      if (replaceWith && final) {
        try {
          final = String((await cmd.replaceFile(final, replaceWith.to)) || replaceWith.to);
        } catch (e) {
          s.exportJob.value = { ...s.exportJob.value, warnings: [...s.exportJob.value.warnings, errorText(e)] };
        }
      }
      replaceWith = null;
      s.exportJob.value = { ...s.exportJob.value, state: 'done', percent: 100, path: final };
      s.lastExport.value = { state: 'done', path: final };
      s.lastFilm.value = final;
    }),
    listen('export-failed', (text) => {
      const error = String(text || '');
      const state = error === 'cancelled' ? 'cancelled' : 'failed';
      replaceWith = null;
      s.exportJob.value = { ...s.exportJob.value, state, error: state === 'cancelled' ? '' : error };
      s.lastExport.value = { state, path: '', ...(state === 'failed' ? { error } : {}) };
    }),
    listen('proxy-progress', (p) => {
      if (!p || (p.src && baseName(p.src) !== baseName(s.media.value.video))) return;
      const pct = Number(p.pct) || 0;
      if (p.done) return;
      a.proxyProgress(pct);
    }),
    listen('stitch-progress', (p) => a.setMedia({ stitch: p || null })),
    listen('memory-pressure', (p) => a.notify('editor.memory', { mb: Math.round(Number(p && p.maxMb) || 0) }, 'error')),
  ];
  return () => ends.forEach((end) => end());
}

// ---- closing with unsaved work ----------------------------------------------------------

// While the project has unsaved work the window's close button asks first (save, don't
// save, cancel); the back end hands the close request to the page ("close-requested"),
// and so it does with a recording or project opened from elsewhere while this one has
// unsaved work ("open-requested" with the editor's address for it).
let guarded = null;
export function followCloseGuard(ask) {
  if (!inShell()) return () => {};
  const sync = () => {
    const m = a.model();
    const want = !!(m && m.dirty);
    if (want !== guarded) {
      guarded = want;
      cmd.setEditorCloseGuard(want).catch(() => {});
    }
  };
  const unsub = s.rev.subscribe(sync);
  // True once the work is saved or the person let it go; false: stay.
  const settle = async () => {
    guarded = false;
    const m = a.model();
    const answer = await ask(m ? baseName(m.projectPath || m.doc.sourcePath) : '');
    if (answer === 'cancel') return sync(), false;
    // Let go: the project file stays as it was saved and the recovery file goes.
    if (answer === 'discard') await recovery.letGo(m);
    if (answer === 'save') {
      try {
        await saveProject();
      } catch (e) {
        a.notify('editor.saveFailed', { error: errorText(e) }, 'error');
        return sync(), false;
      }
    }
    return true;
  };
  const ends = [
    listen('close-requested', async () => {
      if (!(await settle())) return;
      cmd.setEditorCloseGuard(false).catch(() => {});
      invoke('plugin:window|close', {}).catch(() => {});
    }),
    listen('open-requested', async (p) => {
      const url = String((p && p.url) || '');
      const hash = url.slice(url.indexOf('#'));
      if (!hash.startsWith('#/zoom-export')) return;
      if (!(await settle())) return;
      history.replaceState(null, '', hash);
      await openRoute(parseEditorRoute(hash));
      sync();
    }),
  ];
  return () => {
    unsub();
    ends.forEach((end) => end());
  };
}
