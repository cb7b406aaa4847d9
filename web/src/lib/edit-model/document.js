// The project document: the JSON object a `.velkaro` file holds. The back end stores and
// returns it byte for byte; the automatic writer adds `autoSavedBy`, and the all-day
// recording mode writes projects holding only `version`, `createdAt`, `fromDaily` and
// `sourcePath`. Members this editor does not know (written by a newer editor, a panel
// that is not loaded, or another producer) are kept as they are and written back.

import { projectTextLimitError, projectLimitError } from './limits.js';

export const PROJECT_VERSION = 1;
export const PROJECT_EXT = '.velkaro';

export class ProjectError extends Error {}

const two = (n) => String(n).padStart(2, '0');

// Local time as "YYYY-MM-DDTHH:MM:SS".
export function localTimestamp(d = new Date()) {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Fills the registry's fields: a missing member gets its default, every member its
// normaliser; other members stay untouched.
export function normalizeProject(registry, doc) {
  const out = { ...doc };
  // The saved export request is the program's to read, never the editor's: each save
  // makes it anew from the edit (serializeProject), so an earlier one is never written back.
  delete out.exportRequest;
  if (typeof out.version !== 'number') out.version = PROJECT_VERSION;
  if (typeof out.sourcePath !== 'string') out.sourcePath = '';
  for (const [name, f] of registry.fields) {
    const v = out[name] === undefined ? f.defaults() : out[name];
    out[name] = f.normalize(v, out);
  }
  return out;
}

export function createProject(registry, { sourcePath, duration = 0, now = new Date() }) {
  return normalizeProject(registry, {
    version: PROJECT_VERSION,
    sourcePath: String(sourcePath || ''),
    createdAt: localTimestamp(now),
    duration: Number(duration) || 0,
  });
}

export function parseProject(registry, text) {
  // A project larger than any edit is refused before it is read into the page.
  const tooBig = projectTextLimitError(text);
  if (tooBig) throw new ProjectError(tooBig);
  let raw;
  try {
    raw = JSON.parse(String(text));
  } catch (e) {
    throw new ProjectError(`The project file is not valid JSON: ${e.message}`);
  }
  if (!isObject(raw)) throw new ProjectError('The project file does not hold a project (expected a JSON object).');
  if (typeof raw.sourcePath !== 'string' || !raw.sourcePath) {
    throw new ProjectError('The project names no recording ("sourcePath" is missing).');
  }
  const tooMany = projectLimitError(raw);
  if (tooMany) throw new ProjectError(tooMany);
  return normalizeProject(registry, raw);
}

// The text written to disk. A save the person asked for makes the file theirs: the mark
// that lets the program overwrite an automatic save goes. `request` (savedRequest of the
// export dialog's request for this edit) is kept with the project as `exportRequest`: the
// export made without the editor (`velkaro --headless-export`) sends it as the dialog
// would. Without one, or when it would take the file over the size limit, the file holds
// none (the program then says the project must be saved from the editor first).
export function serializeProject(doc, { userSave = false, request = null } = {}) {
  const out = { ...doc };
  if (userSave) delete out.autoSavedBy;
  delete out.exportRequest;
  if (request) {
    const text = JSON.stringify({ ...out, exportRequest: request }, null, 2);
    if (!projectTextLimitError(text)) return text;
  }
  return JSON.stringify(out, null, 2);
}

// The title the recent list shows: the narration draft's title, else the first text
// marker, else the recording's file name.
export function projectTitle(doc) {
  const t = doc && doc.narrationDraft && typeof doc.narrationDraft.title === 'string' ? doc.narrationDraft.title.trim() : '';
  if (t) return t;
  const m = doc && Array.isArray(doc.textMarkers) ? doc.textMarkers.find((x) => x && typeof x.text === 'string' && x.text.trim()) : null;
  if (m) return m.text.trim();
  return baseName(doc && doc.sourcePath ? doc.sourcePath : '').replace(/\.[^.]*$/, '');
}

export function baseName(path) {
  return String(path || '').split(/[\\/]/).pop() || '';
}

export function dirName(path) {
  const p = String(path || '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return i > 0 ? p.slice(0, i) : i === 0 ? p.slice(0, 1) : '';
}

export function stem(path) {
  const b = baseName(path);
  const i = b.lastIndexOf('.');
  return i > 0 ? b.slice(0, i) : b;
}

const join = (dir, name) => (dir ? `${dir}${dir.includes('\\') && !dir.includes('/') ? '\\' : '/'}${name}` : name);

// "<recording>.velkaro" beside the recording: where a first save goes.
export const projectPathFor = (sourcePath) => join(dirName(sourcePath), `${stem(sourcePath)}${PROJECT_EXT}`);

// "<recording>_quickedit.velkaro": the automatic save and the agents' quick cuts.
export const quickeditPathFor = (sourcePath) => join(dirName(sourcePath), `${stem(sourcePath)}_quickedit${PROJECT_EXT}`);

export const isProjectPath = (p) => String(p || '').toLowerCase().endsWith(PROJECT_EXT) && baseName(p).length > PROJECT_EXT.length;
