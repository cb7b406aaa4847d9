// The text-model client: one `complete` call sends a prompt to the configured provider
// and resolves with the answer's text and its token and cost counts.
//
// Two wire formats: the chat-completions API ("openai", and "local" model servers that
// speak it) and the messages API ("anthropic"). The request goes through an injected
// `fetch` (the shell's HTTP fetch in the pages, node's fetch in tests); a streamed answer
// is read as it arrives when the fetch gives a readable body, and parsed whole otherwise.
// An attempt that meets a 429 or 5xx answer or a cut connection is tried again after a
// backoff, or after the wait "Retry-After" asks for. The time limit of the settings
// (`timeoutSec`) bounds the wait for the answer, its retries included: a model that says
// nothing for that long is given up at once (asking again would only double the wait), a
// streamed answer's every word starting the wait anew. `signal` cancels at any point. The
// key goes only into the request's headers: log lines and error texts are redacted.

import { endpointUrl, redact } from './endpoint.js';
import { createSseReader } from './sse.js';
import { RETRY_STATUSES, backoffMs, retryAfterMs, sleep as defaultSleep } from './retry.js';
import { missingModelSettings } from './settings.js';

export class ModelError extends Error {
  // kind: "config" | "http" | "network" | "cut" | "timeout" | "cancelled" | "bad-reply"
  constructor(kind, message, { status = null, retryable = false, waitMs = null, limitSec = null } = {}) {
    super(message);
    this.name = 'ModelError';
    this.kind = kind;
    this.status = status;
    this.retryable = retryable;
    this.waitMs = waitMs;
    this.limitSec = limitSec;
  }
}

const PROVIDER_NAME = { openai: 'chat-completions', local: 'local model server', anthropic: 'messages API' };
const MAX_SERVER_WAIT_MS = 120000;

// A readable excerpt of a body for an error text.
function excerpt(text, n = 160) {
  const s = String(text ?? '').replace(/\s+/g, ' ').trim();
  return s.length > n ? s.slice(0, n) + '…' : s;
}

function providerMessage(bodyText) {
  try {
    const j = JSON.parse(bodyText);
    const e = j?.error;
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    if (typeof j?.message === 'string') return j.message;
  } catch {
    /* not JSON: the text itself */
  }
  return excerpt(bodyText);
}

// A streamed event's data, parsed; an event that is not JSON is a bad reply.
function eventJson(e) {
  try {
    return JSON.parse(e.data);
  } catch {
    throw new ModelError('bad-reply', `a streamed event is not JSON: ${excerpt(e.data, 80)}`);
  }
}

function toMessages(req) {
  if (Array.isArray(req.messages) && req.messages.length > 0) return req.messages;
  if (typeof req.prompt === 'string') return [{ role: 'user', content: req.prompt }];
  throw new ModelError('config', 'nothing to send: a prompt or messages are needed');
}

// ---- the two wire formats ------------------------------------------------------------

const chatCompletions = {
  url: (s) => endpointUrl(s.baseUrl, '/chat/completions'),
  headers: (s) => {
    const h = { 'content-type': 'application/json', accept: 'application/json, text/event-stream' };
    if (s.apiKey) h.authorization = `Bearer ${s.apiKey}`;
    return h;
  },
  body: (s, req, stream) => {
    const messages = toMessages(req);
    const body = {
      model: s.model,
      messages: req.system ? [{ role: 'system', content: req.system }, ...messages] : messages,
      max_tokens: req.maxTokens ?? s.maxTokens,
    };
    const t = req.temperature ?? s.temperature;
    if (t != null) body.temperature = t;
    if (stream) {
      body.stream = true;
      body.stream_options = { include_usage: true };
    }
    return body;
  },
  // A whole JSON answer.
  read: (j) => {
    const choice = j?.choices?.[0];
    if (!choice) throw new ModelError('bad-reply', 'the answer has no choices');
    let content = choice.message?.content ?? choice.text ?? '';
    if (Array.isArray(content)) content = content.map((p) => (typeof p === 'string' ? p : p?.text ?? '')).join('');
    return {
      text: String(content ?? ''),
      stopReason: choice.finish_reason ?? null,
      usage: { inputTokens: j.usage?.prompt_tokens ?? 0, outputTokens: j.usage?.completion_tokens ?? 0 },
      model: j.model ?? null,
    };
  },
  // One streamed event into the running state; true at the end marker.
  event: (st, e) => {
    if (e.data === '[DONE]') return true;
    const j = eventJson(e);
    if (j.error) {
      const msg = typeof j.error === 'string' ? j.error : j.error.message ?? 'error';
      throw new ModelError('http', `the server reported: ${msg}`, { retryable: /overload|rate|timeout/i.test(msg) });
    }
    if (j.model) st.model = j.model;
    const choice = j.choices?.[0];
    const d = choice?.delta?.content ?? choice?.text;
    if (typeof d === 'string' && d) st.append(d);
    if (choice?.finish_reason) st.stopReason = choice.finish_reason;
    if (j.usage) st.usage = { inputTokens: j.usage.prompt_tokens ?? 0, outputTokens: j.usage.completion_tokens ?? 0 };
    return false;
  },
  // A stream that ended without its marker is complete only when a choice finished.
  complete: (st) => st.stopReason != null,
};

