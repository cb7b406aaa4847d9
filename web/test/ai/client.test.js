// The model clients against the local stand-in on 127.0.0.1: both wire formats streamed
// and whole, retries after 429 (Retry-After) and cut connections, answers that are not
// JSON, time-outs, cancel, the address rules, and the key kept out of every log line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { createModelClient, createUsageMeter, ModelError } from '../../src/lib/ai/client.js';
import { readModelSettings, missingModelSettings, legacyModelPatch } from '../../src/lib/ai/settings.js';
import { endpointUrl, redact } from '../../src/lib/ai/endpoint.js';
import { parseSse, createSseReader } from '../../src/lib/ai/sse.js';
import { retryAfterMs } from '../../src/lib/ai/retry.js';
import { createShellFetch } from '../../src/lib/ai/shell-fetch.js';
import { startModelStandin } from './model-standin.js';

const KEY = 'sk-test-0123456789abcdefSECRET';

function settingsFor(url, provider, extra = {}) {
  return readModelSettings({
    apiKey: KEY,
    aiModel: { provider, baseUrl: provider === 'anthropic' ? url : `${url}/v1`, model: 'standin-1', price: { inputPerMTok: 3, outputPerMTok: 15 }, ...extra },
  });
}

function clientFor(stand, provider, extra = {}, opts = {}) {
  const lines = [];
  const waits = [];
  const client = createModelClient({
    settings: settingsFor(stand.url, provider, extra),
    fetch: globalThis.fetch,
    log: (level, text) => lines.push(`${level} ${text}`),
    sleep: async (ms) => void waits.push(ms),
    ...opts,
  });
  return { client, lines, waits };
}

let stand;
const replies = [];
before(async () => {
  stand = await startModelStandin({ replies });
});
after(async () => {
  await stand.close();
});
function useReplies(list) {
  replies.length = 0;
  // the stand-in reads the same array object: reset its use counts too
  for (const r of list) replies.push({ ...r, used: 0 });
  stand.requests.length = 0;
}

test('both wire formats, streamed and whole, give the text, tokens and cost', async () => {
  const text = '[{"tStart": 1, "tEnd": 4, "narration": "The boss opens with a cleave."}]';
  for (const provider of ['openai', 'anthropic', 'local']) {
    for (const stream of [true, false]) {
      useReplies([{ reply: text }]);
      const deltas = [];
      const { client, lines } = clientFor(stand, provider, { stream });
      const out = await client.complete({ system: 'You write narration.', prompt: 'Write it.', onDelta: (_all, d) => deltas.push(d) });
      const label = `${provider} stream=${stream}`;
      assert.equal(out.text, text, label);
      assert.ok(out.usage.inputTokens > 0 && out.usage.outputTokens > 0, label);
      assert.ok(Math.abs(out.costUsd - (out.usage.inputTokens * 3 + out.usage.outputTokens * 15) / 1e6) < 1e-12, label);
      assert.equal(deltas.join(''), text, label);
      if (stream) assert.ok(deltas.length > 1, `${label}: the answer arrives in pieces`);
      const seen = stand.requests[0];
      assert.equal(seen.api, provider === 'anthropic' ? 'messages' : 'chat', label);
      assert.equal(seen.body.stream === true, stream, label);
      assert.match(seen.prompt, /You write narration\.\nWrite it\./, label);
      if (provider === 'anthropic') {
        assert.equal(seen.headers['x-api-key'], KEY);
        assert.equal(seen.body.system, 'You write narration.');
      } else {
        assert.equal(seen.headers.authorization, `Bearer ${KEY}`);
        assert.equal(seen.body.messages[0].role, 'system');
      }
      assert.ok(lines.every((l) => !l.includes(KEY)), label);
    }
  }
});

test('a 429 with Retry-After waits what the server asked, then succeeds', async () => {
  for (const provider of ['openai', 'anthropic']) {
    useReplies([
      { status: 429, reply: 'Rate limit reached', headers: { 'retry-after': '7' }, times: 1 },
      { status: 529, reply: 'Overloaded', times: 1 },
      { reply: 'fine' },
    ]);
    const { client, waits } = clientFor(stand, provider, {}, { random: () => 0.5 });
    const attempts = [];
    const out = await client.complete({ prompt: 'x', onAttempt: (n) => attempts.push(n) });
    assert.equal(out.text, 'fine');
    assert.equal(out.attempts, 3);
    assert.deepEqual(attempts, [1, 2, 3]);
    assert.equal(waits[0], 7000, 'Retry-After in seconds');
    assert.equal(waits[1], 2000, 'the second wait is the backoff of attempt 2');
  }
});

