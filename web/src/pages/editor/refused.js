// An edit the model refused, told to the person in plain words; its own text goes to the log.
import { t } from '../../kit/i18n.js';
import { toast } from '../../kit/ui.jsx';
import { uiLog } from '../../kit/commands/app.js';
import { refusalText } from '../../lib/edit-model/refusals.js';

export function toastRefused(result) {
  const error = result && result.rejected && result.rejected[0] ? result.rejected[0].error : '';
  uiLog(`[Editor] edit refused: ${error}`).catch(() => {});
  return toast(t(refusalText(error).key), { kind: 'error' });
}