const messagesApi = {
  url: (s) => endpointUrl(s.baseUrl, /\/v1\/?$/.test(new URL(s.baseUrl).pathname) ? '/messages' : '/v1/messages'),
  headers: (s) => ({
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
    'anthropic-version': '2023-06-01',
    ...(s.apiKey ? { 'x-api-key': s.apiKey } : {}),
  }),
  body: (s, req, stream) => {
    const body = { model: s.model, max_tokens: req.maxTokens ?? s.maxTokens, messages: toMessages(req) };
    if (req.system) body.system = req.system;
    const t = req.temperature ?? s.temperature;
    if (t != null) body.temperature = Math.min(1, t);
    if (stream) body.stream = true;
    return body;
  },
  read: (j) => {
    if (j?.type === 'error') throw new ModelError('http', `the server reported: ${j.error?.message ?? 'error'}`);
    if (!Array.isArray(j?.content)) throw new ModelError('bad-reply', 'the answer has no content');
    return {
      text: j.content.filter((b) => b?.type === 'text').map((b) => b.text ?? '').join(''),
      stopReason: j.stop_reason ?? null,
      usage: { inputTokens: inputTokensOf(j.usage), outputTokens: j.usage?.output_tokens ?? 0 },
      model: j.model ?? null,
    };
  },
  event: (st, e) => {
    const j = eventJson(e);
    switch (j.type) {
      case 'message_start':
        st.model = j.message?.model ?? st.model;
        st.usage = { inputTokens: inputTokensOf(j.message?.usage), outputTokens: j.message?.usage?.output_tokens ?? 0 };
        return false;
      case 'content_block_delta':
        if (j.delta?.type === 'text_delta' && typeof j.delta.text === 'string') st.append(j.delta.text);
        return false;
      case 'message_delta':
        if (j.delta?.stop_reason) st.stopReason = j.delta.stop_reason;
        if (j.usage?.output_tokens != null) st.usage = { ...st.usage, outputTokens: j.usage.output_tokens };
        if (j.usage?.input_tokens != null) st.usage = { ...st.usage, inputTokens: inputTokensOf(j.usage) };
        return false;
      case 'message_stop':
        return true;
      case 'error': {
        const type = j.error?.type ?? '';
        throw new ModelError('http', `the server reported: ${j.error?.message ?? type}`, {
          retryable: /overloaded|api_error|rate_limit/.test(type),
        });
      }
      default:
        return false;
    }
  },
  complete: () => false,
};

function inputTokensOf(u) {
  if (!u) return 0;
  return (u.input_tokens ?? 0) + (u.cache_creation_input_tokens ?? 0) + (u.cache_read_input_tokens ?? 0);
}

const FORMATS = { openai: chatCompletions, local: chatCompletions, anthropic: messagesApi };

// ---- the client -------------------------------------------------------------------------

export function costOf(usage, price) {
  if (!price) return null;
  return (usage.inputTokens * price.inputPerMTok + usage.outputTokens * price.outputPerMTok) / 1e6;
}

