// A local model stand-in for tests: an HTTP server on 127.0.0.1 that speaks the
// chat-completions API (POST …/chat/completions) and the messages API (POST …/v1/messages),
// streamed or whole, as the providers document them, and answers from recorded replies.
//
// Replies are rules tried in order: {match?: text found in the prompt, reply: text,
// status?: number, headers?: {...}, body?: raw text, times?: n (used n times then skipped),
// cut?: true (the stream stops half-way and the socket is destroyed),
// delayMs?: n (answer late)}. Every request is
// kept in `requests` (and, from the command line, appended to a JSON-lines file).
//
// As a program: node model-standin.js --serve [--replies replies.json] [--log requests.jsonl]
//   [--port-file path]; it prints "listening <port>" and writes the port to --port-file.

import http from 'node:http';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

const promptOf = (body) => {
  const parts = [];
  if (typeof body.system === 'string') parts.push(body.system);
  for (const m of body.messages || []) {
    if (typeof m.content === 'string') parts.push(m.content);
    else if (Array.isArray(m.content)) for (const c of m.content) if (c?.text) parts.push(c.text);
  }
  return parts.join('\n');
};

function chunks(text, n = 3) {
  const out = [];
  const size = Math.max(1, Math.ceil(text.length / n));
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out.length ? out : [''];
}

function usage(prompt, reply) {
  return { input: Math.max(1, Math.ceil(prompt.length / 4)), output: Math.max(1, Math.ceil(reply.length / 4)) };
}

function sendJson(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

function startEventStream(res) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
}

// Sends the reply's text in pieces with `sendPiece`; a rule with `cut` drops the
// connection halfway (and throws, to end the answer there).
function sendPieces(res, rule, text, sendPiece) {
  const parts = chunks(text);
  parts.forEach((p, i) => {
    if (rule.cut && i === Math.floor(parts.length / 2)) {
      res.socket.destroy();
      throw new Error('cut');
    }
    sendPiece(p);
  });
}

function answerChat(res, body, rule, prompt) {
  const text = rule.reply ?? '';
  const u = usage(prompt, text);
  if (!body.stream) {
    sendJson(res, 200, {
      id: 'chatcmpl-standin',
      object: 'chat.completion',
      created: 1700000000,
      model: body.model,
      choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
      usage: { prompt_tokens: u.input, completion_tokens: u.output, total_tokens: u.input + u.output },
    });
    return;
  }
  startEventStream(res);
  const base = { id: 'chatcmpl-standin', object: 'chat.completion.chunk', created: 1700000000, model: body.model };
  const send = (o) => res.write(`data: ${JSON.stringify(o)}\n\n`);
  send({ ...base, choices: [{ index: 0, delta: { role: 'assistant', content: '' }, finish_reason: null }] });
  sendPieces(res, rule, text, (p) => send({ ...base, choices: [{ index: 0, delta: { content: p }, finish_reason: null }] }));
  send({ ...base, choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] });
  if (body.stream_options?.include_usage) {
    send({ ...base, choices: [], usage: { prompt_tokens: u.input, completion_tokens: u.output, total_tokens: u.input + u.output } });
  }
  res.end('data: [DONE]\n\n');
}

function answerMessages(res, body, rule, prompt) {
  const text = rule.reply ?? '';
  const u = usage(prompt, text);
  if (!body.stream) {
    sendJson(res, 200, {
      id: 'msg_standin',
      type: 'message',
      role: 'assistant',
      model: body.model,
      content: [{ type: 'text', text }],
      stop_reason: 'end_turn',
      stop_sequence: null,
      usage: { input_tokens: u.input, output_tokens: u.output },
    });
    return;
  }
  startEventStream(res);
  const send = (event, o) => res.write(`event: ${event}\ndata: ${JSON.stringify({ type: event, ...o })}\n\n`);
  send('message_start', {
    message: { id: 'msg_standin', type: 'message', role: 'assistant', model: body.model, content: [], stop_reason: null, usage: { input_tokens: u.input, output_tokens: 1 } },
  });
  send('content_block_start', { index: 0, content_block: { type: 'text', text: '' } });
  send('ping', {});
  sendPieces(res, rule, text, (p) => send('content_block_delta', { index: 0, delta: { type: 'text_delta', text: p } }));
  send('content_block_stop', { index: 0 });
  send('message_delta', { delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: u.output } });
  send('message_stop', {});
  res.end();
}

export function startModelStandin({ replies = [], log = null, port = 0 } = {}) {
  // The list is read at every request, so a test may change it between calls.
  const rules = replies;
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (raw += d));
    req.on('end', () => {
      let body = {};
      try {
        body = JSON.parse(raw || '{}');
      } catch {
        return sendJson(res, 400, { error: { message: 'body is not JSON', type: 'invalid_request_error' } });
      }
      const api = req.url.endsWith('/chat/completions') ? 'chat' : req.url.endsWith('/v1/messages') ? 'messages' : null;
      const prompt = promptOf(body);
      const entry = { api, url: req.url, headers: req.headers, body, prompt };
      requests.push(entry);
      if (log) fs.appendFileSync(log, JSON.stringify({ api, url: req.url, model: body.model, stream: !!body.stream, prompt }) + '\n');
      if (!api) {
        return sendJson(res, 404, { error: { message: `no route ${req.url}`, type: 'not_found' } });
      }
      const rule = rules.find((r) => (r.times == null || (r.used ?? 0) < r.times) && (!r.match || prompt.includes(r.match)));
      if (!rule) {
        return sendJson(res, 500, { error: { message: 'no recorded reply for this prompt', type: 'server_error' } });
      }
      rule.used = (rule.used ?? 0) + 1;
      if (rule.delayMs) {
        const timer = setTimeout(() => respond(res, api, body, rule, prompt), rule.delayMs);
        res.on('close', () => clearTimeout(timer));
        return;
      }
      respond(res, api, body, rule, prompt);
    });
  });
  function respond(res, api, body, rule, prompt) {
      if (rule.status && rule.status !== 200) {
        res.writeHead(rule.status, { 'content-type': 'application/json', ...(rule.headers || {}) });
        return res.end(rule.body ?? JSON.stringify({ error: { message: rule.reply ?? 'error', type: 'error' } }));
      }
      if (rule.body != null) {
        res.writeHead(200, { 'content-type': 'text/html', ...(rule.headers || {}) });
        return res.end(rule.body);
      }
      try {
        if (api === 'chat') answerChat(res, body, rule, prompt);
        else answerMessages(res, body, rule, prompt);
      } catch {
        /* a cut stream */
      }
  }
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const { port: p } = server.address();
      resolve({
        port: p,
        url: `http://127.0.0.1:${p}`,
        requests,
        server,
        close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
      });
    });
  });
}

// (The test runner also loads every file under test/: without --serve this file only exports.)
if (process.argv.includes('--serve') && process.argv[1] && fileURLToPath(import.meta.url) === fs.realpathSync(process.argv[1])) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : null;
  };
  const replies = arg('--replies') ? JSON.parse(fs.readFileSync(arg('--replies'), 'utf8')) : [];
  const s = await startModelStandin({ replies, log: arg('--log'), port: Number(arg('--port') || 0) });
  if (arg('--port-file')) fs.writeFileSync(arg('--port-file'), String(s.port));
  process.stdout.write(`listening ${s.port}\n`);
}
