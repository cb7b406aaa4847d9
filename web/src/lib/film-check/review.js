// The narration review of the film check: the back end builds the review prompt from the
// film (`film_review_prompt`), the person's text model answers it, and the answer goes
// unchanged into `reviewRaw` of the film the check reads. When the model cannot be asked
// (none configured, or the call failed) `reviewNote` says why, and the check reports the
// review as skipped.
import { NoModel } from '../panels/model-call.js';

// film: the FilmInput; reviewPrompt(film) → prompt text; resolves with the film to check.
export async function withReview(film, { model, reviewPrompt, signal, maxTokens = 2000 }) {
  const out = { ...film };
  delete out.reviewRaw;
  delete out.reviewNote;
  if (!model) {
    out.reviewNote = `review skipped: ${new NoModel().message}`;
    return out;
  }
  try {
    const p = await reviewPrompt(film);
    const prompt = typeof p === 'string' ? p : p && typeof p.prompt === 'string' ? p.prompt : '';
    if (!prompt) throw new Error('film_review_prompt gave no prompt');
    const res = await model.complete({ prompt, maxTokens, signal, stream: false });
    out.reviewRaw = String(res?.text ?? '');
  } catch (e) {
    if (signal?.aborted || e?.kind === 'cancelled') throw e;
    out.reviewNote = `review skipped: ${e?.message ?? e}`;
  }
  return out;
}

// The review's state in a report, as the panel and the agents read it.
export function reviewState(report) {
  const r = report && typeof report.review === 'object' && report.review ? report.review : { state: 'off' };
  return { state: String(r.state || 'off'), note: typeof r.note === 'string' ? r.note : '' };
}
