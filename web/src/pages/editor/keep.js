// The editor's recovery file of unsaved work, kept by one keeper for the page.
import * as cmd from '../../kit/commands/editor.js';
import { errorText } from '../../kit/bridge.js';
import { pageLog } from '../../kit/boot.js';
import { createRecoveryKeeper } from '../../lib/edit-model/recovery.js';
import { editor } from './store.js';

const { state: s, actions: a } = editor;

// Whether the person was told that the recovery file cannot be written (once, until a
// write succeeds again).
let toldNotKept = false;

// Unsaved work is kept in a recovery file beside the project (or, before the first save,
// beside the recording) half a second after each change; the project file itself changes
// only when the person or an agent saves. Once the work is saved, undone to the saved
// state or let go ("Don't save"), the recovery file goes.
export const recovery = createRecoveryKeeper({
  async write(path, text, project) {
    const real = String((await cmd.saveProjectRecovery(path, text, project)) || path);
    s.autosavedPath.value = real;
    toldNotKept = false;
    return real;
  },
  async discard(path) {
    if (s.autosavedPath.value === path) s.autosavedPath.value = '';
    await cmd.discardProjectRecovery(path);
  },
  // A folder that takes no recovery file (a recording opened from a read-only folder): the
  // safety net is gone, so the person hears of it once, with the way to keep the work
  // elsewhere (save as); the log has every failure.
  onError: (e) => {
    pageLog('Editor', `recovery file not written: ${errorText(e)}`);
    if (toldNotKept) return;
    toldNotKept = true;
    a.notify('editor.recovery.notKept', { error: errorText(e) }, 'error', { saveAs: true });
  },
});
