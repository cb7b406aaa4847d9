// Keeping the person's work: where the automatic save goes, and whether an automatic
// save found beside a recording holds work that is nowhere else.
import { normalizeProject, parseProject, quickeditPathFor } from './document.js';

// The automatic save writes the project the person has open, so that the file they know
// is always current; a recording without a project has its one automatic save file.
export function autosaveTarget(projectPath, sourcePath) {
  return projectPath || quickeditPathFor(sourcePath);
}

// Members that say how or when a file was written, not what the edit is.
const MARKS = ['autoSavedBy', 'createdAt', 'savedAt', 'version', 'idSeq', 'duration'];

function content(registry, doc) {
  const d = normalizeProject(registry, doc);
  for (const k of MARKS) delete d[k];
  return JSON.stringify(Object.keys(d).sort().map((k) => [k, d[k]]));
}

// The automatic save's document when it was written by the editor for this recording and
// holds an edit that `base` (the recording's project, or a new edit) does not; else null.
export function recoverable(registry, autosaveText, base) {
  let doc;
  try {
    doc = parseProject(registry, autosaveText);
  } catch {
    return null;
  }
  if (typeof doc.autoSavedBy !== 'string' || doc.sourcePath !== base.sourcePath) return null;
  return content(registry, doc) === content(registry, base) ? null : doc;
}
