// Single director actions of the narration editor and the reel, outside the step list:
// editing one line (the rule passes run again on it), regenerating one line, undoing a
// split, changing a take's tempo, the full-frame plan, and the highlight reel.
// `call(command, args)` is the bridge's invoke; `ask(prompt)` the model's text.

import { segmentsFromReply } from './narration.js';
import { languageFault, refusedNote } from './answer-checks.js';
import * as cmd from '../../kit/commands/names.js';

// A line's new words through the text rules, with the lines around it as context; the
// reply's line at the same start, or null when the passes dropped it (with their log).
export async function editLine(call, { segments, index, text, style, lang, persona, brief, outDur }) {
  const edited = segments.map((s, k) => (k === index ? { ...s, narration: text } : s));
  const out = await call(cmd.director_text_rules, { payload: { segments: edited, style, lang, persona, brief, outDur } });
  const at = edited[index].tStart;
  const kept = (out.segments ?? []).find((s) => Math.abs(s.tStart - at) < 0.05 && s.keep !== false && String(s.narration ?? '').trim());
  return { segment: kept ?? null, segments: out.segments ?? edited, log: out.log ?? [] };
}

// A new wording for one line: the window prompt for the stretch the line covers, asked
// for that stretch alone; the model's line nearest the old start.
export async function regenerateLine(call, ask, { projected, segments, index, lang, style, brief, audience, feel, cps, outDur, opener, storyPlan }) {
  const seg = segments[index];
  const prev = segments.slice(0, index).filter((s) => s.keep !== false && s.narration);
  const wp = await call(cmd.director_window_prompt, {
    payload: {
      projected,
      w0: seg.tStart,
      w1: seg.tEnd,
      k: index,
      n: segments.length,
      prevTail: prev.slice(-2).map((s) => s.narration).join(' '),
      lang,
      outDur,
      style,
      brief: brief ?? '',
      audience: audience ?? '',
      feel: feel ?? 'auto',
      cps,
      forceSparse: false,
      counterTicks: [],
      turnInCues: [],
      prevNarrations: prev.map((s) => s.narration),
      storyPlan: storyPlan ?? '',
      opener: opener ?? '',
    },
  });
  // The line nearest the old start; none, or one in another language, is asked for once more.
  const pick = async (raw) => {
    const parsed = await call(cmd.director_parse_json, { payload: { raw } });
    const cands = segmentsFromReply(parsed).filter((s) => s.narration);
    if (cands.length === 0) return { fault: 'the model gave no line for this stretch' };
    cands.sort((a, b) => Math.abs(a.tStart - seg.tStart) - Math.abs(b.tStart - seg.tStart));
    const lf = languageFault([cands[0].narration], lang);
    return lf ? { fault: `the new line: ${lf}` } : { narration: cands[0].narration };
  };
  let got = await pick(await ask(wp.prompt));
  if (got.fault) got = await pick(await ask(wp.prompt + refusedNote(got.fault)));
  if (got.fault) throw new Error(got.fault);
  return { ...seg, narration: got.narration };
}

// Joins line `index` back onto the line before it (the undo of a split).
export function unsplitLine(call, segments, index) {
  return call(cmd.director_unsplit, { payload: { segments, idx: index } });
}

// A take played faster or slower: a new file and its length.
export function retimeTake(call, path, tempo) {
  return call(cmd.director_retime_take, { payload: { path, tempo } });
}

// Where the scan would grab whole frames (switches, idle gaps, breaths …).
export function fullFramePlan(call, videoPath) {
  return call(cmd.plan_full_frames, { videoPath });
}

// The highlight reel of `targetSecs`: the beats of the recording (cached beside it) and
// the stretches picked for the reel, with the person's marks and speed ranges.
export async function highlightReel(call, { videoPath, targetSecs, userEvents = [], userSpeedRanges = [], cardReserveSecs = 0, srcWindow = null }) {
  const beats = await call(cmd.beat_extract, { videoPath });
  const reel = await call(cmd.highlight_reel_select, {
    videoPath,
    targetSecs,
    userEvents,
    userSpeedRanges,
    cardReserveSecs,
    ...(srcWindow ? { srcWindow } : {}),
  });
  return { beats, ...reel };
}
