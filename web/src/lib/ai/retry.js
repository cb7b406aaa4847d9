// Waiting between attempts: exponential backoff with a little jitter, or what the server
// asked for in "Retry-After" (seconds or an HTTP date) / "retry-after-ms".

export const RETRY_STATUSES = new Set([408, 409, 425, 429, 500, 502, 503, 504, 529]);

// The wait the response's headers ask for, in milliseconds, or null. `get` reads a header.
export function retryAfterMs(get, now = Date.now()) {
  const ms = get('retry-after-ms');
  if (ms != null && ms !== '' && Number.isFinite(Number(ms)) && Number(ms) >= 0) return Number(ms);
  const v = get('retry-after');
  if (v == null || String(v).trim() === '') return null;
  const s = String(v).trim();
  if (/^\d+(\.\d+)?$/.test(s)) return Math.round(Number(s) * 1000);
  const at = Date.parse(s);
  if (Number.isFinite(at)) return Math.max(0, at - now);
  return null;
}

// The wait before attempt `attempt + 1` (attempt counts from 1) when the server said nothing.
export function backoffMs(attempt, { baseMs = 1000, maxMs = 30000, random = Math.random } = {}) {
  const exp = Math.min(maxMs, baseMs * 2 ** Math.max(0, attempt - 1));
  return Math.round(exp * (0.8 + 0.4 * random()));
}

// Resolves after `ms`, or rejects with the signal's reason when it is aborted first.
export function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason ?? new Error('aborted'));
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason ?? new Error('aborted'));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}
