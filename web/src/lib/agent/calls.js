// Which page answers an agent's call. The program sends every call ("mcp-call" {id, tool,
// args}) to every window: the interface tools' own requests go to the window their
// "window" argument names (the editor when it names none), every other call to the
// editor. The set is the catalogue's window requests (src/mcp/tools.json), the back end's
// `kWindowRequests`.
import { WINDOW_REQUESTS } from '../../kit/mcp-tools.js';

export const UI_TOOLS = new Set(WINDOW_REQUESTS);

// The window an interface request is addressed to: "zoom-export" unless it names another.
export function addressedWindow(args) {
  const w = args && typeof args.window === 'string' ? args.window.trim() : '';
  return w || 'zoom-export';
}

// Whether the page of window `label` answers this call.
export function answersCall(label, tool, args) {
  return UI_TOOLS.has(tool) ? addressedWindow(args) === label : label === 'zoom-export';
}
