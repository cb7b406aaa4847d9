// The length of the film a project makes, for its library card: its kept stretches at
// their speeds, with its cards and freeze frames (no DOM: tested in node).
import { coreRegistry } from '../edit-model/core.js';
import { parseProject } from '../edit-model/document.js';
import { timeMapOf } from '../edit-model/model.js';

let registry = null;

// `text`: the project file; `recordingSeconds`: its recording's length, for a project
// that does not note it. Seconds, or null when the text is no project or names no length.
export function projectLength(text, recordingSeconds = 0) {
  let raw;
  try {
    raw = JSON.parse(String(text));
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  if (!(Number(raw.duration) > 0)) {
    if (!(Number(recordingSeconds) > 0)) return null;
    raw = { ...raw, duration: Number(recordingSeconds) };
  }
  registry ??= coreRegistry();
  try {
    const seconds = timeMapOf(registry, parseProject(registry, JSON.stringify(raw))).outputDuration;
    return Number.isFinite(seconds) && seconds > 0 ? seconds : null;
  } catch {
    return null;
  }
}
