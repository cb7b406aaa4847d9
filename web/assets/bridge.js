// The pages' side of the shell: commands, events and a few DOM helpers.
const shell = () => {
  if (!window.__VELKARO__) throw new Error('not running inside the Velkaro shell');
  return window.__VELKARO__;
};

// Calls a command; resolves with its reply, rejects with the error text.
export function invoke(cmd, args = {}) {
  return shell().invoke(cmd, args);
}

// Calls fn({event, payload}) for every `event` sent to this window; returns the unlisten.
export function listen(event, fn) {
  return shell().listen(event, fn);
}

export function windowLabel() {
  return shell().label;
}

// Text of an error as the page shows it.
export function errorText(e) {
  return typeof e === 'string' ? e : (e && e.message) || String(e);
}

// el('button', {id: 'x', onclick: f}, 'Text', child...)
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
    else if (k === 'className') node.className = v;
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k in node && typeof v !== 'string') node[k] = v;
    else node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return node;
}

export function formatDuration(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const mm = String(Math.floor(s / 60)).padStart(2, '0');
  const ss = String(s % 60).padStart(2, '0');
  return s >= 3600 ? `${Math.floor(s / 3600)}:${mm.slice(-2)}:${ss}` : `${mm}:${ss}`;
}

// The address under which the shell's asset origin serves a local file (only pictures,
// sound and video in the folders the program opened to pages; anything else is refused
// there); null where the shell has no asset origin.
export function assetUrl(path) {
  const base = shell().assetBase;
  return base ? base + encodeURIComponent(String(path)) : null;
}

export function baseName(path) {
  return String(path).split(/[\\/]/).pop();
}

// Tells the program the page's script started (the blank-page watchdogs wait for it).
export function announceStart(route) {
  return invoke('frontend_log', { payload: `[Boot] #/${route} js-start` }).catch(() => {});
}
