// The webcam picture (sent to the export once the person changed it), the digital-human presenter and picture-in-picture clips: fields,
// operations and the export's arguments. Positions are shares of the output frame; clip
// times are on the finished film.
import { OpError, isObj } from '../edit-model/registry.js';

export const WEBCAM_DEFAULTS = Object.freeze({ hidden: false, shrinkHighlight: true, mirror: false, x: 0.85, y: 0.8, scale: 0.22, rotation: 0, radius: 0.5, borderWidth: 0, latency: 0, aspect: '1:1', borderColor: '#ffffff' });
export const SHAPES = { circle: { radius: 0.5, aspect: '1:1' }, rounded: { radius: 0.15, aspect: '4:3' }, square: { radius: 0, aspect: '1:1' } };
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function installOverlays(r) {
  r.defineField('webcam', { defaults: () => ({ ...WEBCAM_DEFAULTS }), normalize: (v) => ({ ...WEBCAM_DEFAULTS, ...(isObj(v) ? v : {}) }) });
  r.defineField('avatars', { defaults: () => [], normalize: (v) => (Array.isArray(v) ? v.filter((c) => isObj(c) && c.path) : []) });
  r.defineField('pips', { defaults: () => [], normalize: (v) => (Array.isArray(v) ? v.filter((c) => isObj(c) && c.path) : []) });
  r.defineOp('set_webcam', {
    label: 'Webcam',
    apply(doc, op) {
      const next = { ...doc.webcam };
      for (const [k, v] of Object.entries(op)) {
        if (k === 'op') continue;
        if (k === 'shape') {
          if (!SHAPES[v]) throw new OpError(`set_webcam: shape is one of ${Object.keys(SHAPES).join(', ')}`);
          Object.assign(next, SHAPES[v]);
          continue;
        }
        if (!(k in WEBCAM_DEFAULTS)) throw new OpError(`set_webcam: unknown setting "${k}"`);
        if (typeof v !== typeof WEBCAM_DEFAULTS[k]) throw new OpError(`set_webcam: "${k}" must be a ${typeof WEBCAM_DEFAULTS[k]}`);
        next[k] = v;
      }
      next.x = clamp(next.x, 0, 1);
      next.y = clamp(next.y, 0, 1);
      next.scale = clamp(next.scale, 0.05, 1);
      next.radius = clamp(next.radius, 0, 0.5);
      next.custom = true;
      doc.webcam = next;
      return { ...next };
    },
  });
  for (const [kind, list, prefix] of [['avatar', 'avatars', 'av'], ['pip', 'pips', 'pip']]) {
    r.defineOp(`add_${kind}`, {
      label: kind === 'avatar' ? 'Presenter' : 'Picture in picture',
      apply(doc, op, ctx) {
        if (typeof op.path !== 'string' || !op.path) throw new OpError(`add_${kind}: "path" is required`);
        const dur = Number(op.dur);
        if (!(dur > 0)) throw new OpError(`add_${kind}: "dur" must be positive`);
        const clip = { id: ctx.newId(prefix), path: op.path, tStart: Math.max(0, Number(op.tStart) || 0), dur, x: clamp(Number(op.x ?? 0.82), 0, 1), y: clamp(Number(op.y ?? 0.75), 0, 1) };
        if (kind === 'avatar') Object.assign(clip, { size: clamp(Number(op.size ?? 0.3), 0.05, 1), radius: clamp(Number(op.radius ?? 0.5), 0, 0.5) });
        else Object.assign(clip, { wFrac: clamp(Number(op.wFrac ?? 0.3), 0.05, 1), hFrac: clamp(Number(op.hFrac ?? 0.3), 0.05, 1), volume: clamp(Number(op.volume ?? 1), 0, 2), fade: op.fade !== false });
        doc[list] = [...doc[list], clip];
        return { id: clip.id, tStart: clip.tStart, dur };
      },
    });
    r.defineOp(`del_${kind}`, {
      label: 'Delete clip',
      apply(doc, op) {
        const c = doc[list].find((x) => x.id === op.id);
        if (!c) throw new OpError(`del_${kind}: no clip "${op.id}"`);
        doc[list] = doc[list].filter((x) => x !== c);
        return { id: c.id };
      },
    });
  }
  r.defineExportPart((doc) => exportOverlays(doc));
}

export function exportOverlays(doc) {
  const w = doc.webcam;
  const out = {};
  if (w.custom) Object.assign(out, {
    webcamHidden: w.hidden, webcamShrinkHighlight: w.shrinkHighlight, webcamMirror: w.mirror, webcamX: w.x, webcamY: w.y, webcamScale: w.scale,
    webcamRotation: w.rotation, webcamRadius: w.radius, webcamBorderWidth: w.borderWidth, webcamLatency: w.latency, webcamAspect: w.aspect, webcamBorderColor: w.borderColor,
  });
  if (doc.avatars.length) out.avatars = doc.avatars.map(({ id: _id, ...c }) => c);
  if (doc.pips.length) out.pipVideos = doc.pips.map(({ id: _id, ...c }) => c);
  return out;
}
