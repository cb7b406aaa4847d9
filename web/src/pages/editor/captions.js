// Captions from the recording's speech: the recogniser's cues become captions of the
// project (one undo step), drawn by the export. The captions panel (panels/captions)
// brings the full editing; this is the switch the editor has without it.
import { signal } from '@preact/signals';
import * as cmd from '../../kit/commands/editor.js';
import { errorText, listen, inShell } from '../../kit/bridge.js';
import { editor } from './store.js';

const { state: s, actions: a } = editor;
export const captions = signal({ on: false, state: 'idle', pct: 0, error: '' });

const CJK = /[\u3400-\u9fff]/;

export async function setSpeechCaptions(on) {
  const m = a.model();
  if (!m) return;
  if (!on) {
    const ids = m.doc.subtitles.filter((c) => !c.insertId).map((c) => c.id);
    if (ids.length) a.apply(ids.map((id) => ({ op: 'del_text', id })), { label: 'Captions off' });
    captions.value = { on: false, state: 'idle', pct: 0, error: '' };
    return;
  }
  captions.value = { on: true, state: 'working', pct: 0, error: '' };
  let end = () => {};
  if (inShell()) end = listen('asr-progress', (p) => (captions.value = { ...captions.value, pct: Number(p) || Number(p && p.percent) || 0 }));
  try {
    const cues = await cmd.asrTranscribe(s.media.value.video);
    const list = (Array.isArray(cues) ? cues : []).filter((c) => c && String(c.text || '').trim() && c.end > c.start);
    a.apply(
      list.map((c) => ({ op: 'add_text', t: c.start, dur: c.end - c.start, [CJK.test(c.text) ? 'zh' : 'en']: String(c.text).trim() })),
      { label: 'Captions from speech' },
    );
    captions.value = { on: true, state: 'done', pct: 100, error: '' };
  } catch (e) {
    captions.value = { on: false, state: 'failed', pct: 0, error: errorText(e) };
  } finally {
    end();
  }
}
