// Opening what the window was opened for (a recording that just ended, a named video, a
// project, clips to join, the effects studio), then the recording's side data in the
// background: the editor is usable at once and fills in as answers arrive.
import * as cmd from '../../kit/commands/editor.js';
import { invoke, errorText } from '../../kit/bridge.js';
import { pageLog } from '../../kit/boot.js';
import { t } from '../../kit/i18n.js';
import { toastError } from '../../kit/ui.jsx';
import { createProject, parseProject, baseName, projectPathFor, quickeditPathFor } from '../../lib/edit-model/document.js';
import { recoverable, recoveryPathFor } from '../../lib/edit-model/recovery.js';
import { planFromPreview } from '../../lib/edit-model/zoom.js';
import { editor, mediaPart, registry } from './store.js';
import { recovery } from './keep.js';
import { titleFor } from './title.js';

const { state: s, actions: a } = editor;
let openSeq = 0;

export async function openRoute(route) {
  s.route.value = route;
  s.hidden.value = !!route.hidden;
  try {
    switch (route.kind) {
      case 'pending': {
        const video = await cmd.getPendingExport();
        if (!video) throw new Error('No pending export');
        let logPath = '';
        let offsetMs = route.offset || 0;
        try {
          const z = await cmd.getPendingZoom();
          if (Array.isArray(z)) {
            logPath = z[1] || '';
            if (route.sync && Number.isFinite(Number(z[3]))) offsetMs = Number(z[3]);
          }
        } catch {
          /* the log is searched beside the video */
        }
        return openRecording(String(video), { logPath, offsetMs, recovery: route.recovery, restore: route.restore });
      }
      case 'video':
        await cmd.setPendingExport(route.video);
        return openRecording(route.video, { offsetMs: route.offset || 0, recovery: route.recovery, restore: route.restore });
      case 'project':
        return openProject(route.project, { recovery: route.recovery, restore: route.restore });
      case 'stitch':
        return openStitch(route.paths);
      case 'fxonly': {
        a.setMedia({ fxonly: true });
        if (route.project) return openProject(route.project, { fxonly: true });
        // A video without an input log, handed over as the pending export.
        const video = await cmd.getPendingExport().catch(() => null);
        if (video) return openRecording(String(video), { fxonly: true });
        s.phase.value = 'empty';
        return null;
      }
      default:
        s.phase.value = 'empty';
        return null;
    }
  } catch (e) {
    s.phase.value = 'error';
    s.openError.value = { name: route.video || route.project || '', error: errorText(e) };
    return null;
  }
}

export async function openProject(path, { fxonly = false, recovery = null, restore = false } = {}) {
  s.phase.value = 'opening';
  s.openingName.value = baseName(path);
  const text = await cmd.loadVelkaroProject(path);
  const doc = parseProject(registry, text);
  await cmd.setPendingExport(doc.sourcePath);
  await cmd.setEditorProject(path);
  cmd.noteRecentProject(path).catch(() => {});
  const m = await openRecording(doc.sourcePath, { doc, projectPath: path, offsetMs: doc.camera.offsetMs, fxonly, recovery, restore });
  checkMedia(m);
  return m;
}

// Media a project names (cards, inserts, voice-over takes) that moved since, or that this
// run may no longer open: reported so the person can relink.
async function checkMedia(m) {
  const paths = [...new Set([...m.doc.inserts.map((c) => c.path), ...m.doc.voiceover.clips.map((c) => c.path)].filter(Boolean))];
  if (!paths.length) return;
  let there;
  try {
    there = await cmd.pathsExist(paths);
  } catch {
    // One path refused refuses the whole question: each is asked on its own.
    there = await Promise.all(paths.map((p) => cmd.fileExists(p).catch(() => false)));
  }
  const gone = paths.filter((_, i) => there[i] === false);
  if (gone.length) a.notify('editor.missing', { list: gone.map(baseName).join(', ') }, 'error');
}

