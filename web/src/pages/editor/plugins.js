// Where the media panels (panels/<panel>/) and the director (director/) plug into the
// editor. A plug-in is one object:
//
//   registerPlugin({
//     id: 'captions',                 // unique
//     order: 10,                      // place among tracks and panels
//     install(registry) {},           // fields, ops, timing, timeline and export parts of
//                                     // the edit model (lib/edit-model/registry.js)
//     tools(table, ctx) {},           // MCP tools: table.define(tool.<name>, run, {writes, quick});
//                                     // ctx = {getModel, store, commands}
//     Track,                          // optional timeline track: <Track view store /> drawn
//                                     // in source time; `trackLabel` its strings key
//     trackLabel: 'captions.track',
//     Panel,                          // optional side panel: <Panel store />
//     panelLabel: 'captions.panel', panelIcon,
//     strings,                        // optional {en, zh}
//   });
//
// A panel's folder holds a plugin.js(x) that calls registerPlugin; the editor imports
// them before it starts, so no shared file changes when a panel is added.
import { registerStrings } from '../../kit/i18n.js';

const list = [];

export function registerPlugin(p) {
  if (!p || typeof p.id !== 'string') throw new Error('a plug-in needs an id');
  if (list.some((x) => x.id === p.id)) throw new Error(`plug-in "${p.id}" is registered already`);
  if (p.strings) registerStrings(`editor-plugin-${p.id}`, p.strings);
  list.push(p);
  list.sort((a, b) => (a.order ?? 100) - (b.order ?? 100));
  if (installed) p.install?.(installed);
}

let installed = null;

export const plugins = {
  all: () => list.slice(),
  tracks: () => list.filter((p) => p.Track),
  panels: () => list.filter((p) => p.Panel),
  installInto(registry) {
    installed = registry;
    for (const p of list) p.install?.(registry);
  },
  defineTools(table, ctx) {
    for (const p of list) p.tools?.(table, ctx);
  },
};
