// The recording in progress and the recordings made, kept in the pages' shared storage
// (one origin for every window). The background page is the one owner that writes
// them; every other window reads them and follows the "recording-state" event it sends.
export const ACTIVE_KEY = 'velkaro.activeRecording';
export const LIST_KEY = 'velkaro.recordings';
export const STATE_EVENT = 'recording-state';
const LIMIT = 200;

function read(storage, key, fallback) {
  try {
    const v = JSON.parse(storage.getItem(key) ?? 'null');
    return v ?? fallback;
  } catch {
    return fallback;
  }
}

export function loadRecordings(storage) {
  const list = read(storage, LIST_KEY, []);
  return Array.isArray(list) ? list.filter((r) => r && typeof r.path === 'string' && r.path) : [];
}

// Newest first; a path recorded again moves to the top.
export function addRecording(storage, entry) {
  const list = [entry, ...loadRecordings(storage).filter((r) => r.path !== entry.path)].slice(0, LIMIT);
  storage.setItem(LIST_KEY, JSON.stringify(list));
  return list;
}

export function removeRecording(storage, path) {
  const list = loadRecordings(storage).filter((r) => r.path !== path);
  storage.setItem(LIST_KEY, JSON.stringify(list));
  return list;
}

// A recording renamed on disk keeps its place in the list under its new path (and input log).
export function renameRecording(storage, from, to) {
  const stem = (p) => p.replace(/\.[^./\\]*$/, '');
  const list = loadRecordings(storage).map((r) =>
    r.path === from ? { ...r, path: to, mouseLog: r.mouseLog ? `${stem(to)}_mouse.json` : r.mouseLog } : r,
  );
  storage.setItem(LIST_KEY, JSON.stringify(list));
  return list;
}

export function activeRecording(storage) {
  const a = read(storage, ACTIVE_KEY, null);
  return a && typeof a === 'object' && typeof a.startedAt === 'number' ? a : null;
}

export function setActive(storage, active) {
  if (active) storage.setItem(ACTIVE_KEY, JSON.stringify(active));
  else storage.removeItem(ACTIVE_KEY);
}

// A stop result {success, path, error, mouse_log} ends the active recording; a finished
// file joins the list. Returns the entry added, or null.
export function recordingEnded(storage, result, now = Date.now()) {
  setActive(storage, null);
  if (!result || !result.success || typeof result.path !== 'string' || !result.path) return null;
  const entry = { path: result.path, mouseLog: result.mouse_log || '', at: new Date(now).toISOString() };
  addRecording(storage, entry);
  return entry;
}

// The desktop as it was just before the region selector opened (a data URL), for its backdrop.
export const BACKDROP_KEY = 'velkaro.regionBackdrop';
