// The pages' answers to the tool calls an agent makes through the MCP server: the program
// sends each call as the event "mcp-call" {id, tool, args} to every window, and the page
// the call concerns answers it exactly once with `mcp_reply` {id, ok, data | error}.
//
// Controls an agent may operate carry a stable id in `data-ui-id`; `list_ui_targets`
// lists them with their rectangles in CSS pixels of the viewport, `find_text` looks for
// a text on the page, `scroll_to_target` brings a control into view,
// `focused_control` says where the keyboard focus is and `commit_typing` applies what was
// typed into it.
import { listenMessage as listen } from './bridge.js';
import { answersCall } from '../lib/agent/calls.js';
import { mcpReply } from './commands/app.js';
import * as tool from './mcp-tools.js';

// Interactive elements, tagged or not, in document order.
function controls() {
  return Array.from(document.querySelectorAll('[data-ui-id], button, input, select, textarea, a[href]'));
}

// The controls a listing walks, in document order, each with its id: a tagged one's own,
// an untagged one outside every tagged control `auto.N` (N counting those in document
// order). Kept between listings while the page's elements stay as they are (none added,
// removed, tagged or linked anew), so a listing then only reads their boxes and states.
let known = null;
let watcher = null;
function controlList() {
  if (watcher && watcher.takeRecords().length) known = null;
  if (known) return known;
  if (!watcher && typeof MutationObserver === 'function') {
    watcher = new MutationObserver(() => {
      known = null;
    });
    watcher.observe(document.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-ui-id', 'href'] });
  }
  const list = [];
  let untagged = 0;
  for (const node of controls()) {
    const tagged = node.dataset.uiId;
    if (!tagged) {
      const owner = node.closest('[data-ui-id]');
      if (owner && owner !== node) continue;
    }
    list.push({ node, id: tagged || `auto.${untagged++}`, stable: !!tagged });
  }
  known = watcher ? list : null;
  return list;
}

function kindOf(node) {
  const tag = node.tagName.toLowerCase();
  if (tag === 'input') {
    const type = (node.getAttribute('type') || 'text').toLowerCase();
    if (type === 'checkbox' || type === 'radio' || type === 'range' || type === 'color' || type === 'number') return type;
    return 'input';
  }
  if (tag === 'a') return 'link';
  if (tag === 'select' || tag === 'textarea' || tag === 'button' || tag === 'video') return tag;
  return node.dataset.uiKind || 'control';
}

const NOT_TYPED = new Set(['checkbox', 'radio', 'range', 'color', 'button', 'submit', 'reset', 'file', 'image', 'hidden']);

// Takes typed text: an input field, a text area or an editable area that is not locked.
function editable(node) {
  if (!node || node.disabled || node.readOnly) return false;
  const tag = node.tagName.toLowerCase();
  if (tag === 'input') return !NOT_TYPED.has((node.getAttribute('type') || 'text').toLowerCase());
  return tag === 'textarea' || node.isContentEditable === true;
}

function labelOf(node) {
  const own = node.getAttribute('aria-label') || node.getAttribute('title');
  if (own) return own;
  let text = '';
  if (node.tagName === 'BUTTON' || node.tagName === 'A') {
    text = node.textContent;
  } else if (node.closest('label')) {
    // A form row: its caption, not the choices of a list inside it.
    const row = node.closest('label');
    const caption = row.querySelector('span');
    text = caption && !caption.contains(node) ? caption.textContent : row.textContent;
  }
  text = text || node.getAttribute('placeholder') || '';
  return text.replace(/\s+/g, ' ').trim();
}

// The rectangle a parent clips its content to, or null when it clips nothing; read once
// per parent in one listing (`clips`), not once per control inside it.
function clipOf(p, clips) {
  if (clips.has(p)) return clips.get(p);
  const s = getComputedStyle(p);
  const r = /(auto|scroll|hidden)/.test(s.overflow + s.overflowY + s.overflowX) ? p.getBoundingClientRect() : null;
  clips.set(p, r);
  return r;
}

// Shown and at least partly inside the viewport and every scrolling parent.
function onScreen(node, rect, clips = new Map()) {
  if (rect.width <= 0 || rect.height <= 0 || node.closest('[hidden]')) return false;
  const style = getComputedStyle(node);
  if (style.visibility === 'hidden' || style.display === 'none') return false;
  if (rect.bottom <= 0 || rect.right <= 0 || rect.top >= innerHeight || rect.left >= innerWidth) return false;
  for (let p = node.parentElement; p && p !== document.body; p = p.parentElement) {
    const r = clipOf(p, clips);
    if (!r) continue;
    if (rect.bottom <= r.top || rect.top >= r.bottom || rect.right <= r.left || rect.left >= r.right) return false;
  }
  return true;
}

// The page's controls as `list_ui_targets` answers them. `busyIds` names the controls
// whose job is running, beside those that say so themselves (aria-busy).
export function uiTargets(args, busyIds = new Set(), heavy = false) {
  const includeUntagged = !!(args && args.includeUntagged === true);
  const onlyVisible = !(args && args.onlyVisible === false);
  const targets = [];
  const clips = new Map();
  for (const { node, id, stable } of controlList()) {
    if (!stable && !includeUntagged) continue;
    const r = node.getBoundingClientRect();
    const visible = onScreen(node, r, clips);
    if (onlyVisible && !visible) continue;
    targets.push({
      id,
      label: labelOf(node),
      kind: kindOf(node),
      rect: { x: r.left, y: r.top, w: r.width, h: r.height },
      enabled: !node.disabled,
      editable: editable(node),
      busy: busyIds.has(id) || node.getAttribute('aria-busy') === 'true',
      visible,
      stable,
    });
  }
  return { dpr: window.devicePixelRatio || 1, heavyWorkRunning: heavy, targets };
}

// Case-insensitive search of the page's visible text and its input values.
export function findText(text) {
  const needle = String(text ?? '').trim().toLowerCase();
  if (!needle) throw new Error('"text" is required');
  const inPage = (document.body.innerText || '').toLowerCase().includes(needle);
  const inField = Array.from(document.querySelectorAll('input, textarea')).some(
    (n) => n.type !== 'password' && String(n.value || '').toLowerCase().includes(needle),
  );
  return { found: inPage || inField, text: String(text) };
}

// Where this page's keyboard focus is, for typing without a target: whether the page
// has the focus at all, and whether what holds it takes text.
export function focusedControl() {
  const node = document.activeElement;
  const onPage = !node || node === document.body || node === document.documentElement;
  const tagged = onPage ? null : node.closest('[data-ui-id]');
  return {
    focused: document.hasFocus(),
    editable: !onPage && editable(node),
    id: tagged ? tagged.dataset.uiId : null,
    kind: onPage ? 'page' : kindOf(node),
  };
}

// Entries a field refused: the field kept its value and said why (its handler tells the
// person); ui_type's answer gives the reason.
const refusedEntries = new WeakMap();
export function refuseEntry(node, reason) {
  if (node) refusedEntries.set(node, String(reason));
}

const textOfField = (node) => String(('value' in node ? node.value : node.textContent) ?? '');

// Whether a field holds what was typed: the text itself (white space at its ends aside),
// or in a number field the same number as the field writes it, to the places it shows.
export function holdsTyped(node, typed, value) {
  const want = String(typed).trim();
  const held = String(value).trim();
  if (held === want) return true;
  if (node.type !== 'number' || want === '' || held === '') return false;
  const a = Number(want);
  const b = Number(held);
  if (!Number.isFinite(a) || !Number.isFinite(b)) return false;
  const places = (held.split('.')[1] || '').length;
  return Math.abs(a - b) <= 0.5 * 10 ** -places + 1e-9;
}

// Applies what was typed into the focused field as a person's leaving it does: the field
// loses the focus (its 'change' and 'blur' events fire, which the page's handlers take)
// and, when it is still on the page, gets it back, so more text can follow. Committed
// only when the field then holds the text typed (`text`, into a field first cleared when
// `clear`) or its own form of it; a field that refused the entry says why.
export function commitTyping({ text, clear } = {}) {
  const node = document.activeElement;
  const onPage = !node || node === document.body || node === document.documentElement;
  if (onPage || !editable(node)) return { committed: false, note: 'Nothing that takes text has the keyboard focus now (a pressed Enter may have applied the text and moved it); read the state back before relying on it.' };
  const tagged = node.closest('[data-ui-id]');
  const id = tagged ? tagged.dataset.uiId : null;
  refusedEntries.delete(node);
  node.blur();
  if (node.isConnected) node.focus({ preventScroll: true });
  const value = textOfField(node);
  const refusal = refusedEntries.get(node);
  refusedEntries.delete(node);
  if (refusal) return { committed: false, id, value, note: `The field refused the entry and kept ${JSON.stringify(value)}: ${refusal}` };
  if (typeof text === 'string' && text.trim()) {
    const typed = text.replace(/[\r\n]+$/, '');
    const holds = clear === true ? holdsTyped(node, typed, value) : value.includes(typed.trim());
    if (!holds) return { committed: false, id, value, note: `The field holds ${JSON.stringify(value)}, not the text typed (${JSON.stringify(typed)}); read the state back before relying on it.` };
  }
  return { committed: true, id, value };
}

export function scrollToTarget(id) {
  const node = Array.from(document.querySelectorAll('[data-ui-id]')).find((n) => n.dataset.uiId === id);
  if (!node) throw new Error(`no control with id "${id}" on this page`);
  node.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'smooth' });
  return { scrolled: true, id };
}

