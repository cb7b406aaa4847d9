// The page side of the shell: commands and events over window.__VELKARO__, which the
// program defines (frozen) before any page script runs. Node tests put a stand-in in
// place with setShell().
let standIn = null;

function shell() {
  const s = standIn || (typeof window !== 'undefined' ? window.__VELKARO__ : undefined);
  if (!s) throw new Error('not running inside the Velkaro shell');
  return s;
}

// For tests: a stand-in {label, assetBase, invoke(cmd, args), listen(name, fn)}; null restores.
export function setShell(s) {
  standIn = s;
}

export function inShell() {
  return !!(standIn || (typeof window !== 'undefined' && window.__VELKARO__));
}

// Calls a command with one JSON object of arguments; resolves with its reply, rejects
// with the back end's error text (a string, shown unchanged).
export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(shell().invoke(cmd, args));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

// Calls fn(payload, name) for every `event` sent to this window; returns the unlisten.
// Components use useEvent() (kit/events.js), which ends with the component.
export function listen(event, fn) {
  return shell().listen(event, (message) => fn(message ? message.payload : undefined, event));
}

export function windowLabel() {
  return shell().label;
}

// The address under which the shell's asset origin serves a local file (pictures, sound
// and video in the folders the program opened to pages); null without an asset origin.
export function assetUrl(path) {
  const base = inShell() ? shell().assetBase : null;
  return base ? base + encodeURIComponent(String(path)) : null;
}

// The text of a rejection as the back end sent it.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// As listen(), with the whole message {event, payload} (for code written against it).
export function listenMessage(event, fn) {
  return shell().listen(event, fn);
}