// One request to the service of `c` ({settings, format, host, secrets, fetch, now}) and
// the reading of its answer, streamed or whole.
async function attempt(c, req, stream, signal, onDelta, onChunk, timeoutMs) {
  const { settings, format, host, secrets, fetch, now } = c;
  const url = format.url(settings);
  const init = {
    method: 'POST',
    headers: format.headers(settings),
    body: JSON.stringify(format.body(settings, req, stream)),
    signal,
    // The wait the program's own HTTP client allows (the shell's fetch reads it).
    timeoutMs,
  };
  let res;
  try {
    res = await fetch(url, init);
  } catch (e) {
    throw failure(c, e, signal);
  }
  const get = (name) => (res.headers && typeof res.headers.get === 'function' ? res.headers.get(name) : null);
  if (res.status < 200 || res.status > 299) {
    let bodyText = '';
    try {
      bodyText = await res.text();
    } catch {
      /* the body is not needed for the message */
    }
    const retryable = RETRY_STATUSES.has(res.status);
    throw new ModelError('http', `the ${PROVIDER_NAME[settings.provider]} at ${host} answered ${res.status}: ${redact(providerMessage(bodyText), secrets)}`, {
      status: res.status,
      retryable,
      waitMs: retryable ? retryAfterMs(get, now()) : null,
    });
  }
  const type = String(get('content-type') || '').toLowerCase();
  if (stream && type.includes('text/event-stream')) return readStream(c, res, signal, onDelta, onChunk);
  let text;
  try {
    text = await res.text();
  } catch (e) {
    throw failure(c, e, signal, true);
  }
  let j;
  try {
    j = JSON.parse(text);
  } catch {
    if (text.startsWith('data:') || text.startsWith('event:')) return readStreamText(c, text, onDelta);
    throw new ModelError('bad-reply', `the answer from ${host} is not JSON: ${redact(excerpt(text, 120), secrets)}`);
  }
  const out = format.read(j);
  if (onDelta && out.text) onDelta(out.text, out.text);
  return out;
}

function streamState(onDelta) {
  const st = {
    text: '',
    stopReason: null,
    usage: { inputTokens: 0, outputTokens: 0 },
    model: null,
    done: false,
    append(d) {
      st.text += d;
      if (onDelta) onDelta(st.text, d);
    },
  };
  return st;
}

function finishStream(c, st) {
  const { format, host } = c;
  if (!st.done && !format.complete(st)) {
    throw new ModelError('cut', `the connection to ${host} ended before the answer was complete`, { retryable: true });
  }
  return { text: st.text, stopReason: st.stopReason, usage: st.usage, model: st.model };
}

function feed(c, st) {
  return (e) => {
    if (st.done) return;
    if (c.format.event(st, e)) st.done = true;
  };
}

function readStreamText(c, text, onDelta) {
  const st = streamState(onDelta);
  const reader = createSseReader(feed(c, st));
  reader.push(text);
  reader.end();
  return finishStream(c, st);
}

async function readStream(c, res, signal, onDelta, onChunk) {
  if (!res.body || typeof res.body.getReader !== 'function') {
    let text;
    try {
      text = await res.text();
    } catch (e) {
      throw failure(c, e, signal, true);
    }
    return readStreamText(c, text, onDelta);
  }
  const st = streamState(onDelta);
  const sse = createSseReader(feed(c, st));
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      onChunk();
      sse.push(decoder.decode(value, { stream: true }));
      if (st.done) break;
    }
    sse.push(decoder.decode());
    sse.end();
  } catch (e) {
    if (e instanceof ModelError) throw e;
    throw failure(c, e, signal, true);
  } finally {
    try {
      reader.releaseLock?.();
    } catch {
      /* already released */
    }
    if (st.done) res.body.cancel?.().catch?.(() => {});
  }
  return finishStream(c, st);
}

// What a thrown fetch/read error means: the program's own HTTP client names its failures
// with a code (an answer cut off once begun, no answer in its time, no connection).
function failure(c, e, signal, midStream = false) {
  const { host, secrets, settings } = c;
  if (e instanceof ModelError) return e;
  const reason = signal?.reason;
  if (signal?.aborted && reason instanceof ModelError) return reason;
  if (signal?.aborted) return new ModelError('cancelled', 'cancelled');
  const text = typeof e === 'string' ? e : e?.message || String(e);
  const detail = redact(e?.cause?.code || text, secrets);
  if (/^HTTP_TIMEOUT\b/.test(text)) return new ModelError('timeout', `no answer from ${host} within ${settings.timeoutSec} s`, { limitSec: settings.timeoutSec });
  const hungUp = /^HTTP_CUT\b/.test(text) || /UND_ERR_SOCKET|ECONNRESET|other side closed|socket hang up/i.test(`${e?.cause?.code ?? ''} ${e?.cause?.message ?? ''} ${text}`);
  return midStream || hungUp
    ? new ModelError('cut', `the connection to ${host} was cut mid-answer (${detail})`, { retryable: true })
    : new ModelError('network', `could not reach ${host}: ${detail}`, { retryable: true });
}

