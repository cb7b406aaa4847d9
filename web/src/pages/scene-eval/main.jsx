// scene-eval.html: shows the manifest the window was started with. The window may call
// only the program's own commands (no events, dialogs or fetch).
import { useEffect, useState } from 'preact/hooks';
import { mountPage } from '../../kit/mount.jsx';
import { getSceneEvalJob } from '../../kit/commands/app.js';
import { registerStrings, t } from '../../kit/i18n.js';
import { ErrorNote } from '../../kit/ui.jsx';

registerStrings('scene-eval', {
  en: { 'scene.title': 'Scene evaluation', 'scene.none': 'No manifest.' },
  zh: { 'scene.title': '场景评估', 'scene.none': '没有清单。' },
});

// The manifest arrives as the file's text; shown as JSON when it is JSON.
export function manifestText(job) {
  if (job === null || job === undefined) return null;
  if (typeof job !== 'string') return JSON.stringify(job, null, 2);
  try {
    return JSON.stringify(JSON.parse(job), null, 2);
  } catch {
    return job;
  }
}

function SceneEval() {
  const [job, setJob] = useState(undefined);
  const [error, setError] = useState(null);
  useEffect(() => {
    getSceneEvalJob().then(setJob, setError);
  }, []);
  const text = manifestText(job);
  return (
    <div class="page">
      <h1>{t('scene.title')}</h1>
      <ErrorNote error={error} />
      {job === undefined ? null : text !== null ? <pre id="manifest">{text}</pre> : <p class="hint">{t('scene.none')}</p>}
    </div>
  );
}

mountPage('scene-eval', SceneEval);
