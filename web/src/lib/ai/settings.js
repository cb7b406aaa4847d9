// The text-model settings the home window's "AI and agents" tab writes with
// `update_settings`, and the pages read back from `get_settings`:
//
//   apiKey: string            the provider key. The back end only checks that it is a
//                             non-empty text; a local model server that wants no key may
//                             hold any text. Never logged, never shown back in full
//                             (`maskKey` gives the form the tab shows).
//   aiModel: {                one member, so one `update_settings` call replaces it whole
//     provider: "openai" | "anthropic" | "local",
//                             "openai": the chat-completions API (any compatible host);
//                             "anthropic": the messages API; "local": a chat-completions
//                             server on this machine (plain HTTP allowed to loopback only)
//     baseUrl: string,        "" = the provider's default (see DEFAULT_BASE_URL); the
//                             client appends "/chat/completions" or "/v1/messages"
//     model: string,          the model name the provider knows
//     stream: boolean,        ask for a streamed answer (default true)
//     maxTokens: number,      upper bound of one answer (default 4096)
//     temperature: number | null,
//     timeoutSec: number,     the longest wait for an answer, its retries included (a
//                             streamed answer waits anew from its last word; default 120)
//     retries: number,        further attempts after a 429/5xx or a cut connection (default 3)
//     price: { inputPerMTok: number, outputPerMTok: number } | null
//                             what the person pays per million tokens, for the cost shown
//                             beside the run; null = tokens only
//   }
//
// Older settings kept the model as flat members (`aiProvider`, `aiBaseUrl` and `aiModel`
// as a plain model name); `readModelSettings` folds them into this record while no record
// is saved, and `legacyModelPatch` gives the one change that saves the folded record.
//
// Everything here is plain data: no fetch, no DOM.

import { endpointUrl, isLoopbackHost } from './endpoint.js';

export const PROVIDERS = ['openai', 'anthropic', 'local'];

export const DEFAULT_BASE_URL = {
  openai: 'https://api.openai.com/v1',
  anthropic: 'https://api.anthropic.com',
  local: 'http://127.0.0.1:11434/v1',
};

export const DEFAULTS = {
  provider: 'openai',
  baseUrl: '',
  model: '',
  stream: true,
  maxTokens: 4096,
  temperature: null,
  timeoutSec: 120,
  retries: 3,
  price: null,
};

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const isRecord = (v) => v != null && typeof v === 'object' && !Array.isArray(v);

const isLoopbackUrl = (text) => {
  try {
    return isLoopbackHost(new URL(String(text)).hostname);
  } catch {
    return false;
  }
};

// An address the client will call: HTTPS, or plain HTTP to this machine (the tab refuses
// any other before saving it).
export function baseUrlAllowed(text) {
  try {
    endpointUrl(String(text ?? '').trim(), '');
    return true;
  } catch {
    return false;
  }
}

// The record the flat members of older settings describe, or null when they hold none.
// Their tab offered "anthropic" (its default), "openai" and "compatible"; a chat-completions
// server on this machine is the "local" provider.
function legacyModel(settings) {
  const flat = ['aiProvider', 'aiBaseUrl'].some((k) => typeof settings[k] === 'string') || typeof settings.aiModel === 'string';
  if (!flat) return null;
  const baseUrl = typeof settings.aiBaseUrl === 'string' ? settings.aiBaseUrl.trim() : '';
  const named = typeof settings.aiProvider === 'string' ? settings.aiProvider : 'anthropic';
  let provider = PROVIDERS.includes(named) ? named : 'openai';
  if (provider !== 'anthropic' && baseUrl && isLoopbackUrl(baseUrl)) provider = 'local';
  return { provider, baseUrl, model: typeof settings.aiModel === 'string' ? settings.aiModel.trim() : '' };
}

// The change that saves the folded record of older settings (and drops their flat
// members), or null when there is nothing to fold.
export function legacyModelPatch(settings = {}) {
  if (!settings || isRecord(settings.aiModel)) return null;
  const folded = legacyModel(settings);
  return folded ? { aiModel: folded, aiProvider: null, aiBaseUrl: null } : null;
}

// The settings record with every member present and in range; `apiKey` is taken from the
// top-level settings member of the same name.
export function readModelSettings(settings = {}) {
  const raw = !settings ? {} : isRecord(settings.aiModel) ? settings.aiModel : legacyModel(settings) ?? {};
  const provider = PROVIDERS.includes(raw.provider) ? raw.provider : DEFAULTS.provider;
  const text = (v) => (typeof v === 'string' ? v.trim() : '');
  const price =
    raw.price && finite(raw.price.inputPerMTok) && finite(raw.price.outputPerMTok)
      ? { inputPerMTok: Math.max(0, raw.price.inputPerMTok), outputPerMTok: Math.max(0, raw.price.outputPerMTok) }
      : null;
  return {
    provider,
    baseUrl: text(raw.baseUrl) || DEFAULT_BASE_URL[provider],
    model: text(raw.model),
    stream: raw.stream !== false,
    maxTokens: finite(raw.maxTokens) && raw.maxTokens >= 1 ? Math.floor(raw.maxTokens) : DEFAULTS.maxTokens,
    temperature: finite(raw.temperature) ? Math.min(2, Math.max(0, raw.temperature)) : null,
    timeoutSec: finite(raw.timeoutSec) && raw.timeoutSec > 0 ? Math.min(raw.timeoutSec, 1800) : DEFAULTS.timeoutSec,
    retries: finite(raw.retries) && raw.retries >= 0 ? Math.min(Math.floor(raw.retries), 8) : DEFAULTS.retries,
    price,
    apiKey: typeof settings.apiKey === 'string' ? settings.apiKey.trim() : '',
  };
}

// What is missing before a model can be called, as string keys the pages translate
// ("ai.missing.key", "ai.missing.model"); empty when the settings are complete. A server
// on this machine (the "local" provider, or any base address on a loopback host) needs no
// key: its requests then go without one.
export function missingModelSettings(s) {
  const out = [];
  if (!s.model) out.push('ai.missing.model');
  if (!s.apiKey && s.provider !== 'local' && !isLoopbackUrl(s.baseUrl)) out.push('ai.missing.key');
  return out;
}

// The key as the settings tab shows it once saved: its last four characters only.
export function maskKey(key) {
  if (typeof key !== 'string' || key.length === 0) return '';
  return key.length <= 8 ? '••••' : '••••' + key.slice(-4);
}