// settings: the record of readModelSettings; fetch: (url, init) → Response-like
// ({status, headers.get, body?.getReader, text()}); log(level, text) receives redacted
// lines only.
export function createModelClient({ settings, fetch, log = () => {}, sleep = defaultSleep, random = Math.random, now = Date.now }) {
  const format = FORMATS[settings.provider];
  const secrets = [settings.apiKey];
  const say = (level, text) => log(level, redact(text, secrets));
  const host = (() => {
    try {
      return new URL(settings.baseUrl).host;
    } catch {
      return '';
    }
  })();
  const c = { settings, format, host, secrets, fetch, now };

  // req: {prompt | messages, system?, maxTokens?, temperature?, stream?, signal?,
  //       onDelta?(textSoFar, delta), onAttempt?(n, of)}
  async function complete(req = {}) {
    const missing = missingModelSettings(settings);
    if (missing.length) throw Object.assign(new ModelError('config', 'the text model is not set up'), { missing });
    if (!format) throw new ModelError('config', `unknown provider ${settings.provider}`);
    format.url(settings); // the address check throws before anything is sent
    const stream = req.stream ?? settings.stream;
    const attempts = 1 + settings.retries;
    const started = now();
    const timeoutMs = settings.timeoutSec * 1000;
    const timedOut = () => new ModelError('timeout', `no answer from ${host} within ${settings.timeoutSec} s`, { limitSec: settings.timeoutSec });
    for (let n = 1; ; n++) {
      if (req.signal?.aborted) throw new ModelError('cancelled', 'cancelled');
      req.onAttempt?.(n, attempts);
      say('info', `[AI] ${settings.provider} ${settings.model} at ${host}: attempt ${n} of ${attempts}`);
      const ctl = new AbortController();
      // The wait left of the limit (every word of a streamed answer starts it anew).
      let deadline = started + timeoutMs;
      let timer = null;
      const arm = (from = null) => {
        clearTimeout(timer);
        if (from != null) deadline = from + timeoutMs;
        timer = setTimeout(() => ctl.abort(timedOut()), Math.max(0, deadline - now()));
      };
      const onAbort = () => ctl.abort(new ModelError('cancelled', 'cancelled'));
      req.signal?.addEventListener('abort', onAbort, { once: true });
      if (deadline - now() <= 0) throw timedOut();
      arm();
      try {
        const out = await attempt(c, req, stream, ctl.signal, req.onDelta, () => arm(now()), Math.max(1000, Math.round(deadline - now())));
        const usage = { inputTokens: out.usage.inputTokens || 0, outputTokens: out.usage.outputTokens || 0 };
        say('info', `[AI] answer from ${host}: ${usage.inputTokens} in, ${usage.outputTokens} out tokens`);
        return {
          text: out.text,
          stopReason: out.stopReason,
          model: out.model ?? settings.model,
          usage,
          costUsd: costOf(usage, settings.price),
          attempts: n,
          ms: now() - started,
        };
      } catch (e0) {
        const e = failure(c, e0, ctl.signal);
        if (e.kind === 'cancelled' || req.signal?.aborted) throw new ModelError('cancelled', 'cancelled');
        if (!e.retryable || n >= attempts) {
          say('warn', `[AI] request to ${host} failed: ${e.message}`);
          throw e;
        }
        let wait = e.waitMs ?? backoffMs(n, { random });
        if (now() + wait >= started + timeoutMs) {
          say('warn', `[AI] ${host}: no time left within the limit to try again`);
          throw e;
        }
        if (wait > MAX_SERVER_WAIT_MS) {
          say('warn', `[AI] ${host} asks to wait ${Math.round(wait / 1000)} s: giving up`);
          throw new ModelError(e.kind, `${e.message} (the server asks to wait ${Math.round(wait / 1000)} s)`, { status: e.status });
        }
        say('info', `[AI] ${e.message}; trying again in ${(wait / 1000).toFixed(1)} s`);
        try {
          await sleep(wait, req.signal);
        } catch {
          throw new ModelError('cancelled', 'cancelled');
        }
      } finally {
        clearTimeout(timer);
        req.signal?.removeEventListener('abort', onAbort);
      }
    }
  }

  return {
    complete,
    describe: () => ({ provider: settings.provider, model: settings.model, host, timeoutSec: settings.timeoutSec }),
  };
}

// Running totals of a director run's model calls.
export function createUsageMeter() {
  const totals = { calls: 0, inputTokens: 0, outputTokens: 0, costUsd: null };
  return {
    add(result) {
      totals.calls += 1;
      totals.inputTokens += result.usage?.inputTokens ?? 0;
      totals.outputTokens += result.usage?.outputTokens ?? 0;
      if (result.costUsd != null) totals.costUsd = (totals.costUsd ?? 0) + result.costUsd;
    },
    totals: () => ({ ...totals }),
  };
}
