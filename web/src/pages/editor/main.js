// The editor window ("zoom-export"): starts the page, opens what the route names,
// keeps unsaved work in a recovery file and answers the agents' editor tools.
import 'virtual:editor-plugins';
import { mountPage } from '../../kit/mount.jsx';
import { registerStrings, missingKeys } from '../../kit/i18n.js';
import { listen, inShell } from '../../kit/bridge.js';
import { settings } from '../../kit/settings.js';
import { parseEditorRoute } from '../../lib/edit-model/route.js';
import { UI_TOOLS } from '../../lib/agent/calls.js';
import strings from './strings.js';
import { editor } from './store.js';
import { Editor } from './Editor.jsx';
import { openRoute, followPlanInputs } from './open.js';
import { followExportEvents, followCloseGuard } from './jobs.js';
import { recovery } from './keep.js';
import { answerAgents, tools } from './mcp.js';
import { installStyle } from './style.js';
import { followTitle } from './title.js';
import { runTimelineBench, runPlaybackBench } from './bench.js';
import { run, askClose } from './Editor.jsx';
import { preview } from './preview/handle.js';

registerStrings('editor', strings);

// The editor is dark unless the person chose the light theme; the kit's theme follows
// the settings (where "system" means light on most desktops), so the editor holds its
// own choice whenever the settings change.
function keepDark() {
  const root = document.documentElement;
  const want = () => (settings.value && settings.value.theme === 'light' ? 'light' : 'dark');
  const hold = () => {
    if (root.dataset.theme !== want()) root.dataset.theme = want();
  };
  hold();
  new MutationObserver(hold).observe(root, { attributes: true, attributeFilter: ['data-theme'] });
}

export async function start(root) {
  document.body.classList.add('zoom-export');
  document.documentElement.dataset.theme = 'dark';
  followTitle();
  installStyle();
  // Calls may come before the page has drawn: the tools answer from the model.
  answerAgents();
  followExportEvents();
  followCloseGuard(askClose);
  followPlanInputs();
  // The hidden editor of an agent's job keeps no recovery file: the job saves its own
  // project, and nobody is there to be offered the work at the next start.
  editor.actions.changed = () => recovery.changed(editor.state.hidden.value ? null : editor.actions.model());
  if (inShell()) {
    listen('editor-revealed', () => {
      editor.state.hidden.value = false;
      editor.actions.changed();
    });
    window.addEventListener('beforeunload', () => {
      recovery.flush();
    });
  }
  await mountPage('zoom-export', Editor, root);
  keepDark();
  // The person at the page: the preview keeps its full picture loaded, or loads it again.
  for (const type of ['pointermove', 'pointerdown', 'keydown', 'wheel']) window.addEventListener(type, editor.actions.inUse, { capture: true, passive: true });
  const route = parseEditorRoute(window.location.hash);
  const opened = openRoute(route);
  // For the engine tests and the bench: the store, the tools and the strings no table had.
  window.__editor = {
    store: editor,
    model: () => editor.actions.model(),
    tools: () => tools.names(),
    toolRows: () => tools.rows(),
    windowRequests: () => [...UI_TOOLS],
    run,
    opened,
    missing: () => Array.from(missingKeys),
    bench: runTimelineBench,
    playbackBench: runPlaybackBench,
    // Whether the preview shows the playhead's frame (no seek or rest wait under way) in
    // its full picture: one let go at rest is loaded again.
    settled: () => {
      editor.actions.inUse();
      const v = document.getElementById('preview');
      return !preview.pending() && !!v && !v.seeking && v.readyState >= 2;
    },
    // The film's frame at output time o shown in the preview; resolves once it is painted.
    async showFilm(o) {
      editor.actions.seekFilm(o);
      await preview.showFrame(editor.state.playhead.value);
      return { film: editor.state.filmTime.value, source: editor.state.playhead.value };
    },
  };
  await opened;
}