test('errors that retrying cannot mend fail at once with the provider message, key redacted', async () => {
  useReplies([{ status: 401, reply: `Incorrect API key provided: ${KEY}.` }]);
  const { client, lines, waits } = clientFor(stand, 'openai');
  await assert.rejects(client.complete({ prompt: 'x' }), (e) => {
    assert.ok(e instanceof ModelError);
    assert.equal(e.kind, 'http');
    assert.equal(e.status, 401);
    assert.match(e.message, /answered 401: Incorrect API key provided: \[redacted\]/);
    assert.ok(!e.message.includes(KEY));
    return true;
  });
  assert.equal(stand.requests.length, 1);
  assert.deepEqual(waits, []);
  assert.ok(lines.length > 0 && lines.every((l) => !l.includes(KEY) && !l.includes('SECRET')));
});

test('a connection cut mid-stream is tried again; without retries it fails as cut', async () => {
  for (const provider of ['openai', 'anthropic']) {
    useReplies([{ reply: 'a fairly long answer that gets cut half-way', cut: true, times: 1 }, { reply: 'whole' }]);
    const { client } = clientFor(stand, provider);
    const out = await client.complete({ prompt: 'x' });
    assert.equal(out.text, 'whole', provider);
    assert.equal(out.attempts, 2, provider);

    useReplies([{ reply: 'a fairly long answer that gets cut half-way', cut: true }]);
    const once = clientFor(stand, provider, { retries: 0 }).client;
    await assert.rejects(once.complete({ prompt: 'x' }), (e) => e.kind === 'cut' || e.kind === 'network');
  }
});

test('an answer that is not JSON is reported with its start, not retried', async () => {
  useReplies([{ body: '<html><body>Gateway login required</body></html>' }]);
  const { client } = clientFor(stand, 'openai', { stream: false });
  await assert.rejects(client.complete({ prompt: 'x' }), (e) => {
    assert.equal(e.kind, 'bad-reply');
    assert.match(e.message, /not JSON: <html><body>Gateway login/);
    return true;
  });
  assert.equal(stand.requests.length, 1);
});

test('a silent server is given up at the time limit, not asked again; cancel stops at once', async () => {
  useReplies([{ reply: 'late', delayMs: 5000 }]);
  const { client } = clientFor(stand, 'openai', { timeoutSec: 0.2, retries: 3 });
  const t0 = Date.now();
  await assert.rejects(client.complete({ prompt: 'x' }), (e) => e.kind === 'timeout' && e.limitSec === 0.2 && /within 0\.2 s/.test(e.message));
  assert.equal(stand.requests.length, 1, 'a model that said nothing in the limit is not asked again');
  assert.ok(Date.now() - t0 < 1500);

  useReplies([{ reply: 'late', delayMs: 5000 }]);
  const ctl = new AbortController();
  const slow = clientFor(stand, 'anthropic').client;
  const p = slow.complete({ prompt: 'x', signal: ctl.signal });
  setTimeout(() => ctl.abort(), 100);
  const t1 = Date.now();
  await assert.rejects(p, (e) => e.kind === 'cancelled');
  assert.ok(Date.now() - t1 < 2000);
  assert.equal(stand.requests.length, 1, 'a cancelled call is not tried again');
});

test('address rules: https everywhere, plain http only to this machine', () => {
  const cases = [
    ['https://api.example.com/v1', true],
    ['http://127.0.0.1:8080/v1', true],
    ['http://127.1.2.3/v1', true],
    ['http://localhost:11434/v1', true],
    ['http://[::1]:8000/v1', true],
    ['http://10.0.0.5:11434/v1', false],
    ['http://example.com/v1', false],
    ['http://127.0.0.1.example.com/v1', false],
    ['http://localhost.evil.com/v1', false],
    ['ftp://127.0.0.1/v1', false],
    ['https://user:pw@api.example.com/v1', false],
    ['not a url', false],
  ];
  for (const [url, ok] of cases) {
    if (ok) assert.match(endpointUrl(url, '/chat/completions'), /\/v1\/chat\/completions$/, url);
    else assert.throws(() => endpointUrl(url, '/chat/completions'), /./, url);
  }
  assert.equal(endpointUrl('https://api.example.com/v1/', '/x'), 'https://api.example.com/v1/x');
});

