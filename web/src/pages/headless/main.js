// headless.html, the hidden export runner: asks for its job (project, output file),
// exports the project's recording there, then ends the program.
import { listen, errorText } from '../../kit/bridge.js';
import { announceStart, pageLog } from '../../kit/boot.js';
import { el } from '../../kit/dom.js';
import { getHeadlessJob, exitApp } from '../../kit/commands/app.js';
import { loadVelkaroProject } from '../../kit/commands/library.js';
import { setPendingExport, zoomExportSelected } from '../../kit/commands/editor.js';
import { headlessRequest, projectExport } from './job.js';

function say(text) {
  document.getElementById('root').append(el('p', {}, text));
  pageLog('Headless', text);
}

async function run() {
  announceStart('headless-export');
  const job = await getHeadlessJob();
  if (!job) {
    say('no export job');
    return exitApp({ error: 'no export job' });
  }
  say(`job: ${job.project} -> ${job.out}`);
  const text = await loadVelkaroProject(job.project);
  const { video, options } = projectExport(JSON.parse(text));
  if (!video) throw new Error('the project names no recording');
  await setPendingExport(video);
  const ended = new Promise((resolve, reject) => {
    listen('export-completed', resolve);
    listen('export-failed', reject);
  });
  listen('export-progress', (p) => {
    document.title = `${Math.floor((p && p.percent) || 0)}% Velkaro Headless Export`;
  });
  const reply = await zoomExportSelected(headlessRequest(options, job.out));
  if (reply && reply.success === false) throw reply.error || 'the export did not start';
  const film = await ended;
  say('exported: ' + film);
  // The back end checks the film and answers whoever asked for the export.
  await exitApp({ film: String(film) });
}

run().catch((e) => {
  const why = errorText(e);
  say('failed: ' + why);
  exitApp({ error: why }).catch(() => {});
});
