// Captions from the recording's speech: the switch of the inspector. Its state is the
// project's (saved with it); turning it on transcribes the recording once and the cues
// become captions in the same step, turning it off takes them away again.
import { signal } from '@preact/signals';
import * as cmd from '../../kit/commands/editor.js';
import { errorText, listen, inShell } from '../../kit/bridge.js';
import { speechCaptionOps, needsTranscript } from '../../lib/captions/speech-switch.js';
import { editor } from './store.js';

const { state: s, actions: a } = editor;
// The transcription under way: {state: idle|working|failed, pct, error}.
export const captions = signal({ state: 'idle', pct: 0, error: '' });

export async function setSpeechCaptions(on) {
  const m = a.model();
  if (!m || captions.value.state === 'working') return;
  if (!on || !needsTranscript(m.doc)) {
    a.apply(speechCaptionOps(m.doc, on), { label: 'Captions from speech' });
    captions.value = { state: 'idle', pct: 0, error: '' };
    return;
  }
  captions.value = { state: 'working', pct: 0, error: '' };
  let end = () => {};
  if (inShell()) end = listen('asr-progress', (p) => (captions.value = { ...captions.value, pct: Number(p) || Number(p && p.percent) || 0 }));
  try {
    const cues = await cmd.asrTranscribe(s.media.value.video);
    // Another project was opened meanwhile: the transcript was not for it.
    if (a.model() !== m) return (captions.value = { state: 'idle', pct: 0, error: '' });
    a.apply(speechCaptionOps(m.doc, true, Array.isArray(cues) ? cues : []), { label: 'Captions from speech' });
    captions.value = { state: 'idle', pct: 100, error: '' };
  } catch (e) {
    captions.value = { state: 'failed', pct: 0, error: errorText(e) };
  } finally {
    end();
  }
}
