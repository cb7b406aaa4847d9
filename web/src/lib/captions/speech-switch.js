// The "Captions from speech" switch as operations: on, the recogniser's cues become the
// project's speech captions (any earlier speech captions replaced, never doubled); off,
// they go. Either way one step with the switch itself, so undo puts both back.
import { cuesToOps } from './cues.js';

const speechIds = (doc) => doc.subtitles.filter((c) => c.from === 'speech' && !c.insertId).map((c) => c.id);

// Whether turning the switch on needs the recogniser: not when the speech captions are
// there already (the switch was turned off and the undo brought them back, say).
export const needsTranscript = (doc) => speechIds(doc).length === 0;

export function speechCaptionOps(doc, on, cues = null) {
  const ops = [{ op: 'set_speech_captions', on }];
  if (!on || cues) ops.push(...speechIds(doc).map((id) => ({ op: 'del_text', id })));
  if (on && cues) ops.push(...cuesToOps(cues, doc.duration || Infinity).map((o) => ({ ...o, from: 'speech' })));
  return ops;
}
