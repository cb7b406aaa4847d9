// The director's other page-side model calls, each a step for createDirectorRun (so it
// shows its state, prompt, reply and cost the same way): quest step names, a persona
// from a reference transcript, the film check after export with the model's review, and
// the refit of voiced lines (shorten the over-long ones, re-voice them, trim with a flow
// review, let the ending run on by at most six seconds).

import { spokenSegments, voicingLines, replacementsFromReply } from './narration.js';
import { checkShortened, refusedNote, placeTakes } from './answer-checks.js';
import * as cmd from '../../kit/commands/names.js';

const MAX_ENDING_RUN_ON = 6;

// input: {steps: [{name, objective, npc}], lang}. A reply the back end refuses is sent
// back to the model once more with the refusal as `rejected`.
export const questNamesStep = {
  id: 'questNames',
  async run(ctx) {
    const { steps, lang = 'zh', attempts = 3 } = ctx.input;
    let rejected = '';
    let lastError = '';
    for (let n = 0; n < attempts; n++) {
      const prompt = await ctx.call(cmd.quest_step_names_prompt, { payload: { steps, lang, ...(rejected ? { rejected } : {}) } });
      const raw = await ctx.ask(prompt, { label: n === 0 ? 'quest step names' : 'quest step names again' });
      try {
        const names = await ctx.call(cmd.quest_step_names_apply, { payload: { steps, raw } });
        return { names, attempts: n + 1 };
      } catch (e) {
        if (e?.name === 'Cancelled') throw e;
        lastError = e.message;
        rejected = e.message;
      }
    }
    throw new Error(lastError);
  },
};

// input: {transcript, lang, hant}. The persona text is the model's answer as it stands.
export const personaFromReferenceStep = {
  id: 'persona',
  async run(ctx) {
    const { transcript, lang = 'zh', hant = false } = ctx.input;
    const prompt = await ctx.call(cmd.director_persona_ref_prompt, { payload: { transcript, lang, hant } });
    const text = (await ctx.ask(prompt, { label: 'persona' })).trim();
    if (!text) throw new Error('the model gave no persona text');
    return { persona: text };
  },
};

// input: {film: FilmInput (outPath …), review: true}. With the review on, the model's
// answer to the film-review prompt goes into `reviewRaw`; when the model cannot be asked,
// `reviewNote` says why and the check runs on the measures alone.
export const filmCheckStep = {
  id: 'filmCheck',
  async run(ctx) {
    const film = { ...ctx.input.film };
    if (ctx.input.review !== false) {
      try {
        const prompt = await ctx.call(cmd.film_review_prompt, { payload: film });
        film.reviewRaw = await ctx.ask(typeof prompt === 'string' ? prompt : prompt.prompt, { label: 'film review' });
      } catch (e) {
        if (e?.name === 'Cancelled') throw e;
        film.reviewNote = `review skipped: ${e.message}`;
      }
    }
    const report = await ctx.call(cmd.film_check, { payload: film });
    return { report, reviewed: Boolean(film.reviewRaw) };
  },
};

// The lines whose take does not fit before the next line starts (or the film ends).
export function overrunning(lines, outDur) {
  const out = [];
  lines.forEach((l, i) => {
    const next = i + 1 < lines.length ? lines[i + 1].tStart : outDur;
    const room = Math.max(0, next - l.tStart);
    const len = l.take?.duration ?? 0;
    if (len > room + 0.05) out.push({ i, over: len - room, room, len });
  });
  return out;
}

// The rate the voice speaks at, as the back end measured it; null when it cannot be (a
// cloud voice is never voiced for it).
async function voiceRateOf(ctx, i) {
  const v = i.voice ?? {};
  if (v.cloud || v.engine === 'cloud' || !i.videoPath) return null;
  const args = Object.fromEntries(Object.entries({ engine: v.engine, voice: v.voice, sid: v.sid, speed: v.speed, lang: v.lang ?? i.lang }).filter(([, x]) => x != null));
  try {
    const r = await ctx.call(cmd.director_speaking_rate, { videoPath: i.videoPath, ...args });
    return Number(r?.perSecond) > 0.3 ? r.perSecond : null;
  } catch (e) {
    if (e?.kind === 'cancelled') throw e;
    return null;
  }
}

