// The page's own file and folder dialogs: titled by the page, in the interface's language,
// with what they are for. What the person chooses, the pages may then use (the back end
// remembers dialog answers as the person's choice).
import { invoke } from '../bridge.js';

// The chosen folder, or '' when the dialog was cancelled.
export async function pickFolder(title, defaultPath = '') {
  const picked = await invoke('plugin:dialog|open', { options: { title, directory: true, ...(defaultPath ? { defaultPath } : {}) } });
  return typeof picked === 'string' ? picked : '';
}

// The chosen file, or '' when the dialog was cancelled. `filters`: [{name, extensions}].
export async function pickFile(title, filters = []) {
  const picked = await invoke('plugin:dialog|open', { options: { title, filters } });
  return typeof picked === 'string' ? picked : '';
}

// The videos and projects the editor opens.
export const EDITABLE = ['mp4', 'mkv', 'avi', 'mov', 'webm', 'velkaro'];
