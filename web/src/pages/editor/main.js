// The editor window ("zoom-export"): starts the page, opens what the route names,
// saves automatically beside the recording and answers the agents' editor tools.
import 'virtual:editor-plugins';
import { mountPage } from '../../kit/mount.jsx';
import { registerStrings, missingKeys } from '../../kit/i18n.js';
import { listen, inShell } from '../../kit/bridge.js';
import { parseEditorRoute } from '../../lib/edit-model/route.js';
import strings from './strings.js';
import { editor } from './store.js';
import { Editor } from './Editor.jsx';
import { openRoute } from './open.js';
import { followExportEvents, followCloseGuard, scheduleAutosave, autosaveNow } from './jobs.js';
import { answerAgents, tools } from './mcp.js';
import { installStyle } from './style.js';
import { runTimelineBench } from './bench.js';
import { run, askClose } from './Editor.jsx';

registerStrings('editor', strings);

export async function start(root) {
  document.body.classList.add('zoom-export');
  document.documentElement.dataset.theme = 'dark';
  document.title = 'Velkaro Editor';
  installStyle();
  // Calls may come before the page has drawn: the tools answer from the model.
  answerAgents();
  followExportEvents();
  followCloseGuard(askClose);
  editor.actions.changed = () => {
    const m = editor.actions.model();
    if (m && m.dirty) scheduleAutosave();
  };
  if (inShell()) {
    listen('editor-revealed', () => (editor.state.hidden.value = false));
    window.addEventListener('beforeunload', () => {
      autosaveNow();
    });
  }
  await mountPage('zoom-export', Editor, root);
  // The editor starts dark whatever the other windows use.
  document.documentElement.dataset.theme = 'dark';
  const route = parseEditorRoute(window.location.hash);
  const opened = openRoute(route);
  // For the engine tests and the bench: the store, the tools and the strings no table had.
  window.__editor = {
    store: editor,
    model: () => editor.actions.model(),
    tools: () => tools.names(),
    run,
    opened,
    missing: () => Array.from(missingKeys),
    bench: runTimelineBench,
  };
  await opened;
}
