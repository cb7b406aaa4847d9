// The editor's recovery file of unsaved work, kept by one keeper for the page.
import * as cmd from '../../kit/commands/editor.js';
import { errorText } from '../../kit/bridge.js';
import { pageLog } from '../../kit/boot.js';
import { createRecoveryKeeper } from '../../lib/edit-model/recovery.js';
import { editor } from './store.js';

const { state: s } = editor;

// Unsaved work is kept in a recovery file beside the project (or, before the first save,
// beside the recording) half a second after each change; the project file itself changes
// only when the person or an agent saves. Once the work is saved, undone to the saved
// state or let go ("Don't save"), the recovery file goes.
export const recovery = createRecoveryKeeper({
  async write(path, text, project) {
    const real = String((await cmd.saveProjectRecovery(path, text, project)) || path);
    s.autosavedPath.value = real;
    return real;
  },
  async discard(path) {
    if (s.autosavedPath.value === path) s.autosavedPath.value = '';
    await cmd.discardProjectRecovery(path);
  },
  // A folder the program may not write to (a recording opened from elsewhere): the log
  // says so; the person's own saves still report their errors.
  onError: (e) => pageLog('Editor', `recovery file not written: ${errorText(e)}`),
});
