// The program's notices for the person, shown once as toasts that stay until dismissed:
// those waiting when the home window opens, and each one that comes while it is open.
import { useEffect } from 'preact/hooks';
import { takeNotices } from '../../kit/commands/app.js';
import { useEvent } from '../../kit/events.js';
import { t } from '../../kit/i18n.js';
import { toast } from '../../kit/ui.jsx';

export function noticeText(n) {
  switch (n && n.kind) {
    case 'settings-reset':
      return t('home.notice.settingsReset', { path: n.path || '' });
    case 'settings-kept':
      return t('home.notice.settingsKept', { path: n.path || '', reason: n.reason || '' });
    case 'no-crash-protection':
      return t('home.notice.noCrashProtection', { folder: n.folder || '', reason: n.reason || '' });
    case 'export-lost':
      return t('home.notice.exportLost', { video: n.video || '', reason: n.reason || '' });
    default:
      return n && typeof n.text === 'string' ? n.text : '';
  }
}

async function showWaiting() {
  let list = [];
  try {
    list = await takeNotices();
  } catch {
    return;
  }
  for (const n of Array.isArray(list) ? list : []) {
    if (noticeText(n)) toast(() => noticeText(n), { kind: 'error' });
  }
}

export function useNotices() {
  useEffect(() => {
    showWaiting();
  }, []);
  useEvent('notices-changed', showWaiting);
}