// input: {videoPath, lines: [{tStart, tEnd, narration, keep, take: {path, duration}}],
// outDur, lang, voice {...}, cpsCjk, cpsLatin}. Output: the new lines and the receipt of
// `refit_narration`.
export const refitStep = {
  id: 'refit',
  async run(ctx) {
    const i = ctx.input;
    const outDur = i.outDur;
    // The voice's own rate (measured once per voice) for the lines' language, else the usual one.
    const cjk = /^zh|^ja|^ko/i.test(i.lang || 'zh');
    const measured = await voiceRateOf(ctx, i);
    const rate = { outDur, cpsCjk: i.cpsCjk ?? (cjk ? measured : null) ?? 4.4, cpsLatin: i.cpsLatin ?? (!cjk ? measured : null) ?? 2.6 };
    let lines = spokenSegments(i.lines).map((l) => ({ ...l }));
    const receipt = { over: 0, left: 0, cut: 0, rewrote: 0, restored: 0, trimmed: 0, trimReview: { ok: true, problems: [] }, extendedSec: 0, truncated: [] };
    const first = overrunning(lines, outDur);
    receipt.over = first.length;

    // 1. Shorten the over-long lines and voice them again.
    if (first.length > 0) {
      const segs = lines.map(({ take, ...s }) => s);
      const req = await ctx.call(cmd.director_overlong_prompt, {
        payload: { segments: segs, idxs: first.map((o) => o.i), ...rate, unit: /^zh|^ja|^ko/i.test(i.lang || 'zh') ? '字' : 'words' },
      });
      // Only shortened lines within their budgets and in the narration's language are voiced
      // again; a first answer that leaves some long is asked for once more with the faults.
      const items = (req.items ?? []).filter((it) => Number.isInteger(it?.i));
      const unit = /^zh|^ja|^ko/i.test(i.lang || 'zh') ? '字' : 'words';
      const judge = async (prompt, label) => {
        const raw = await ctx.ask(prompt, { label });
        const parsed = await ctx.parse(raw).catch((e) => (e?.kind === 'cancelled' ? Promise.reject(e) : undefined));
        return checkShortened(parsed, items, i.lang || 'zh', unit);
      };
      const once = await judge(req.prompt, 'shorten');
      const taken = new Map(once.taken.map((x) => [x.i, x.text]));
      if (once.fault && items.length) {
        const again = await judge(`${req.prompt}\n${req.retrySuffix ?? ''}${refusedNote(once.fault)}`, 'shorten again');
        for (const x of again.taken) if (!taken.has(x.i)) taken.set(x.i, x.text);
      }
      const changed = [...taken].map(([k, text]) => ({ i: k, text })).filter((r) => lines[r.i]);
      if (changed.length > 0) {
        const v = i.voice ?? {};
        const takes = await ctx.call(cmd.director_voice_narration, {
          videoPath: i.videoPath,
          segments: voicingLines(changed.map((r) => ({ ...lines[r.i], narration: r.text }))),
          ...Object.fromEntries(Object.entries(v).filter(([, x]) => x != null)),
        });
        changed.forEach((r, k) => {
          if (takes?.[k]) {
            lines[r.i] = { ...lines[r.i], narration: r.text, take: takes[k] };
            receipt.rewrote += 1;
          }
        });
      }
    }

    // 2. Still too long: drop the lines the story can best do without, with a flow review.
    let still = overrunning(lines, outDur).filter((o) => o.i < lines.length - 1);
    if (still.length > 0) {
      let avoid = [];
      let feedback = [];
      for (let attempt = 0; attempt < 2; attempt++) {
        const segments = lines.map(({ take, ...s }) => s);
        const secs = lines.map((l) => l.take?.duration ?? 0);
        const needSec = still.reduce((a, o) => a + o.over, 0);
        const trimReq = { segments, secs, needSec, overSec: needSec, outDur, lang: i.lang || 'zh', avoid, feedback, range: null, lateSec: 0 };
        const prompt = await ctx.call(cmd.director_trim_prompt, { payload: trimReq });
        const resp = (await ctx.askJson(prompt, { label: 'trim' })) ?? {};
        const trimmed = await ctx.call(cmd.director_apply_trim, { payload: { segments, secs, needSec, resp: cleanTrimResp(resp), avoid, range: null } });
        const reviewPrompt = await ctx.call(cmd.director_trim_review_prompt, { payload: { before: segments, after: trimmed.segments, lang: i.lang || 'zh' } });
        const review = (await ctx.askJson(reviewPrompt, { label: 'trim review' })) ?? {};
        const applied = await ctx.call(cmd.director_apply_trim_review, {
          payload: { before: segments, after: trimmed.segments, secs, growLeft: trimmed.growBudget ?? 0, resp: cleanReview(review) },
        });
        receipt.trimReview = { ok: applied.pass, problems: (applied.blocking ?? []).map((p) => p.issue) };
        if (applied.pass || attempt === 1) {
          // Lines keep their takes by position; deleted lines lose theirs.
          lines = applied.segments
            .map((s, k) => ({ ...s, take: s.narration === lines[k]?.narration ? lines[k].take : s.keep === false ? null : lines[k]?.take }))
            .filter((s) => s.keep !== false && s.narration?.trim());
          receipt.trimmed = (trimmed.deleted ?? []).length - (applied.restored ?? []).length;
          receipt.restored = (applied.restored ?? []).length;
          break;
        }
        avoid = [...new Set([...avoid, ...(trimmed.deleted ?? [])])];
        feedback = receipt.trimReview.problems;
      }
      still = overrunning(lines, outDur).filter((o) => o.i < lines.length - 1);
    }
    receipt.left = still.length;
    // What is still too long is cut back at the next line's start: two voices never play at once.
    lines = placeTakes(lines, outDur, { move: false });
    receipt.cut = lines.filter((l) => l.take?.cutSec > 0).length;

    // 3. The last line may run past the film's end by a few seconds; longer is cut.
    const last = lines.at(-1);
    if (last?.take) {
      const end = last.tStart + last.take.duration;
      if (end > outDur) {
        const run = end - outDur;
        if (run <= MAX_ENDING_RUN_ON) receipt.extendedSec = Math.round(run * 100) / 100;
        else {
          receipt.extendedSec = MAX_ENDING_RUN_ON;
          receipt.truncated.push({ id: last.id ?? lines.length - 1, wavSec: last.take.duration, clipSec: outDur + MAX_ENDING_RUN_ON - last.tStart });
        }
      }
    }
    return { lines, receipt };
  },
};

// The model's trim answer as the apply command reads it: only the three keys, integers
// for line numbers.
function cleanTrimResp(r) {
  const ints = (xs) => (Array.isArray(xs) ? xs.map(Number).filter((n) => Number.isInteger(n) && n >= 0) : []);
  return {
    delete: ints(r.delete),
    rewrite: replacementsFromReply({ rewrite: r.rewrite ?? [] }).filter((x) => Number.isInteger(x.i) && x.i >= 0),
    why: typeof r.why === 'string' ? r.why : '',
  };
}

function cleanReview(r) {
  const ints = (xs) => (Array.isArray(xs) ? xs.map(Number).filter((n) => Number.isInteger(n) && n >= 0) : []);
  return {
    problems: Array.isArray(r.problems) ? r.problems : [],
    rewrite: replacementsFromReply({ rewrite: r.rewrite ?? [] }).filter((x) => Number.isInteger(x.i) && x.i >= 0),
    restore: ints(r.restore),
  };
}
