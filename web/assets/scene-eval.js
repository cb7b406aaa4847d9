// The scene evaluation window: shows the manifest it was started with.
import { invoke, el, errorText, announceStart } from './bridge.js';

async function run() {
  announceStart('scene-eval');
  const root = document.getElementById('root');
  const job = await invoke('get_scene_eval_job');
  root.replaceChildren(
    el('h1', {}, 'Scene evaluation'),
    job ? el('pre', { id: 'manifest' }, JSON.stringify(job, null, 2)) : el('p', { className: 'hint' }, 'No manifest.'),
  );
}

run().catch((e) => {
  document.getElementById('root').append(el('p', { className: 'status error' }, errorText(e)));
});
