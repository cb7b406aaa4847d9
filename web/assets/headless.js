// The hidden export runner: asks for its job (project, output file, name), exports the
// project's recording there, then ends the program.
import { invoke, listen, el, errorText, announceStart } from './bridge.js';

function say(text) {
  document.getElementById('root').append(el('p', {}, text));
  invoke('frontend_log', { payload: '[Headless] ' + text }).catch(() => {});
}

// The recording a project names, and the export options it keeps.
export function projectExport(project) {
  const video = project.videoPath || project.video || (Array.isArray(project.clips) && project.clips[0] && project.clips[0].source) || '';
  const options = project.exportOptions && typeof project.exportOptions === 'object' ? project.exportOptions : {};
  return { video, options };
}

async function run() {
  announceStart('headless-export');
  const job = await invoke('get_headless_job');
  if (!job) {
    say('no export job');
    return invoke('exit_app', {});
  }
  say(`job: ${job.project} -> ${job.out}`);
  const text = await invoke('load_velkaro_project', { path: job.project });
  const { video, options } = projectExport(JSON.parse(text));
  if (!video) throw new Error('the project names no recording');
  await invoke('set_pending_export', { videoPath: video });
  const out = String(job.out);
  const cut = Math.max(out.lastIndexOf('/'), out.lastIndexOf('\\'));
  const ended = new Promise((resolve, reject) => {
    listen('export-completed', (e) => resolve(e.payload));
    listen('export-failed', (e) => reject(e.payload));
  });
  listen('export-progress', (e) => {
    const p = e.payload || {};
    document.title = `${Math.floor(p.percent || 0)}% Velkaro Headless Export`;
  });
  const reply = await invoke('zoom_export_selected', {
    aspect: '16:9', smartZoom: true, compositeCursor: true, cursorEffects: true, smoothCursor: true, targetFps: 30,
    ...options,
    saveDir: cut > 0 ? out.slice(0, cut) : '.',
    fileName: cut >= 0 ? out.slice(cut + 1) : out,
  });
  if (reply && reply.success === false) throw reply.error || 'the export did not start';
  say('exported: ' + (await ended));
  await invoke('exit_app', {});
}

run().catch((e) => {
  say('failed: ' + errorText(e));
  invoke('exit_app', {}).catch(() => {});
});
