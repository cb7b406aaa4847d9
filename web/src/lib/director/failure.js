// Why a director step stopped, as a text of the interface with the fix it needs: the
// model's failures (its server, its key, its reach, its time, a cut answer), an answer the
// back end could not read, and answers its step's checks refused twice (the step's own
// reason). {key, vars} of the director's strings (a var may be a fault of faults.js, worded
// the same way), or null for any other failure (told as it is).

import { NO_LINES } from './steps.js';
import { CUT_OFF } from './answer-checks.js';

const hostOf = (text) => /(?:\bat|reach|from|to) ((?:\[[0-9a-f:]+\]|[\w.-]+)(?::\d+)?)/i.exec(String(text ?? ''))?.[1] ?? '';

// The program's refusals of a model address (lib/ai/endpoint.js), each with its host.
const REFUSALS = [
  [/^plain http is allowed only to this machine .*; use https for (\S+)$/, 'director.refuse.plainHttp'],
  [/^only https addresses .* can be used: [a-z+.-]*:\/\/(\S+)$/i, 'director.refuse.https'],
  [/^an address with a user name or password is refused; .*: (\S+)$/, 'director.refuse.userinfo'],
  [/^the base address must not carry a query: [a-z]+:\/\/([^/\s]+)/i, 'director.refuse.query'],
  [/^not a valid address: /, 'director.refuse.invalid'],
];

export function explainFailure(step) {
  if (step?.errorReason?.key) return step.errorReason;
  const text = String(step?.error ?? '');
  for (const [re, key] of REFUSALS) {
    const m = re.exec(text);
    if (m) return { key, vars: { host: m[1] ?? '' } };
  }
  const notJson = /(?:不是可修复的 JSON|is not (?:repairable )?JSON|not JSON that can be mended)\s*\(len=\d+\)[:：]\s*([\s\S]*)$/.exec(text);
  if (notJson) return { key: 'director.error.notJson', vars: { start: notJson[1].trim().slice(0, 80) } };
  const cut = CUT_OFF.exec(text);
  if (cut) return { key: 'director.error.cutOff', vars: { end: cut[1].trim().slice(-60) } };
  const refused = /^(.+?): the model's answer was refused twice, so nothing of it was used: ([\s\S]*)$/.exec(text);
  if (refused) return { key: 'director.error.refused', vars: { what: refused[1], why: refused[2] } };
  if (text === NO_LINES) return { key: 'director.error.noLines', vars: {} };
  const model = step?.errorModel;
  if (!model) return null;
  const host = hostOf(text);
  const status = model.status ?? null;
  if (model.kind === 'http' && (status === 401 || status === 403)) return { key: 'director.modelError.key', vars: { host, status } };
  if (model.kind === 'http' && status === 404) return { key: 'director.modelError.notFound', vars: { host, status } };
  if (model.kind === 'http' && status === 429) return { key: 'director.modelError.busy', vars: { host, status } };
  if (model.kind === 'http' && status >= 500) return { key: 'director.modelError.server', vars: { host, status } };
  // Reached, but its certificate is not one this computer trusts (a server of one's own
  // with a self-made certificate): checking that it runs would not help.
  if (model.kind === 'network' && /certificate|\bSSL\b|\bTLS\b/i.test(text)) return { key: 'director.modelError.certificate', vars: { host } };
  if (model.kind === 'network') return { key: 'director.modelError.network', vars: { host } };
  if (model.kind === 'cut') return { key: 'director.modelError.cut', vars: { host } };
  if (model.kind === 'timeout') return { key: 'director.modelError.timeout', vars: { host, sec: model.limitSec ?? '' } };
  if (model.kind === 'bad-reply') return { key: 'director.error.notJson', vars: { start: '' } };
  return { key: 'director.modelError.other', vars: { host, status: status ?? '' } };
}
