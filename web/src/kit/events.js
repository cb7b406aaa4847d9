// Event subscriptions that end with the component that made them.
import { useEffect, useRef } from 'preact/hooks';
import { listen, inShell } from './bridge.js';

// Calls fn(payload) for every `name` sent to this window while the component lives.
export function useEvent(name, fn) {
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    if (!inShell()) return undefined;
    return listen(name, (payload) => latest.current(payload));
  }, [name]);
}

// Outside components: subscribes several events at once; the returned function ends them all.
export function listenAll(handlers) {
  const ends = Object.entries(handlers).map(([name, fn]) => listen(name, fn));
  return () => ends.forEach((end) => end());
}