async function openStitch(paths) {
  s.phase.value = 'opening';
  s.openingName.value = paths.map(baseName).join(' + ');
  const r = await cmd.stitchMediaClips(paths, 'source');
  a.setMedia({ stitch: null });
  const out = r && r.output;
  if (!out) throw new Error('the join produced no file');
  await cmd.setPendingExport(out);
  const m = await openRecording(out, {});
  // The joins become chapters, so the person sees where each clip starts.
  const bounds = Array.isArray(r.boundaries) ? r.boundaries : [];
  if (bounds.length > 1) {
    m.apply(bounds.map((b) => ({ op: 'add_chapter', t: Number(b.start) || 0, label: b.name || '' })), { label: 'Clips' });
    m.markSaved(null);
  }
  a.setMedia({ stitchManifest: `${out}.manifest.json` });
  return m;
}

export async function openRecording(video, { doc = null, projectPath = null, offsetMs = 0, logPath = '', fxonly = false, recovery = null, restore = false } = {}) {
  const seq = ++openSeq;
  const started = performance.now();
  s.phase.value = 'opening';
  s.openingName.value = baseName(video);
  a.resetMedia();
  s.recovery.value = null;
  // The film check of what was open before (and the export it blocked) is not this one's.
  s.filmCheck.value = null;
  a.setMedia({ video, previewPath: video, logPath, fxonly: fxonly || s.media.value.fxonly });
  const m = a.newModel(doc || createProject(registry, { sourcePath: video }), projectPath);
  if (!doc && offsetMs) {
    m.apply([{ op: 'camera_set', offsetMs }]);
    m.markSaved(null);
  }
  titleFor(baseName(projectPath || video));
  const current = () => seq === openSeq;
  watchPreviewTracks(video, current);

  // The length first: cuts and the timeline need it.
  const duration = await cmd.probeMediaDuration(video).catch((e) => {
    // A recording whose length cannot be read is said so; the editor still opens it.
    toastError(e, t('editor.lengthUnreadable', { name: baseName(video) }));
    return 0;
  });
  if (!current()) return m;
  const d = typeof duration === 'number' ? duration : Number(duration && duration.duration) || 0;
  if (d > 0 && Math.abs(d - m.doc.duration) > 1e-3) m.amend({ duration: d });
  a.fitTimeline();
  s.phase.value = 'ready';
  pageLog('Editor', `opened ${video} (${d.toFixed(1)} s) in ${Math.round(performance.now() - started)} ms`);
  window.__editorOpenMs = performance.now() - started;

  // Then everything else, in parallel, each filling its part when it answers.
  if (!fxonly) offerWork(video, m, current, { projectPath, recovery, restore }).catch(() => {});
  loadPlayable(video, current);
  loadSideData(video, current);
  planCamera();
  cmd.exportGpuAvailable().then((g) => (s.gpu.value = !!g)).catch(() => (s.gpu.value = false));
  return m;
}

// Work kept in a recovery file that is in no saved project (the editor was closed without
// saving, or the program ended): the editor offers it. A project's recovery file lies
// beside it; a recording opened on its own has its own, compared with the project beside
// the recording when there is one. `recovery`: the file the program named on opening. A
// recording on its own without one offers its automatic save "<recording>_quickedit"
// (written by earlier versions and by the agents' quick cuts), which stays where it is.
async function offerRecovery(video, m, current, { projectPath, recovery }) {
  const exists = (p) => cmd.fileExists(p).catch(() => false);
  let path = recovery || recoveryPathFor(projectPath, video);
  let own = true;
  if (!(await exists(path))) {
    if (recovery || projectPath || !(await exists(quickeditPathFor(video)))) return;
    path = quickeditPathFor(video);
    own = false;
  }
  const text = await cmd.loadVelkaroProject(path).catch(() => null);
  if (!text || !current()) return;
  let base = m.doc;
  let project = projectPath;
  const beside = projectPathFor(video);
  if (!project && (await cmd.fileExists(beside).catch(() => false))) {
    try {
      base = parseProject(registry, await cmd.loadVelkaroProject(beside));
      project = beside;
    } catch {
      /* an unreadable project is compared as a new edit */
    }
  }
  const doc = recoverable(registry, text, base);
  if (doc && current() && a.model() === m && !m.dirty) s.recovery.value = { path, own, doc, projectPath: project, base };
}

