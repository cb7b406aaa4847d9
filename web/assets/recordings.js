// The list of recordings made with this program, kept by the pages in local storage.
const KEY = 'velkaro.recordings';

export function loadRecordings() {
  try {
    const list = JSON.parse(localStorage.getItem(KEY) || '[]');
    return Array.isArray(list) ? list.filter((r) => r && typeof r.path === 'string') : [];
  } catch {
    return [];
  }
}

export function addRecording(entry) {
  const list = loadRecordings().filter((r) => r.path !== entry.path);
  list.unshift(entry);
  localStorage.setItem(KEY, JSON.stringify(list.slice(0, 200)));
  return list;
}

export function removeRecording(path) {
  const list = loadRecordings().filter((r) => r.path !== path);
  localStorage.setItem(KEY, JSON.stringify(list));
  return list;
}

// The recording in progress, shared by every page (home, background, record HUD).
const ACTIVE = 'velkaro.activeRecording';

export function activeRecording() {
  try {
    return JSON.parse(localStorage.getItem(ACTIVE) || 'null');
  } catch {
    return null;
  }
}

// Starts a recording with the given options; resolves with the command's result.
export async function startRecording(invoke, options) {
  const result = await invoke('start_ffmpeg_recording', { options });
  if (result && result.success) {
    localStorage.setItem(ACTIVE, JSON.stringify({ startedAt: Date.now(), path: result.path || '' }));
  }
  return result;
}

// Stops the recording in progress; a finished one joins the list.
export async function stopRecording(invoke) {
  let result;
  try {
    result = await invoke('stop_ffmpeg_recording');
  } finally {
    localStorage.removeItem(ACTIVE);
  }
  recordingEnded(result);
  return result;
}

// A recording ended (stopped here or elsewhere): it joins the list.
export function recordingEnded(result) {
  localStorage.removeItem(ACTIVE);
  if (result && result.success && result.path) {
    addRecording({ path: result.path, mouseLog: result.mouse_log || '', at: new Date().toISOString() });
  }
}
