// A fetch over the shell's HTTP built-ins, for the model clients in the pages:
// "plugin:http|fetch" starts the request and answers its id, "plugin:http|fetch_send"
// waits for the head, "plugin:http|fetch_read_body" gives the body's bytes, and
// "plugin:http|fetch_cancel" stops it when the signal is aborted. The shell reads a body
// whole, so a streamed answer arrives at once and is parsed the same way. `init.timeoutMs`
// (not of the standard fetch) is the longest the shell waits for the answer; a failure of
// its client comes with its code ("HTTP_CUT: …", "HTTP_TIMEOUT: …").
//
// `invoke(command, args)` is the page bridge's call.

export function createShellFetch(invoke) {
  return async function shellFetch(url, init = {}) {
    const signal = init.signal;
    if (signal?.aborted) throw signal.reason ?? new Error('aborted');
    const headers = Object.entries(init.headers || {}).map(([k, v]) => [k, String(v)]);
    const rid = await invoke('plugin:http|fetch', {
      clientConfig: { method: init.method || 'GET', url: String(url), headers, data: init.body ?? null, ...(init.timeoutMs > 0 ? { timeout: Math.round(init.timeoutMs) } : {}) },
    });
    let cancelled = false;
    const cancel = () => {
      cancelled = true;
      invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
    };
    signal?.addEventListener('abort', cancel, { once: true });
    const abortable = (p) =>
      new Promise((resolve, reject) => {
        if (signal?.aborted) return reject(signal.reason ?? new Error('aborted'));
        const onAbort = () => reject(signal.reason ?? new Error('aborted'));
        signal?.addEventListener('abort', onAbort, { once: true });
        p.then(resolve, reject).finally(() => signal?.removeEventListener('abort', onAbort));
      });
    let head;
    try {
      head = await abortable(invoke('plugin:http|fetch_send', { rid }));
    } catch (e) {
      signal?.removeEventListener('abort', cancel);
      if (!cancelled) invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
      throw e;
    }
    const map = new Map((head.headers || []).map(([k, v]) => [String(k).toLowerCase(), String(v)]));
    let bytesPromise = null;
    const bytes = () => {
      if (!bytesPromise) {
        bytesPromise = abortable(invoke('plugin:http|fetch_read_body', { rid })).finally(() =>
          signal?.removeEventListener('abort', cancel),
        );
      }
      return bytesPromise;
    };
    return {
      status: head.status,
      statusText: head.statusText || '',
      ok: head.status >= 200 && head.status <= 299,
      headers: { get: (name) => map.get(String(name).toLowerCase()) ?? null },
      body: null,
      async arrayBuffer() {
        return new Uint8Array(await bytes()).buffer;
      },
      async text() {
        return new TextDecoder().decode(new Uint8Array(await bytes()));
      },
    };
  };
}
