// The film's ends: the cover picture shown first (with its transition) and the outro,
// as a project field, an operation and the export's arguments.
import { OpError, isObj } from '../edit-model/registry.js';

export const COVER_TRANSITIONS = ['none', 'dissolve', 'black', 'white'];
// An outro is a video file ("video") or a picture as a data URL ("graphic").
export const OUTRO_TYPES = ['none', 'video', 'graphic'];

export const ENDS_DEFAULTS = Object.freeze({ coverData: '', coverDuration: 3, coverTransition: 'dissolve', coverTransitionDur: 0.5, outroType: 'none', outroData: '' });

export function installEnds(r) {
  r.defineField('ends', { defaults: () => ({ ...ENDS_DEFAULTS }), normalize: (v) => ({ ...ENDS_DEFAULTS, ...(isObj(v) ? v : {}) }) });
  r.defineOp('set_ends', {
    label: 'Cover and outro',
    apply(doc, op) {
      const next = { ...doc.ends };
      for (const [k, v] of Object.entries(op)) {
        if (k === 'op') continue;
        if (!(k in ENDS_DEFAULTS)) throw new OpError(`set_ends: unknown setting "${k}"`);
        if (typeof v !== typeof ENDS_DEFAULTS[k]) throw new OpError(`set_ends: "${k}" must be a ${typeof ENDS_DEFAULTS[k]}`);
        next[k] = v;
      }
      next.coverDuration = Math.min(10, Math.max(0.1, next.coverDuration));
      next.coverTransitionDur = Math.min(2, Math.max(0.1, next.coverTransitionDur));
      if (!COVER_TRANSITIONS.includes(next.coverTransition)) throw new OpError(`set_ends: coverTransition is one of ${COVER_TRANSITIONS.join(', ')}`);
      if (!OUTRO_TYPES.includes(next.outroType)) throw new OpError(`set_ends: outroType is one of ${OUTRO_TYPES.join(', ')}`);
      doc.ends = next;
      return { ...next, coverData: next.coverData ? '(set)' : '' };
    },
  });
  r.defineExportPart((doc) => {
    const e = doc.ends;
    const out = {};
    if (e.coverData) {
      out.coverData = e.coverData;
      out.coverDuration = e.coverDuration;
      if (e.coverTransition !== 'none') out.coverTransition = { style: e.coverTransition, duration: e.coverTransitionDur };
    }
    if (e.outroType !== 'none' && e.outroData) {
      out.outroType = e.outroType;
      out.outroData = e.outroData;
    }
    return out;
  });
}