test('a model server on this machine needs no key: its requests go without one, whichever wire format it speaks', async () => {
  const text = '{"ok": true}';
  const cases = [
    ['openai', `${stand.url}/v1`],
    ['local', `${stand.url}/v1`],
    ['openai', `${stand.url.replace('127.0.0.1', 'localhost')}/v1`],
    ['anthropic', stand.url],
  ];
  for (const [provider, baseUrl] of cases) {
    useReplies([{ reply: text }]);
    const s = readModelSettings({ apiKey: '', aiModel: { provider, baseUrl, model: 'standin-1', stream: false } });
    assert.deepEqual(missingModelSettings(s), [], `${provider} ${baseUrl}`);
    const out = await createModelClient({ settings: s, fetch: globalThis.fetch }).complete({ prompt: 'Write it.' });
    assert.equal(out.text, text);
    assert.equal(stand.requests.length, 1, `${provider} ${baseUrl}`);
    const h = stand.requests[0].headers;
    assert.equal(h.authorization, undefined, `${provider} ${baseUrl}`);
    assert.equal(h['x-api-key'], undefined, `${provider} ${baseUrl}`);
  }
  // A server elsewhere still needs its key.
  assert.deepEqual(missingModelSettings(readModelSettings({ aiModel: { provider: 'anthropic', model: 'm' } })), ['ai.missing.key']);
  assert.deepEqual(missingModelSettings(readModelSettings({ aiModel: { provider: 'openai', baseUrl: 'https://127.0.0.1.example.com/v1', model: 'm' } })), ['ai.missing.key']);
});

test('missing settings say what to set and send nothing', async () => {
  useReplies([{ reply: 'x' }]);
  const s = readModelSettings({ aiModel: { provider: 'openai', baseUrl: 'https://models.example.com/v1' } });
  assert.deepEqual(missingModelSettings(s), ['ai.missing.model', 'ai.missing.key']);
  assert.deepEqual(missingModelSettings(readModelSettings({ aiModel: { provider: 'local', model: 'm' } })), []);
  const client = createModelClient({ settings: s, fetch: globalThis.fetch });
  await assert.rejects(client.complete({ prompt: 'x' }), (e) => e.kind === 'config' && e.missing.length === 2);
  const far = createModelClient({ settings: readModelSettings({ apiKey: KEY, aiModel: { baseUrl: 'http://192.168.1.9/v1', model: 'm' } }), fetch: globalThis.fetch });
  await assert.rejects(far.complete({ prompt: 'x' }), /plain http is allowed only to this machine/);
  assert.equal(stand.requests.length, 0);
});

test('settings of an older version are read as the record and folded into it once', () => {
  const cases = [
    // flat members as the old tab wrote them → provider, base URL, model the client uses
    [{ aiProvider: 'openai', aiBaseUrl: 'http://127.0.0.1:8123/v1', aiModel: 'mock-1' }, ['local', 'http://127.0.0.1:8123/v1', 'mock-1']],
    [{ aiProvider: 'compatible', aiBaseUrl: 'https://llm.example.com/v1', aiModel: 'm' }, ['openai', 'https://llm.example.com/v1', 'm']],
    [{ aiModel: 'claude-x' }, ['anthropic', 'https://api.anthropic.com', 'claude-x']],
    [{ aiProvider: 'anthropic', aiBaseUrl: 'http://localhost:9/', aiModel: 'c' }, ['anthropic', 'http://localhost:9/', 'c']],
    // the record wins over flat members left beside it
    [{ aiProvider: 'anthropic', aiModel: { provider: 'local', baseUrl: 'http://127.0.0.1:1/v1', model: 'r' } }, ['local', 'http://127.0.0.1:1/v1', 'r']],
  ];
  for (const [doc, [provider, baseUrl, model]] of cases) {
    const s = readModelSettings({ ...doc, apiKey: '' });
    assert.deepEqual([s.provider, s.baseUrl, s.model], [provider, baseUrl, model], JSON.stringify(doc));
  }
  const patch = legacyModelPatch({ aiProvider: 'openai', aiBaseUrl: 'http://127.0.0.1:8123/v1', aiModel: 'mock-1' });
  assert.deepEqual(patch, { aiModel: { provider: 'local', baseUrl: 'http://127.0.0.1:8123/v1', model: 'mock-1' }, aiProvider: null, aiBaseUrl: null });
  // once folded, nothing more to fold; nothing to fold in new or empty settings
  const after = { aiProvider: 'openai', ...patch };
  assert.equal(legacyModelPatch(after), null);
  assert.equal(legacyModelPatch({}), null);
  assert.deepEqual(missingModelSettings(readModelSettings(after)), []);
});

