// A page of a running program (headless shell) over the page bridge's Unix socket, for
// tests that drive the real back end from node: call(cmd, args) and events.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

// A Unix socket's path holds at most 107 bytes; a longer one is reached through its
// folder, opened and named as /proc/self/fd/<n>/<name> (the program binds it the same way).
function reachable(socketPath) {
  if (Buffer.byteLength(socketPath) < 108) return { address: socketPath, close() {} };
  let fd = fs.openSync(path.dirname(socketPath), 'r');
  const close = () => {
    if (fd >= 0) fs.closeSync(fd);
    fd = -1;
  };
  return { address: `/proc/self/fd/${fd}/${path.basename(socketPath)}`, close };
}

export function connectPage(socketPath, window) {
  return new Promise((resolve, reject) => {
    const target = reachable(socketPath);
    const sock = net.createConnection(target.address);
    sock.once('connect', () => target.close());
    sock.once('error', () => target.close());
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
