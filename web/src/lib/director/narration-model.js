// The narration in the project document, as parts of the edit model: the field
// `narration` {lines, voice, persona}, the operations that change it (so the director,
// the narration list, the timeline and the agents share one undo history), its part of
// `get_timeline`, and its voice takes in the export request.
//
// A line: {id, tStart, tEnd, text, keep, take: {path, duration, inOffset, lufs: its
// integrated loudness as measured in the take, when known} | null,
// checks: [texts of the passes that changed it], from: the words before the passes,
// notes: [{key, vars}] what the director found of it (too long for its slot, a take cut
// back, names or numbers nothing of the recording shows; faults.js, worded by the page),
// voiceError: why its voicing failed (the engine's text, or NO_TAKE when the engine gave
// no take without saying why) | null}. A line whose voicing failed stays, unvoiced.
// Times are source seconds; the export places takes on the film through the time map.

const num = (v, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const isObj = (v) => v != null && typeof v === 'object' && !Array.isArray(v);

export class NarrationOpError extends Error {}

const isNote = (n) => isObj(n) && typeof n.key === 'string' && n.key.startsWith('director.');
const noteOf = (n) => ({ key: n.key, vars: isObj(n.vars) ? n.vars : {} });

function normalizeTake(t) {
  if (!isObj(t) || typeof t.path !== 'string' || !t.path) return null;
  const take = { path: t.path, duration: Math.max(0, num(t.duration)), inOffset: Math.max(0, num(t.inOffset)) };
  if (typeof t.lufs === 'number' && Number.isFinite(t.lufs)) take.lufs = t.lufs;
  return take;
}

export function normalizeLine(l, duration = Infinity) {
  const tStart = Math.min(Math.max(0, num(l.tStart)), duration);
  const tEnd = Math.min(Math.max(tStart + 0.2, num(l.tEnd, tStart + 2)), Math.max(duration, tStart + 0.2));
  return {
    id: String(l.id),
    tStart,
    tEnd,
    text: typeof l.text === 'string' ? l.text : '',
    keep: l.keep !== false,
    take: normalizeTake(l.take),
    checks: Array.isArray(l.checks) ? l.checks.filter((c) => typeof c === 'string') : [],
    notes: Array.isArray(l.notes) ? l.notes.filter(isNote).map((n) => ({ key: n.key, vars: isObj(n.vars) ? n.vars : {} })) : [],
    from: typeof l.from === 'string' ? l.from : null,
    voiceError: !normalizeTake(l.take) && typeof l.voiceError === 'string' && l.voiceError ? l.voiceError : null,
  };
}

export function normalizeNarration(v, doc = {}) {
  const d = num(doc.duration, 0) > 0 ? doc.duration : Infinity;
  const n = isObj(v) ? v : {};
  const lines = (Array.isArray(n.lines) ? n.lines : []).filter((l) => isObj(l) && l.id != null).map((l) => normalizeLine(l, d));
  lines.sort((a, b) => a.tStart - b.tStart);
  return {
    lines,
    voice: isObj(n.voice) ? n.voice : null,
    persona: isObj(n.persona) ? n.persona : null,
    brief: isObj(n.brief) ? n.brief : null,
    dropped: (Array.isArray(n.dropped) ? n.dropped : []).filter(isObj),
  };
}

const findLine = (doc, id) => {
  const l = doc.narration.lines.find((x) => x.id === String(id));
  if (!l) throw new NarrationOpError(`no narration line "${id}"`);
  return l;
};

// The edit model's registry (lib/edit-model/registry.js), and the OpError class its ops
// throw to refuse an operation with a reason.
export function installNarration(registry, { OpError = NarrationOpError } = {}) {
  const refuse = (fn) => (doc, op, ctx) => {
    try {
      return fn(doc, op, ctx);
    } catch (e) {
      if (e instanceof NarrationOpError) throw new OpError(e.message);
      throw e;
    }
  };
  registry.defineField('narration', { defaults: () => ({ lines: [], voice: null, persona: null, brief: null, dropped: [] }), normalize: normalizeNarration });

  // The director's result: every line at once (one undo step).
  registry.defineOp('set_narration', {
    label: 'narration',
    apply: refuse((doc, op, ctx) => {
      if (!Array.isArray(op.lines)) throw new NarrationOpError('"lines" must be a list');
      const lines = op.lines.map((l) => normalizeLine({ ...l, id: l.id ?? ctx.newId('n') }, ctx.duration || Infinity));
      doc.narration = {
        ...doc.narration,
        lines,
        ...(op.voice !== undefined ? { voice: op.voice } : {}),
        ...(op.persona !== undefined ? { persona: op.persona } : {}),
        dropped: Array.isArray(op.dropped) ? op.dropped : [],
      };
      return { lines: lines.length };
    }),
  });
  // New words for a line: its take no longer says them.
  registry.defineOp('edit_narration', {
    label: 'narration text',
    apply: refuse((doc, op) => {
      const l = findLine(doc, op.id);
      if (typeof op.text !== 'string' || !op.text.trim()) throw new NarrationOpError('a line needs words; delete it instead');
      if (op.text !== l.text) {
        l.from = l.from ?? l.text;
        l.text = op.text;
        l.take = normalizeTake(op.take) ?? null;
        l.voiceError = null;
        // What was found of the old words is not true of the new ones.
        l.notes = [];
      }
      if (Array.isArray(op.checks)) l.checks = op.checks.filter((c) => typeof c === 'string');
      return { id: l.id };
    }),
  });
  // A line moved to source second `t` (its length kept).
  registry.defineOp('move_narration', {
    label: 'narration move',
    apply: refuse((doc, op, ctx) => {
      const l = findLine(doc, op.id);
      const t = num(op.t, NaN);
      if (!Number.isFinite(t)) throw new NarrationOpError('"t" must be a number of seconds');
      const len = l.tEnd - l.tStart;
      const max = ctx.duration > 0 ? Math.max(0, ctx.duration - len) : Infinity;
      l.tStart = Math.min(Math.max(0, t), max);
      l.tEnd = l.tStart + len;
      return { id: l.id, t: l.tStart };
    }),
  });
  // A line the checks dropped put back at its place, unvoiced: the person keeps it anyway.
  registry.defineOp('keep_dropped_narration', {
    label: 'narration kept',
    apply: refuse((doc, op, ctx) => {
      const list = doc.narration.dropped ?? [];
      const d = Number.isInteger(op.index) ? list[op.index] : null;
      if (!d || typeof d.text !== 'string' || !d.text.trim()) throw new NarrationOpError('there is no dropped line at that place');
      const t = num(d.t, 0);
      const line = normalizeLine({ id: ctx.newId('n'), tStart: t, tEnd: Number.isFinite(d.tEnd) && d.tEnd > t ? d.tEnd : t + 3, text: d.text, take: null }, ctx.duration || Infinity);
      doc.narration.lines = [...doc.narration.lines, line].sort((a, b) => a.tStart - b.tStart);
      doc.narration.dropped = list.filter((x) => x !== d);
      return { id: line.id };
    }),
  });
  registry.defineOp('del_narration', {
    label: 'narration delete',
    apply: refuse((doc, op) => {
      const l = findLine(doc, op.id);
      doc.narration.lines = doc.narration.lines.filter((x) => x !== l);
      return { id: l.id };
    }),
  });
  registry.defineOp('set_narration_take', {
    label: 'narration take',
    apply: refuse((doc, op) => {
      const l = findLine(doc, op.id);
      l.take = normalizeTake(op.take);
      // A failed voicing keeps its reason with the line; a take clears it. A take cut back
      // to its slot says so among the line's checks.
      l.voiceError = l.take ? null : typeof op.error === 'string' && op.error ? op.error : null;
      if (isNote(op.note)) l.notes = [...l.notes.filter((n) => n.key !== op.note.key), noteOf(op.note)];
      return { id: l.id, voiced: Boolean(l.take) };
    }),
  });
  registry.defineOp('set_narration_voice', {
    label: 'narration voice',
    apply: refuse((doc, op) => {
      if (op.voice !== undefined) doc.narration.voice = isObj(op.voice) ? op.voice : null;
      if (op.persona !== undefined) doc.narration.persona = isObj(op.persona) ? op.persona : null;
      if (op.brief !== undefined) doc.narration.brief = isObj(op.brief) ? op.brief : null;
      return {};
    }),
  });

  // The agents' view: the narration lines and their takes (clip ids, track, measured
  // level); start/end in source seconds, outputStart/outputEnd where the film plays them; a
  // line that starts in a cut says so (the film plays it where it resumes).
  registry.defineTimelinePart((doc, ctx = {}) => {
    const onFilm = (t) => (typeof ctx.map?.toOutput === 'function' ? Math.round(ctx.map.toOutput(t) * 1000) / 1000 : undefined);
    return {
      narration: doc.narration.lines.map((l) => ({
        id: l.id, start: l.tStart, end: l.tEnd, outputStart: onFilm(l.tStart), outputEnd: onFilm(l.tEnd), text: l.text, voiced: Boolean(l.take),
        ...(l.voiceError ? { voiceError: l.voiceError } : {}),
        ...(inCut(l, ctx.map) ? { inCut: true } : {}),
      })),
      voiceoverTakes: doc.narration.lines
        .filter((l) => l.take)
        .map((l) => ({ clipId: l.id, track: 'narration', start: l.tStart, outputStart: onFilm(l.tStart), duration: l.take.duration, path: l.take.path, ...(l.take.lufs != null ? { lufs: l.take.lufs } : {}) })),
    };
  });

  registry.defineExportPart((doc, ctx) => {
    const clips = narrationClips(doc, ctx.edited);
    return clips.length ? { voiceoverClips: clips } : {};
  });
}

const round3 = (v) => Math.round(Number(v) * 1000) / 1000;

// Whether the line starts in a stretch the edit cut out.
export function inCut(line, map) {
  return Boolean(map && typeof map.isKept === 'function' && typeof map.toOutput === 'function' && !map.isKept(line.tStart));
}

// The takes as the export mixes them: [path, film start, in-point, length, gain], placed
// on the film through `map` (toOutput of source seconds). A line that starts in a cut is
// played where the film resumes (the nearest time the film keeps), never left out.
export function narrationClips(doc, map) {
  const out = [];
  for (const l of doc.narration?.lines ?? []) {
    if (!l.take || l.keep === false) continue;
    const at = map && typeof map.toOutput === 'function' ? map.toOutput(l.tStart) : l.tStart;
    if (!Number.isFinite(at)) continue;
    out.push([l.take.path, round3(at), l.take.inOffset ?? 0, l.take.duration, 1]);
  }
  return out;
}

// The director's voiced lines as a set_narration op: texts, takes and the checks that
// changed each line (from diffSegments).
export function narrationOp(voicedLines, diff = null, extra = {}) {
  // Each voiced line's record is the one of the written line it was voiced from: the
  // same draft line (the voicing may have moved it to make room for a take), else the
  // same start.
  const left = [...(diff?.lines ?? [])];
  const recordOf = (l) => {
    let k = Number.isInteger(l?.draftLine) ? left.findIndex((d) => d.seg.draftLine === l.draftLine) : -1;
    if (k < 0) k = left.findIndex((d) => !Number.isInteger(d.seg.draftLine) && Math.abs(d.seg.tStart - l.tStart) < 0.05);
    return k < 0 ? null : left.splice(k, 1)[0];
  };
  return {
    op: 'set_narration',
    lines: voicedLines.map((l) => {
      const d = recordOf(l);
      return {
        tStart: l.tStart,
        tEnd: l.tEnd,
        text: l.narration,
        keep: true,
        take: l.take ? { path: l.take.path, duration: l.take.duration, inOffset: l.take.inOffset ?? 0, ...(l.take.lufs != null ? { lufs: l.take.lufs } : {}) } : null,
        checks: d?.changed ? d.notes : [],
        notes: [
          ...(isNote(l.fitNote) ? [noteOf(l.fitNote)] : []),
          ...(Array.isArray(l.unsupported) && l.unsupported.length ? [{ key: 'director.note.unsupported', vars: { words: l.unsupported } }] : []),
        ],
        from: d?.changed ? d.from : null,
        voiceError: l.take ? null : l.voiceError ?? null,
      };
    }),
    dropped: (diff?.dropped ?? []).map((x) => ({ t: x.seg.tStart, ...(Number.isFinite(x.seg.tEnd) ? { tEnd: x.seg.tEnd } : {}), text: x.seg.narration, checks: x.notes })),
    ...extra,
  };
}