test('server-sent events: line ends of every kind, split anywhere; comments; multi-line data', () => {
  const body = ': keep-alive\r\nevent: a\r\ndata: one\r\ndata: two\r\n\r\ndata: {"x":1}\r\rdata: last';
  assert.deepEqual(
    parseSse(body).map((e) => [e.event, e.data]),
    [['a', 'one\ntwo'], ['message', '{"x":1}'], ['message', 'last']],
  );
  for (let cut = 1; cut < body.length; cut++) {
    const got = [];
    const r = createSseReader((e) => got.push(e.data));
    r.push(body.slice(0, cut));
    r.push(body.slice(cut));
    r.end();
    assert.deepEqual(got, ['one\ntwo', '{"x":1}', 'last'], `split at ${cut}`);
  }
});

test('Retry-After in seconds, as a date, and retry-after-ms', () => {
  const now = Date.parse('2026-01-01T00:00:00Z');
  const h = (o) => (name) => o[name] ?? null;
  assert.equal(retryAfterMs(h({ 'retry-after': '3' }), now), 3000);
  assert.equal(retryAfterMs(h({ 'retry-after': 'Thu, 01 Jan 2026 00:00:05 GMT' }), now), 5000);
  assert.equal(retryAfterMs(h({ 'retry-after-ms': '250', 'retry-after': '3' }), now), 250);
  assert.equal(retryAfterMs(h({ 'retry-after': 'soon' }), now), null);
  assert.equal(retryAfterMs(h({}), now), null);
});

test('the shell fetch carries the request and its cancel over the HTTP built-ins', async () => {
  useReplies([{ reply: 'through the shell' }]);
  const calls = [];
  const pending = new Map();
  let next = 1;
  // A fake bridge that runs the built-ins with node's fetch, as the shell runs them with its client.
  const invoke = async (cmd, args) => {
    calls.push(cmd);
    if (cmd === 'plugin:http|fetch') {
      const c = args.clientConfig;
      const rid = next++;
      const ctl = new AbortController();
      pending.set(rid, { ctl, res: fetch(c.url, { method: c.method, headers: Object.fromEntries(c.headers), body: c.data, signal: ctl.signal }) });
      return rid;
    }
    const p = pending.get(args.rid);
    if (cmd === 'plugin:http|fetch_send') {
      const r = await p.res;
      return { status: r.status, statusText: r.statusText, headers: [...r.headers.entries()] };
    }
    if (cmd === 'plugin:http|fetch_read_body') return [...new Uint8Array(await (await p.res).arrayBuffer())];
    if (cmd === 'plugin:http|fetch_cancel') return void p.ctl.abort();
    return null;
  };
  const client = createModelClient({ settings: settingsFor(stand.url, 'openai'), fetch: createShellFetch(invoke) });
  const meter = createUsageMeter();
  const out = await client.complete({ prompt: 'x' });
  meter.add(out);
  assert.equal(out.text, 'through the shell');
  assert.deepEqual(calls, ['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_read_body']);
  assert.equal(meter.totals().calls, 1);

  useReplies([{ reply: 'late', delayMs: 5000 }]);
  calls.length = 0;
  const ctl = new AbortController();
  const p = client.complete({ prompt: 'x', signal: ctl.signal });
  setTimeout(() => ctl.abort(), 100);
  await assert.rejects(p, (e) => e.kind === 'cancelled');
  assert.ok(calls.includes('plugin:http|fetch_cancel'));
});

test('redact removes the key and bearer tokens from any text', () => {
  assert.equal(redact(`bad key ${KEY} here`, [KEY]), 'bad key [redacted] here');
  assert.equal(redact('Authorization: Bearer abcdefghijklmnop'), 'Authorization: Bearer [redacted]');
  assert.equal(redact('key sk-ant-abcdefghijklmnopqrst'), 'key sk-ant-[redacted]');
});
