// The plug-in points of the edit model. The editor's own parts (cuts, speed, zoom,
// captions, cards, chapters) and the media panels and the director register here the
// same way:
//   - fields: a top-level member of the project document with its default and its
//     normaliser (run on load and after every batch);
//   - ops: named operations {apply(doc, op, ctx)} that change the document;
//   - timeline parts: members of the agents' `get_timeline` description;
//   - export parts: arguments of the export request built from the document.
// A registry is a value; `createRegistry()` gives an empty one and `coreRegistry()` (in
// core.js) one holding the editor's own parts. Also OpError, the refusal of an op, and the
// readers of an op's members (objects, present members, numbers) the parts share.

export class OpError extends Error {}

// An object that is not an array; a member that is there and not null.
export const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const has = (o, k) => o[k] !== undefined && o[k] !== null;

// A number member: absent gives `def`; present but not a number is refused.
export function num(op, key, def) {
  if (!has(op, key)) {
    if (def === undefined) throw new OpError(`${op.op}: "${key}" is required`);
    return def;
  }
  const v = Number(op[key]);
  if (!Number.isFinite(v) || typeof op[key] === 'boolean') throw new OpError(`${op.op}: "${key}" must be a number`);
  return v;
}

export function createRegistry() {
  const fields = new Map();
  const ops = new Map();
  const timelineParts = [];
  const exportParts = [];
  const timingSources = [];
  return {
    fields,
    ops,
    timelineParts,
    exportParts,
    timingSources,
    // `defaults()` returns a fresh value; `normalize(value, doc)` returns the value to keep.
    defineField(name, { defaults, normalize = (v) => v }) {
      if (fields.has(name)) throw new Error(`field "${name}" is already defined`);
      fields.set(name, { defaults, normalize });
    },
    // `apply(doc, op, ctx)` changes `doc` (a working copy) in place and returns what was
    // applied (an object for the list the agent reads) or throws an OpError with the
    // reason the op was refused. `ctx` holds {duration, map(), newId(prefix), batch (an
    // object shared by the ops of one batch)}. `after(model, op)`, when given, runs once the
    // whole batch has applied, for an op that was not refused (work started in the
    // background on the edited document).
    defineOp(name, { apply, label, after }) {
      if (ops.has(name)) throw new Error(`operation "${name}" is already defined`);
      ops.set(name, { apply, label: label || name, after });
    },
    // `describe(doc, ctx)` returns an object merged into `get_timeline`'s answer.
    defineTimelinePart(describe) {
      timelineParts.push(describe);
    },
    // `build(doc, ctx)` returns an object merged into the export request.
    defineExportPart(build) {
      exportParts.push(build);
    },
    // `timing(doc)` returns {speeds: [[start, end, speed]], holds: [{t, dur, id}]}: how
    // this part changes the film's clock (slow-motion, insert cards, freeze frames), so
    // that every part maps source and output time the same way.
    defineTiming(timing) {
      timingSources.push(timing);
    },
  };
}