// A recording opened on its own that has a saved project beside it: the project is
// offered (the recording alone would start a new edit beside the saved one).
async function offerProject(video, m, current) {
  const projectPath = projectPathFor(video);
  if (!(await cmd.fileExists(projectPath).catch(() => false))) return;
  if (current() && a.model() === m && !m.dirty && !s.recovery.value) s.recovery.value = { project: projectPath };
}

// The recovery file's work when it holds some, else (a recording on its own) the project
// beside the recording.
async function offerWork(video, m, current, { projectPath = null, recovery = null, restore = false } = {}) {
  await offerRecovery(video, m, current, { projectPath, recovery });
  // The page came back after its own end: the work it had goes on at once.
  if (restore && s.recovery.value && s.recovery.value.path) return restoreRecovery();
  if (!s.recovery.value && !projectPath) await offerProject(video, m, current);
}

// Takes up what was offered: the automatic save's edit, unsaved, on the recording's
// project when it has one; or that project.
export function restoreRecovery() {
  const r = s.recovery.value;
  const m = a.model();
  if (!r || !m) return;
  s.recovery.value = null;
  if (r.project) return openRoute({ kind: 'project', project: r.project });
  const duration = m.doc.duration;
  const restored = a.newModel({ ...r.doc, duration: duration || r.doc.duration }, r.projectPath, r.base);
  if (r.own) {
    recovery.adopt(r.path);
    s.autosavedPath.value = r.path;
  }
  if (r.projectPath) cmd.setEditorProject(r.projectPath).catch(() => {});
  a.fitTimeline();
  planCamera();
  return restored;
}

// The offer declined: the recovery file goes, so it is not offered again.
export function dismissRecovery() {
  const r = s.recovery.value;
  s.recovery.value = null;
  if (r && r.path && r.own) recovery.drop(r.path);
}

// The preview's picture without a sound track, and the recording's sound in pieces the
// page plays itself, for each file the preview plays (the recording, then its proxy). An
// answer for a file the preview no longer plays is dropped; without one the picture plays
// its own sound, as it always did.
let unwatchTracks = () => {};
function watchPreviewTracks(video, current) {
  unwatchTracks();
  let asked = '';
  // The recording's own picture is copied without its sound only once it is known to be
  // what the preview plays: a recording that gets a smooth-playback copy plays its own
  // sound until the copy is there, and gets no second copy of its picture.
  unwatchTracks = s.media.subscribe(({ previewPath: picture, proxyKnown }) => {
    if (!picture || picture === asked || !current()) return;
    if (picture === video && !proxyKnown) return;
    asked = picture;
    cmd
      .previewTracks(video, picture)
      .then((r) => {
        if (!current() || s.media.value.previewPath !== picture) return;
        a.setMedia({ tracks: { for: picture, picture: r && r.picture ? String(r.picture) : null, sound: (r && r.sound) || null } });
      })
      .catch((e) => pageLog('Editor', `the preview plays its own sound: no tracks (${errorText(e)})`));
  });
}

// The preview plays the proxy where there is one, else a playable copy of the original.
async function loadPlayable(video, current) {
  try {
    const playable = await cmd.preparePreview(video);
    if (current() && playable) a.setMedia({ previewPath: String(playable) });
  } catch (e) {
    if (current()) a.setMedia({ proxy: { state: 'failed', pct: 0, error: errorText(e) } });
  }
  cmd.videoCodecName(video).then((c) => current() && a.setMedia({ codec: c || '' })).catch(() => {});
  waitForScrubProxy(video, current);
  try {
    const st = await cmd.proxyStatus(video);
    if (!current()) return;
    if (st && st.state === 'ready' && st.path) a.setMedia({ previewPath: st.path, proxy: { state: 'ready', pct: 100, error: '' }, proxyKnown: true });
    else if (st && st.state === 'absent') buildProxy(video, current);
    else a.setMedia({ proxyKnown: true });
  } catch {
    if (current()) a.setMedia({ proxyKnown: true }); // the original plays
  }
}

