// Voicing the captions: how a request to voice them is read (the `dub_subtitles` tool and
// the `dub_cues` op take the same arguments and refuse the same way), and `dub_cues`, which
// re-voices a few edited captions once the batch that edited them has applied.
import { OpError } from '../edit-model/registry.js';
import { voiceTrackOf } from '../sound/mix.js';
import { layerCues } from './cues.js';

export const TONES = ['auto', 'none', 'hype', 'fun', 'pro', 'calm', 'warm'];
export const DUB_RUNNING = 'Captions are being voiced already — poll dub_subtitles {"action":"status"}.';

const isPaid = (voice, cloud) => cloud === true || /^(cloud|elevenlabs|gemini|qwen|azure|openai)[:/]/i.test(String(voice || ''));

// Reads a voicing request against `doc`, or refuses it (an OpError) before anything
// starts. `current` is the voicing in use {speed, tone, voice}, `layer` the caption layer
// voiced when no language is given. Returns {voicing, layer, track, cueIds (null: all)}.
export function dubRequest(doc, args, { name, current, layer: shown, running }) {
  if (running) throw new OpError(DUB_RUNNING);
  if (isPaid(args.voice, args.cloud) && args.allowPaidVoice !== true) throw new OpError('That voice is a paid cloud voice: pass allowPaidVoice: true once the user agreed to pay for it.');
  const voicing = { ...current };
  if (args.speed != null) {
    let v = Number(args.speed);
    if (v > 10) v /= 100;
    voicing.speed = Math.min(2, Math.max(0.7, v || 1));
  }
  if (args.tone != null) {
    if (!TONES.includes(args.tone)) throw new OpError(`${name}: tone is one of ${TONES.join(', ')}`);
    voicing.tone = args.tone;
  }
  if (args.voice != null) voicing.voice = String(args.voice);
  let track;
  try {
    track = voiceTrackOf(doc, args.track, name);
  } catch (e) {
    throw new OpError(e.message);
  }
  const layer = args.language === 'zh' ? 1 : args.language === 'en' ? 2 : shown;
  const cues = layerCues(doc, layer);
  const cueIds = Array.isArray(args.cueIds) ? args.cueIds.map(String) : null;
  // Ids nothing has are named, not voiced as nothing.
  if (cueIds) {
    const known = new Set(cues.map((c) => String(c.id)));
    const unknown = cueIds.filter((id) => !known.has(id));
    if (unknown.length) throw new OpError(`${name}: no caption of the ${layer === 1 ? 'Chinese' : 'English'} layer has the id ${unknown.map((id) => JSON.stringify(id)).join(', ')}; take the ids from the subtitles of get_timeline.`);
  }
  if (!cues.length) throw new OpError('The active caption layer has no captions to voice.');
  return { voicing, layer, track, cueIds };
}

// `dub_cues` {ids, voice, language, track, speed, tone}: checked where it stands in the
// batch (a refusal changes nothing), started once the batch has applied so the takes say
// the edited text. `dubbing` gives {running(), current(), layer()} and `start(model,
// request)`, which starts the background voicing that `dub_subtitles` reports on.
export function installDubCues(r, dubbing) {
  const requests = new WeakMap();
  r.defineOp('dub_cues', {
    label: 'Voice captions',
    apply(doc, op, ctx) {
      if (!Array.isArray(op.ids) || !op.ids.length) throw new OpError('dub_cues: "ids" is a list of caption ids from the subtitles of get_timeline');
      // One voicing runs at a time: a second in the same batch would find the first running.
      if (ctx.batch.dubCues && ctx.batch.dubCues !== op) throw new OpError(DUB_RUNNING);
      const req = dubRequest(doc, { ...op, cueIds: op.ids, cloud: undefined }, { name: 'dub_cues', current: dubbing.current(), layer: dubbing.layer(), running: dubbing.running() });
      ctx.batch.dubCues = op;
      requests.set(op, req);
      const { speed, tone, voice } = req.voicing;
      return { ids: req.cueIds, track: req.track, voice: voice || null, speed, tone, voicing: 'started in the background: poll dub_subtitles {"action":"status"}' };
    },
    after(model, op) {
      dubbing.start(model, requests.get(op));
    },
  });
}
