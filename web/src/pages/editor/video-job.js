// The page side of an agent's `create_video`: the job record that `get_video_status`
// reports, the project saved as "<recording>_quickedit.velkaro" (never over a person's
// own project: the automatic writer numbers it), the film exported under the same name,
// and `editor_job_done` at the end. With a `duration` the project is first cut down to
// the moments of a highlight reel of about that length (the stage "selecting"), or, with
// a `range` alone, to that stretch; the film takes the `format`, `resolution` and
// `layout` asked for; the director (its own plug-in) may then run its pipeline stages through
// `setPipeline`.
import { signal } from '@preact/signals';
import * as cmd from '../../kit/commands/editor.js';
import { errorText } from '../../kit/bridge.js';
import { serializeProject, quickeditPathFor, stem, baseName } from '../../lib/edit-model/document.js';
import { checkFinishedFilm } from '../../lib/film-check/finished.js';
import { reelTarget, reelRequest, reelCuts } from '../../lib/director/reel.js';
import { jobRange, rangeCuts, jobAspect, jobHeight, jobLayout, jobSfx, jobBrief } from '../../lib/director/job-args.js';
import { highlightReelSelect } from '../../kit/commands/director.js';
import { editor } from './store.js';
import { planCamera } from './open.js';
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
  jobRange(args.range, m.doc.duration);
  shapeOf(m, args);
  jobSfx(args.sfx);
  jobBrief(args);
  job.value = { running: true, stage: 'selecting', stageDetail: '', project: null, path: null, error: null, startedAt: Date.now(), clips: args.clips || null };
  cmd.mcpBusyReport(true).catch(() => {});
  run(args).catch(() => {});
  return { accepted: true, source: m.doc.sourcePath, note: 'The job runs in the editor; poll get_video_status every 15–30 s.' };
}

// The project's export options for the film's `format`, `resolution` and `layout`: only
// what differs.
function shapeOf(m, args) {
  const aspect = jobAspect(args.format) ?? m.doc.exportOptions.aspect;
  const media = s.media.value;
  const resolution = jobHeight(args.resolution, aspect, { w: media.srcW, h: media.srcH });
  const layout = jobLayout(args.layout, aspect, { narrated: args.narration !== false, game: Boolean(m.doc.gameLog?.path) }) ?? m.doc.exportOptions.layout;
  const o = m.doc.exportOptions;
  const want = { aspect, resolution, layout };
  return Object.fromEntries(Object.entries(want).filter(([k, v]) => v !== o[k]));
}

function cutTo(m, cuts, label, what) {
  const cut = cuts.length ? m.apply(cuts, { label }) : null;
  if (cut?.rejected.length) throw new Error(`${what} could not be cut: ${cut.rejected[0].error}`);
}

async function run(args) {
  const m = a.model();
  const src = m.doc.sourcePath;
  try {
    const target = reelTarget(args.duration);
    const range = jobRange(args.range, m.doc.duration);
    if (target != null) {
      stage('selecting', `picking the moments of a ${target} s reel`);
      const reel = await highlightReelSelect(reelRequest(m.doc, target, range));
      cutTo(m, reelCuts(m.doc, reel?.segments), 'Highlight reel', 'the highlight reel');
    } else if (range) {
      stage('selecting', `keeping ${range[0]}–${range[1]} s of the recording`);
      cutTo(m, rangeCuts(m.doc, range), 'Stretch asked for', 'the stretch asked for');
    }
    const shape = shapeOf(m, args);
    if (Object.keys(shape).length) {
      m.apply([{ op: 'set_export', ...shape }], { label: 'Film format' });
      // The automatic camera is planned for the film's shape.
      if (shape.aspect) await planCamera();
    }
    const sfx = jobSfx(args.sfx);
    if (sfx && sfx !== m.doc.sfx) m.apply([{ op: 'set_sfx', value: sfx }], { label: 'Sound effects' });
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
