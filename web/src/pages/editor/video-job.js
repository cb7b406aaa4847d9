// The page side of an agent's `create_video`: the job record that `get_video_status`
// reports, the project saved as "<recording>_quickedit.velkaro" (never over a person's
// own project: the automatic writer numbers it), the film exported under the same name,
// and `editor_job_done` at the end. With a `duration` the project is first cut down to
// the moments of a highlight reel of about that length (the stage "selecting"); the
// director (its own plug-in) may then run its pipeline stages through `setPipeline`.
import { signal } from '@preact/signals';
import * as cmd from '../../kit/commands/editor.js';
import { errorText } from '../../kit/bridge.js';
import { serializeProject, quickeditPathFor, stem, baseName } from '../../lib/edit-model/document.js';
import { checkFinishedFilm } from '../../lib/film-check/finished.js';
import { reelTarget, reelRequest, reelCuts } from '../../lib/director/reel.js';
import { highlightReelSelect } from '../../kit/commands/director.js';
import { editor } from './store.js';
import { startExport, buildRequest, exportStatus, projectRequest } from './jobs.js';

const { state: s, actions: a } = editor;
const job = signal({ running: false, stage: 'idle', stageDetail: '', project: null, path: null, error: null, startedAt: 0 });

let pipeline = null;
// `run(args, {stage(name, detail), model})` before the export; resolves with extra
// members for the status ({qa, quest, check, preCheck, preFix}) or throws.
export function setPipeline(run) {
  pipeline = run;
}

let finishedCheck = null;
// `check(path)`: the check of the finished film as check_film gives it (the film check
// panel sets it); the job's status holds it as `check` once the export is done.
export function setFinishedCheck(check) {
  finishedCheck = check;
}

export const videoJob = {
  get value() {
    return job.value;
  },
  status(args = {}) {
    const j = job.value;
    if (args.reveal === true && s.hidden.value) s.hidden.value = false;
    const ex = exportStatus();
    return {
      ...j,
      percent: j.stage === 'exporting' ? ex.percent : j.stage === 'done' ? 100 : 0,
      ...(j.stage === 'idle' ? { note: 'No create_video job has run in this editor yet.' } : {}),
    };
  },
};

const stage = (name, detail = '') => {
  job.value = { ...job.value, stage: name, stageDetail: detail };
};

export async function createVideo(args = {}) {
  const m = a.model();
  if (!m) throw new Error('No recording is open in the editor for create_video.');
  if (job.value.running) throw new Error('A create_video job is already running — poll get_video_status.');
  reelTarget(args.duration);
  job.value = { running: true, stage: 'selecting', stageDetail: '', project: null, path: null, error: null, startedAt: Date.now(), clips: args.clips || null };
  cmd.mcpBusyReport(true).catch(() => {});
  run(args).catch(() => {});
  return { accepted: true, source: m.doc.sourcePath, note: 'The job runs in the editor; poll get_video_status every 15–30 s.' };
}

async function run(args) {
  const m = a.model();
  const src = m.doc.sourcePath;
  try {
    const target = reelTarget(args.duration);
    if (target != null) {
      stage('selecting', `picking the moments of a ${target} s reel`);
      const reel = await highlightReelSelect(reelRequest(m.doc, target, args.range));
      const cuts = reelCuts(m.doc, reel?.segments);
      const cut = cuts.length ? m.apply(cuts, { label: 'Highlight reel' }) : null;
      if (cut?.rejected.length) throw new Error(`the highlight reel could not be cut: ${cut.rejected[0].error}`);
    }
    let extra = {};
    if (pipeline) extra = (await pipeline(args, { stage, model: m })) || {};
    if (extra.blocked) {
      job.value = { ...job.value, ...extra, running: false, stage: 'precheck_blocked' };
      return;
    }
    stage('saving');
    const project = String(await cmd.saveVelkaroProjectAuto(quickeditPathFor(src), serializeProject(m.doc, { request: projectRequest() })));
    job.value = { ...job.value, project };
    stage('exporting');
    const fileName = `${stem(project)}.mp4`;
    await startExport(buildRequest({ fileName }), { agent: true });
    await new Promise((resolve) => {
      const check = () => (s.exportJob.value.state === 'running' ? setTimeout(check, 250) : resolve());
      check();
    });
    const ex = s.exportJob.value;
    if (ex.state !== 'done') throw new Error(ex.state === 'cancelled' ? 'the export was cancelled' : ex.error || 'the export failed');
    job.value = { ...job.value, ...extra, running: false, stage: 'done', stageDetail: baseName(ex.path), path: ex.path };
    if (finishedCheck) await checkFinishedFilm(ex.path, finishedCheck, (check) => (job.value = { ...job.value, check }));
  } catch (e) {
    job.value = { ...job.value, running: false, stage: 'failed', error: errorText(e) };
  } finally {
    cmd.mcpBusyReport(false).catch(() => {});
    cmd.editorJobDone().catch(() => {});
  }
}
