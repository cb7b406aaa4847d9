// The program's notices for the person, shown once as toasts that stay until dismissed:
// those waiting when the home window opens, and each one that comes while it is open.
import { useEffect } from 'preact/hooks';
import { takeNotices } from '../../kit/commands/app.js';
import { useEvent } from '../../kit/events.js';
import { toast } from '../../kit/ui.jsx';
import { noticeText } from './notice-text.js';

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
