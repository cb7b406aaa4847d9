// The words of the program's notices for the person, in the page's language.
import { t } from '../../kit/i18n.js';
import { exportFailureText } from '../../kit/export-failures.js';

// Why an export was not finished, as the notice says it: an export's failure in the page's
// language (its closing stop left to the notice's own sentence), any other as it came.
function lostReason(reason) {
  const text = String(reason || '');
  const worded = exportFailureText(text, t);
  return worded ? worded.replace(/[.。]$/, '') : text;
}

// Why a recording's folder did not take it, in the page's language.
function movedWhy(n) {
  const key = { missing: 'Missing', unwritable: 'Unwritable', full: 'Full' }[n.why] || 'Failed';
  return t('home.notice.notMoved' + key, { detail: n.detail || '' });
}

export function noticeText(n) {
  switch (n && n.kind) {
    case 'settings-reset':
      return t('home.notice.settingsReset', { path: n.path || '' });
    case 'settings-kept':
      return t('home.notice.settingsKept', { path: n.path || '', reason: n.reason || '' });
    case 'no-crash-protection':
      return t('home.notice.noCrashProtection', { folder: n.folder || '', reason: n.reason || '' });
    case 'recording-not-moved':
      return t('home.notice.recordingNotMoved', { folder: n.folder || '', why: movedWhy(n), kept: n.kept || '' });
    case 'recording-not-finished':
      return t('home.notice.recordingNotFinished', { reason: n.reason || '', kept: n.kept || '' });
    case 'recording-kept':
      return t(n.how === 'saved-at-quit' ? 'home.notice.recordingSavedAtQuit' : 'home.notice.recordingRecovered', { path: n.path || '' });
    case 'export-lost':
      return t('home.notice.exportLost', { video: n.video || '', reason: lostReason(n.reason) });
    default:
      return n && typeof n.text === 'string' ? n.text : '';
  }
}

