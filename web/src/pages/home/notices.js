// The program's notices for the person, shown once as toasts that stay until dismissed:
// those waiting when the home window opens, and each one that comes while it is open.
import { useEffect } from 'preact/hooks';
import { takeNotices } from '../../kit/commands/app.js';
import { useEvent } from '../../kit/events.js';
import { toast } from '../../kit/ui.jsx';
import { noticeText } from './notice-text.js';
import { home } from './store.js';

async function showWaiting() {
  let list = [];
  try {
    list = await takeNotices();
  } catch {
    return;
  }
  for (const n of Array.isArray(list) ? list : []) {
    // A recording finished where no page saw its stop (recovered after a crash, saved at
    // a quit) joins the person's recordings, and they are told where it is.
    const kept = n && n.kind === 'recording-kept' && typeof n.path === 'string' && n.path;
    if (kept) {
      const at = Number.isFinite(n.at_ms) && n.at_ms > 0 ? new Date(n.at_ms) : new Date();
      home.actions.listed({ path: n.path, mouseLog: typeof n.mouse_log === 'string' ? n.mouse_log : '', at: at.toISOString() });
    }
    // Each stays until the person dismisses it: they may not be looking when it comes.
    if (noticeText(n)) toast(() => noticeText(n), { kind: kept ? 'info' : 'error', timeout: 0 });
  }
}

export function useNotices() {
  useEffect(() => {
    showWaiting();
  }, []);
  useEvent('notices-changed', showWaiting);
}
