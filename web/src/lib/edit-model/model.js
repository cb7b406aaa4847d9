// The editor's store: the open project's document, the operations that change it, one
// undo stack, the saved state and the project token that agents' writes must carry.
// The timeline, the inspector, the keyboard and `apply_ops` all call `apply`.
import { createHistory } from './history.js';
import { normalizeProject } from './document.js';
import { OpError } from './registry.js';
import { editLimitError } from './limits.js';
import { buildTimeMap } from '../timeline/time-map.js';

export { OpError };

export const FOREIGN_PROJECT =
  'Refused: expectProject does not name the project open in the editor (the user may have opened another one). Call get_timeline to read the open project and its projectToken, then retry.';

export const MISSING_PROJECT =
  'Refused: this tool changes the project, so it needs "expectProject" (the projectToken that get_timeline gives). Call get_timeline, then retry with it.';

let tokenSeq = 0;
export function newProjectToken() {
  tokenSeq += 1;
  const rnd = Math.floor(Math.random() * 0x1000000).toString(36);
  return `p${Date.now().toString(36)}${tokenSeq.toString(36)}${rnd}`;
}

// The film's clock for a document: kept segments, speed ranges and every registered
// part's own slow-downs and holds.
export function timeMapOf(registry, doc) {
  const speeds = [...(doc.speedRanges || [])];
  const holds = [];
  for (const timing of registry.timingSources) {
    const t = timing(doc) || {};
    if (Array.isArray(t.speeds)) speeds.push(...t.speeds);
    if (Array.isArray(t.holds)) holds.push(...t.holds);
  }
  return buildTimeMap({ duration: doc.duration, kept: doc.kept, speeds, holds });
}

// How many ops a batch applies before its first copy of the document (see apply).
const CHECKPOINT_OPS = 64;

const clone = (v) => (typeof structuredClone === 'function' ? structuredClone(v) : JSON.parse(JSON.stringify(v)));

// What an op is given besides the working document and itself (see registry.js).
function opContext(registry, work, batch) {
  return {
    registry,
    batch,
    get duration() {
      return Number(work.duration) || 0;
    },
    map: () => timeMapOf(registry, work),
    newId(prefix) {
      work.idSeq = (Number(work.idSeq) || 0) + 1;
      return `${prefix}${work.idSeq}`;
    },
  };
}

// `savedDoc`: what the project file holds when that is not `doc` (work restored from an
// automatic save opens unsaved).
export function createEditModel({ registry, doc, projectPath = null, history = createHistory(), savedDoc = null }) {
  let current = normalizeProject(registry, doc);
  let saved = savedDoc ? normalizeProject(registry, savedDoc) : current;
  let path = projectPath;
  let token = newProjectToken();
  let mapCache = null;
  const listeners = new Set();

  const emit = (why) => {
    mapCache = null;
    for (const fn of [...listeners]) fn(why);
  };

  // Applies `ops` in order as one undo step. Each op stands alone: a refused op leaves
  // the document as the previous op left it and shows in `rejected` with its reason.
  function apply(ops, { coalesce = null, label = '' } = {}) {
    if (!Array.isArray(ops)) throw new OpError('"ops" must be an array of operations');
    // A refused op leaves the document as the ops before it left it. Rather than a copy
    // of the whole document before every op (a batch of thousands, an imported subtitle
    // file, took minutes), a copy after 64 ops, then after twice as many each time: a
    // refused op goes back to the last copy and the ops since are done again.
    let base = clone(current);
    let work = clone(base);
    let since = [];
    let every = CHECKPOINT_OPS;
    const applied = [];
    const rejected = [];
    // Shared by the ops of this batch; the ops' own work once it has applied (`after`).
    const batch = {};
    const later = [];
    ops.forEach((op, index) => {
      const name = op && typeof op === 'object' ? op.op : undefined;
      const def = typeof name === 'string' ? registry.ops.get(name) : undefined;
      if (!def) {
        rejected.push({ index, op: name ?? null, error: typeof name === 'string' ? `unknown operation "${name}"` : 'an operation needs an "op" member' });
        return;
      }
      if (since.length >= every) {
        base = clone(work);
        since = [];
        every *= 2;
      }
      try {
        const result = def.apply(work, op, opContext(registry, work, batch));
        // An operation that takes a list past its limit is refused like any other.
        const over = editLimitError(work);
        if (over) throw new OpError(over);
        applied.push({ index, op: name, ...(result || {}) });
        since.push([def, op]);
        if (def.after) later.push([def, op]);
      } catch (e) {
        if (!(e instanceof OpError)) throw e;
        work = clone(base);
        for (const [d, o] of since) d.apply(work, o, opContext(registry, work, batch));
        rejected.push({ index, op: name, error: e.message });
      }
    });
    work = normalizeProject(registry, work);
    const changed = applied.length > 0 && JSON.stringify(work) !== JSON.stringify(current);
    if (changed) {
      history.push({ label: label || applied.map((a) => a.op).join(', '), before: current, after: work, applied }, coalesce);
      current = work;
      emit('apply');
    }
    for (const [d, o] of later) d.after(model, o);
    return { applied, rejected, changed };
  }

  function step(entry, which) {
    if (!entry) return null;
    current = entry[which];
    emit(which === 'before' ? 'undo' : 'redo');
    return { label: entry.label, applied: entry.applied };
  }

  const model = {
    registry,
    get doc() {
      return current;
    },
    get token() {
      return token;
    },
    get projectPath() {
      return path;
    },
    get dirty() {
      return current !== saved;
    },
    get canUndo() {
      return history.canUndo();
    },
    get canRedo() {
      return history.canRedo();
    },
    history,
    apply,
    undo: () => step(history.undo(), 'before'),
    redo: () => step(history.redo(), 'after'),
    // Ends a drag: the next change is a new undo step.
    seal: () => history.seal(),
    map() {
      if (!mapCache) mapCache = timeMapOf(registry, current);
      return mapCache;
    },
    // Refuses a write meant for another project.
    expect(expectProject) {
      if (expectProject !== token) throw new OpError(expectProject == null || expectProject === '' ? MISSING_PROJECT : FOREIGN_PROJECT);
    },
    // After a save: the file now holds this state. Saving under another path makes it
    // another project for the agents (a new token).
    markSaved(savedPath = path) {
      saved = current;
      if (savedPath && savedPath !== path) {
        path = savedPath;
        token = newProjectToken();
      }
      emit('saved');
      return token;
    },
    // Facts learnt after opening (the probed duration): not an edit, no undo step, and
    // the saved state is unchanged when nothing else changed.
    amend(patch) {
      const wasSaved = current === saved;
      const fix = (d) => normalizeProject(registry, { ...d, ...patch });
      const map = new Map();
      const once = (d) => {
        if (!map.has(d)) map.set(d, fix(d));
        return map.get(d);
      };
      history.rewrite(once);
      current = once(current);
      saved = wasSaved ? current : once(saved);
      emit('amend');
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
  return model;
}
