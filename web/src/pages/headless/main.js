// headless.html, the hidden export runner: asks for its job (the project's recording and
// the export request the editor saved with it, made by the back end) and sends it as the
// export dialog would, then ends the program with the outcome.
import { listen, errorText } from '../../kit/bridge.js';
import { announceStart, pageLog } from '../../kit/boot.js';
import { el } from '../../kit/dom.js';
import { getHeadlessJob, exitApp } from '../../kit/commands/app.js';
import { setPendingExport, zoomExportSelected } from '../../kit/commands/editor.js';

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
  if (job.error) throw new Error(job.error);
  await setPendingExport(job.video);
  const ended = new Promise((resolve, reject) => {
    listen('export-completed', resolve);
    listen('export-failed', reject);
  });
  listen('export-progress', (p) => {
    document.title = `${Math.floor((p && p.percent) || 0)}% Velkaro Headless Export`;
  });
  const reply = await zoomExportSelected(job.request);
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
