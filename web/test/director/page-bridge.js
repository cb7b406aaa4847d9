// A page of a running program (headless shell) over the page bridge's Unix socket, for
// tests that drive the real back end from node: call(cmd, args) and events.
import net from 'node:net';

export function connectPage(socketPath, window) {
  return new Promise((resolve, reject) => {
    const sock = net.createConnection(socketPath);
    let buffer = '';
    let next = 1;
    const pending = new Map();
    const listeners = new Map();
    const fail = (e) => {
      for (const { reject: r } of pending.values()) r(e);
      pending.clear();
    };
    sock.setEncoding('utf8');
    sock.on('error', (e) => {
      fail(e);
      reject(e);
    });
    sock.on('close', () => fail(new Error('page bridge closed')));
    sock.on('data', (d) => {
      buffer += d;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        if (!line.trim()) continue;
        const msg = JSON.parse(line);
        if (msg.event) {
          for (const fn of listeners.get(msg.event) ?? []) fn(msg.payload);
          continue;
        }
        const p = pending.get(msg.id);
        if (!p) continue;
        pending.delete(msg.id);
        if ('error' in msg) p.reject(msg.error);
        else p.resolve(msg.ok);
      }
    });
    sock.on('connect', () => {
      const page = {
        call(cmd, args = {}) {
          const id = next++;
          return new Promise((res, rej) => {
            pending.set(id, { resolve: res, reject: rej });
            sock.write(JSON.stringify({ id, cmd, args }) + '\n');
          });
        },
        listen(event, fn) {
          if (!listeners.has(event)) listeners.set(event, new Set());
          listeners.get(event).add(fn);
          return () => listeners.get(event).delete(fn);
        },
        close: () => sock.end(),
      };
      const id = next++;
      pending.set(id, { resolve: () => resolve(page), reject });
      sock.write(JSON.stringify({ page: window, id }) + '\n');
    });
  });
}
