// Which page answers an agent's call. The program sends every call ("mcp-call" {id, tool,
// args}) to every window: the interface tools' own requests go to the window their
// "window" argument names (the editor when it names none), every other call to the
// editor. The set is the back end's list of window requests (`kWindowRequests` of
// src/mcp/catalogue.h); the engine test of the agents' tools holds the two together.
export const UI_TOOLS = new Set(['list_ui_targets', 'scroll_to_target', 'find_text', 'focused_control']);

// The window an interface request is addressed to: "zoom-export" unless it names another.
export function addressedWindow(args) {
  const w = args && typeof args.window === 'string' ? args.window.trim() : '';
  return w || 'zoom-export';
}

// Whether the page of window `label` answers this call.
export function answersCall(label, tool, args) {
  return UI_TOOLS.has(tool) ? addressedWindow(args) === label : label === 'zoom-export';
}