function textOf(e) {
  if (typeof e === 'string') return e;
  return (e && e.message) || String(e);
}

// Starts answering the calls addressed to this page. `label` is the page's window;
// `tools` maps the editor tool names this page carries out to async (args) => value;
// `busy()` tells which control ids are busy and whether a heavy job runs.
export function answerAgentCalls(label, tools = {}, busy = () => ({ ids: new Set(), heavy: false })) {
  return listen('mcp-call', async (e) => {
    const call = e.payload || {};
    if (typeof call.id !== 'number' || typeof call.tool !== 'string') return;
    const args = call.args && typeof call.args === 'object' ? call.args : {};
    // Interface tools go to the window they name; every other tool to the editor.
    if (!answersCall(label, call.tool, args)) return;
    let reply;
    try {
      let data;
      if (call.tool === tool.list_ui_targets) {
        const b = busy();
        data = uiTargets(args, b.ids, b.heavy);
      } else if (call.tool === tool.find_text) {
        data = findText(args.text);
      } else if (call.tool === tool.scroll_to_target) {
        data = scrollToTarget(String(args.id ?? ''));
      } else if (call.tool === tool.focused_control) {
        data = focusedControl();
      } else if (call.tool === tool.commit_typing) {
        data = commitTyping(args);
      } else if (Object.prototype.hasOwnProperty.call(tools, call.tool)) {
        data = await tools[call.tool](args);
      } else {
        throw new Error(`${call.tool} is not available in this editor`);
      }
      reply = { id: call.id, ok: true, data: data === undefined ? null : data };
    } catch (err) {
      reply = { id: call.id, ok: false, error: textOf(err) };
    }
    mcpReply(reply).catch(() => {});
  });
}