// The scrub proxy is built in the background on the first ask; until it is there the
// preview scrubs the picture it plays. Asked again every few seconds while this recording
// stays open (asking again never starts a second build).
function waitForScrubProxy(video, current, delayMs = 3000) {
  cmd
    .speedProxyPath(video)
    .then((p) => {
      if (!current()) return;
      if (p) a.setMedia({ scrubPath: String(p) });
      else setTimeout(() => waitForScrubProxy(video, current, Math.min(delayMs * 1.5, 15000)), delayMs);
    })
    .catch(() => {});
}

// Each failed build is counted, so that a press of "Build smooth preview" that fails again
// says so; the proxy is known (to the preview's tracks) once the build has ended.
export async function buildProxy(video = s.media.value.video, current = () => true) {
  const tries = Number(s.media.value.proxy.tries) || 0;
  a.setMedia({ proxy: { state: 'building', pct: 0, error: '', tries } });
  try {
    const path = await cmd.proxyBuild(video);
    if (!current()) return;
    a.setMedia({ proxy: { state: 'ready', pct: 100, error: '' }, proxyKnown: true, ...(path ? { previewPath: String(path) } : {}) });
  } catch (e) {
    if (current()) a.setMedia({ proxy: { state: 'failed', pct: 0, error: errorText(e), tries: tries + 1 }, proxyKnown: true });
  }
}

export async function clearProxy() {
  const freed = await cmd.proxyClear(s.media.value.video).catch(() => 0);
  a.setMedia({ previewPath: s.media.value.video, proxy: { state: 'none', pct: 0, error: '' }, proxyKnown: true });
  return freed;
}

async function loadSideData(video, current) {
  const set = (patch) => current() && a.setMedia(patch);
  cmd.getCursorLog(video)
    .then((log) => {
      if (!log) return;
      set({
        cursorLog: log,
        clicks: Array.isArray(log.clicks) ? log.clicks.filter(Number.isFinite) : [],
        srcW: Number(log.src_w) || s.media.value.srcW,
        srcH: Number(log.src_h) || s.media.value.srcH,
      });
    })
    .catch(() => set({ cursorLog: null }));
  const buckets = Math.min(60000, Math.max(2400, Math.round((editor.actions.model()?.doc.duration || 60) * 20)));
  cmd.getAudioPeaks({ buckets, mediaPath: video }).then((p) => set({ peaks: p })).catch(() => set({ peaks: null }));
  const side = {
    keyEvents: cmd.getKeyEvents,
    liveMarks: cmd.getLiveMarks,
    logMarkers: cmd.getLogMarkers,
    interactions: cmd.getInteractionTimes,
    awaySpans: cmd.getAwaySpans,
    sidecars: cmd.getAudioSidecars,
    telemetryOffset: cmd.getTelemetryOffset,
    webcamPos: cmd.getWebcamInitialPos,
    webcamOffset: cmd.getWebcamStartOffset,
    telemetry: cmd.sniffTelemetry,
    milestones: (v) => cmd.getAgentMilestones(v),
    metrics: (v) => (s.media.value.logPath ? cmd.calculateBehaviorMetrics(s.media.value.logPath) : cmd.calculateBehaviorMetricsByVideo(v)),
  };
  for (const [key, load] of Object.entries(side)) {
    load(video)
      .then((v) => set({ [key]: v }))
      .catch(() => {});
  }
}

