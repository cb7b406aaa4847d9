// One undo stack for the whole project. An entry holds the document before and after a
// batch of operations. A drag sends many batches with one `coalesce` key: while the key
// stays the same and the gesture is open, they fold into one entry, so one undo puts the
// block back where the drag began.

export function createHistory({ limit = 500, coalesceMs = 1000, now = () => Date.now() } = {}) {
  let done = [];
  let undone = [];
  let open = null; // {key, at}

  return {
    push(entry, coalesce) {
      undone = [];
      const top = done[done.length - 1];
      const t = now();
      if (coalesce && open && open.key === coalesce && top && top.coalesce === coalesce && t - open.at <= coalesceMs) {
        top.after = entry.after;
        top.applied = [...top.applied, ...entry.applied];
        open.at = t;
        return top;
      }
      const e = { ...entry, coalesce: coalesce || null };
      done.push(e);
      if (done.length > limit) done = done.slice(done.length - limit);
      open = coalesce ? { key: coalesce, at: t } : null;
      return e;
    },
    // Ends the open gesture (pointer up): the next batch starts a new entry.
    seal() {
      open = null;
    },
    undo() {
      open = null;
      const e = done.pop();
      if (e) undone.push(e);
      return e || null;
    },
    redo() {
      open = null;
      const e = undone.pop();
      if (e) done.push(e);
      return e || null;
    },
    // Every document the stack can bring back, undone steps included.
    states: () => [...done, ...undone].flatMap((e) => [e.before, e.after]),
    canUndo: () => done.length > 0,
    canRedo: () => undone.length > 0,
    peekUndo: () => done[done.length - 1] || null,
    peekRedo: () => undone[undone.length - 1] || null,
    // Carries a fact learnt later (the probed duration) into every stored state.
    rewrite(fn) {
      for (const e of [...done, ...undone]) {
        e.before = fn(e.before);
        e.after = fn(e.after);
      }
    },
    clear() {
      done = [];
      undone = [];
      open = null;
    },
    get size() {
      return done.length;
    },
  };
}
