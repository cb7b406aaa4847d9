// Keeping the person's work: the recovery file that holds unsaved changes beside the
// project (never the project itself), and whether a recovery file found on opening holds
// work that is nowhere else.
import { normalizeProject, parseProject, serializeProject, dirName, stem, PROJECT_EXT } from './document.js';

const join = (dir, name) => (dir ? `${dir}${dir.includes('\\') && !dir.includes('/') ? '\\' : '/'}${name}` : name);

// "<project>_recovery.velkaro" beside the project the person has open, else
// "<recording>_recovery.velkaro" beside the recording. The project file changes only when
// the person (or an agent) saves. (The agents' quick cuts are "<recording>_quickedit":
// a recovery file is never one of them.)
export function recoveryPathFor(projectPath, sourcePath) {
  const of = projectPath || sourcePath;
  return join(dirName(of), `${stem(of)}_recovery${PROJECT_EXT}`);
}

// Members that say how or when a file was written, not what the edit is.
const MARKS = ['autoSavedBy', 'createdAt', 'savedAt', 'version', 'idSeq', 'duration'];

function content(registry, doc) {
  const d = normalizeProject(registry, doc);
  for (const k of MARKS) delete d[k];
  return JSON.stringify(Object.keys(d).sort().map((k) => [k, d[k]]));
}

// The recovery file's document when it was written by the editor for this recording and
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

const systemTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  now: () => Date.now(),
};

// Keeps the open edit's recovery file current: written `delayMs` after the last change
// (and at least every `maxWaitMs` while changes go on), so that a program killed a moment
// after an edit leaves it on disk; removed once the work is saved or the person lets it go.
// `write(path, text, projectPath)` answers the path really written; `discard(path)` removes
// it. Writes and removals run one after another, in the order they were asked for.
export function createRecoveryKeeper({ write, discard, delayMs = 500, maxWaitMs = 2000, timers = systemTimers, onError = () => {} }) {
  let timer = null;
  let firstPendingAt = 0;
  let model;
  let held = null; // the model whose work the person let go: not written again
  let written = ''; // the recovery file this editor wrote and has not removed
  let queue = Promise.resolve();
  const run = (job) => (queue = queue.then(job).catch(onError));
  const cancel = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    firstPendingAt = 0;
  };
  const remove = () =>
    run(async () => {
      if (!written) return;
      const path = written;
      written = '';
      await discard(path);
    });
  const writeNow = (m) =>
    run(async () => {
      if (!m || m === held || !m.dirty || !m.doc.sourcePath || !(m.doc.duration > 0)) return;
      const target = recoveryPathFor(m.projectPath, m.doc.sourcePath);
      if (target === m.projectPath) return;
      const real = String((await write(target, serializeProject(m.doc), m.projectPath || null)) || target);
      // A project saved under another name meanwhile has its own recovery file now.
      if (written && written !== real) await discard(written);
      written = real;
    });
  const schedule = () => {
    const now = timers.now();
    if (!firstPendingAt) firstPendingAt = now;
    const wait = Math.max(0, Math.min(delayMs, firstPendingAt + maxWaitMs - now));
    if (timer !== null) timers.clearTimeout(timer);
    const m = model;
    timer = timers.setTimeout(() => {
      timer = null;
      firstPendingAt = 0;
      writeNow(m);
    }, wait);
  };

  return {
    get written() {
      return written;
    },
    // The model changed (an edit, an undo, a save) or another one was opened.
    changed(m) {
      if (m !== model) {
        // Another edit opened: the last change of the one before is written, and its
        // recovery file stays (work that no save and no answer settled).
        if (timer !== null) {
          cancel();
          writeNow(model);
        }
        run(async () => {
          written = '';
        });
        if (held && held !== m) held = null;
        model = m;
      }
      if (!m || m === held) return;
      if (!m.dirty) {
        cancel();
        remove();
        return;
      }
      schedule();
    },
    // Writes a pending change at once (the page is going away).
    flush() {
      if (timer === null) return queue;
      cancel();
      return writeNow(model);
    },
    // The person chose not to save: nothing more is written for this work and its
    // recovery file goes.
    letGo(m = model) {
      held = m;
      cancel();
      return remove();
    },
    // The recovery file a restored edit came from is this editor's to keep current and to
    // remove once the work is saved.
    adopt(path) {
      return run(async () => {
        if (written && written !== path) await discard(written);
        written = path;
      });
    },
    // A recovery file the person declined ("Start afresh").
    drop(path) {
      return run(async () => {
        if (written === path) written = '';
        await discard(path);
      });
    },
    // Settles every write and removal asked for so far.
    idle: () => queue,
  };
}