// The automatic camera plan for the project's aspect, strength, log offset and
// highlights. Plans are kept by what they were made for, so an undo of a change of aspect
// (the vertical preset) brings back the plan it had at once; a change of any of them,
// undo and redo included, plans again (see followPlanInputs).
let planSeq = 0;
const plans = new Map(); // key -> preview
const PLANS_KEPT = 8;
const planKey = (doc, media) =>
  JSON.stringify([media.video, media.logPath || '', doc.exportOptions.aspect, doc.camera.strength, Math.round(doc.camera.offsetMs || 0), doc.highlights]);

export async function planCamera() {
  const m = editor.actions.model();
  const media = s.media.value;
  if (!m || !media.video) return;
  const key = planKey(m.doc, media);
  if (media.plan.state === 'loading' && media.plan.key === key) return; // asked for already
  const seq = ++planSeq;
  const ready = (preview) =>
    a.setMedia({
      plan: { state: 'ready', segments: planFromPreview(preview), preview, error: '', key },
      ...(preview && preview.src_w ? { srcW: preview.src_w, srcH: preview.src_h } : {}),
    });
  if (plans.has(key)) return ready(plans.get(key));
  a.setMedia({ plan: { ...media.plan, state: 'loading', error: '', key } });
  try {
    const preview = await cmd.previewAutoZoom({
      inputPath: media.video,
      mouseLogPath: media.logPath || '',
      outputAspect: m.doc.exportOptions.aspect,
      zoomStrength: m.doc.camera.strength,
      smartZoom: true,
      offsetMs: Math.round(m.doc.camera.offsetMs || 0),
      ...(m.doc.highlights.length ? highlightArgs(m.doc.highlights) : {}),
    });
    plans.set(key, preview);
    if (plans.size > PLANS_KEPT) plans.delete(plans.keys().next().value);
    if (seq === planSeq) ready(preview);
  } catch (e) {
    if (seq === planSeq) a.setMedia({ plan: { state: 'failed', segments: [], preview: null, error: errorText(e), key } });
  }
}

// Plans again whenever what the plan is made for changed, by any edit (an undo too); a
// drag of the strength slider plans once it is let go.
export function followPlanInputs() {
  return s.rev.subscribe(() => {
    const m = editor.actions.model();
    const media = s.media.value;
    if (!m || !media.video || media.plan.state === 'idle' || !media.plan.key) return;
    if (planKey(m.doc, media) !== media.plan.key && !dragging()) planCamera();
  });
}
const dragging = () => !!(typeof document !== 'undefined' && document.querySelector('input[type=range]:active'));

function highlightArgs(hs) {
  return {
    userHighlights: hs.map((h) => Math.round(h.t * 1000)),
    userFocus: hs.map((h) => [h.x ?? 0.5, h.y ?? 0.5]),
    userDurations: hs.map((h) => h.dur),
    userZooms: hs.map((h) => h.zoom),
    userFocusSets: hs.map((h) => h.x != null),
  };
}

// More clips after the joined ones: the film is joined again and reopened.
export async function appendClips(paths) {
  const manifest = s.media.value.stitchManifest;
  if (!manifest || !paths.length) return null;
  const r = await cmd.stitchAppend(manifest, paths);
  a.setMedia({ stitch: null });
  const out = r && r.output;
  if (!out) throw new Error('the join produced no file');
  await cmd.setPendingExport(out);
  const m = await openRecording(out, {});
  a.setMedia({ stitchManifest: `${out}.manifest.json` });
  return m;
}

// The shell's file dialog; `multiple` answers a list.
export async function pickFile({ title, filters, directory = false, save = false, defaultPath, multiple = false } = {}) {
  const options = { title, ...(filters ? { filters } : {}), ...(directory ? { directory: true } : {}), ...(defaultPath ? { defaultPath } : {}), ...(multiple ? { multiple: true } : {}) };
  const r = await invoke(save ? 'plugin:dialog|save' : 'plugin:dialog|open', { options });
  if (multiple) return Array.isArray(r) ? r : r ? [r] : [];
  return Array.isArray(r) ? r[0] || null : r || null;
}
