// The AI director as a plug-in of the editor: the narration's parts of the edit model,
// its track and side panel, the agents' narration tools, and the director's stages of
// the one-click create_video pipeline.
import { Clapperboard } from 'lucide-preact';
import { registerStrings } from '../../../kit/i18n.js';
import { styleInstaller } from '../../../kit/dom.js';
import { OpError } from '../../../lib/edit-model/registry.js';
import { installNarration } from '../../../lib/director/narration-model.js';
import { registerPlugin } from '../plugins.js';
import * as tool from '../../../kit/mcp-tools.js';
import { setPipeline } from '../video-job.js';
import { directorSession } from './state.js';
import { DirectorPanel } from './DirectorPanel.jsx';
import { NarrationTrack } from './NarrationTrack.jsx';
import strings from './strings.js';

registerStrings('director', strings);

const CSS = `
.dir-panel { display: flex; flex-direction: column; gap: var(--s3); }
.dir-model { color: var(--muted); font-size: var(--text-sm); margin: 0; }
.dir-model.missing { color: var(--warn); }
.dir-cost { font-size: var(--text-sm); color: var(--muted); margin: 0; }
.dir-brief { display: flex; flex-direction: column; gap: var(--s2); }
.dir-brief .field { grid-template-columns: 1fr; margin: 0; gap: 2px; }
.dir-brief .field-label { font-size: var(--text-sm); }
.dir-actions { display: flex; gap: var(--s2); flex-wrap: wrap; }
.dir-steps { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; gap: var(--s1); }
.dir-step { border: 1px solid var(--border); border-radius: var(--radius, 6px); padding: var(--s2); }
.dir-step-head { display: flex; align-items: center; gap: var(--s2); }
.dir-step-name { flex: 1; font-weight: 600; }
.dir-step-state { color: var(--muted); font-size: var(--text-sm); }
.dir-done { border-color: var(--ok, var(--border)); }
.dir-failed { border-color: var(--danger, #d33); }
.dir-running .spin { animation: dir-spin 1s linear infinite; }
@keyframes dir-spin { to { transform: rotate(360deg); } }
.dir-step-out { margin: var(--s1) 0 0; font-size: var(--text-sm); color: var(--muted); overflow-wrap: anywhere; }
.dir-calls pre { max-height: 200px; overflow: auto; white-space: pre-wrap; font-size: 12px; background: var(--surface-2); padding: var(--s2); }
.dir-calls ol { padding-left: var(--s4); }
.dir-lines ol { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; gap: var(--s2); }
.dir-line { border-left: 3px solid var(--accent, #6e8fff); padding-left: var(--s2); }
.dir-line.working { opacity: 0.6; }
.dir-line-head { display: flex; align-items: center; gap: var(--s1); }
.dir-line-time { font-variant-numeric: tabular-nums; color: var(--muted); font-size: var(--text-sm); min-width: 48px; }
.dir-line-unvoiced { color: var(--muted); font-size: var(--text-sm); white-space: nowrap; }
.dir-line-text { width: 100%; resize: vertical; }
.dir-line-error { font-size: var(--text-sm); color: var(--danger, #d33); margin: var(--s1) 0 0; overflow-wrap: anywhere; }
.dir-unvoiced { align-items: center; gap: var(--s2); font-size: var(--text-sm); color: var(--warn); margin-bottom: var(--s2); }
.dir-line-checks, .dir-check { font-size: var(--text-sm); color: var(--warn); margin: var(--s1) 0 0; }
.tl-narration { position: relative; height: 100%; }
.tl-nline { position: absolute; top: 4px; bottom: 4px; border-radius: 4px; background: var(--surface-2); border: 1px dashed var(--accent, #6e8fff);
  color: var(--text); font-size: 11px; padding: 0 4px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis; cursor: grab; }
.tl-nline.voiced { border-style: solid; background: color-mix(in srgb, var(--accent, #6e8fff) 35%, transparent); }
`;

const installStyle = styleInstaller(CSS);

registerPlugin({
  id: 'director',
  order: 90,
  install(registry) {
    installNarration(registry, { OpError });
  },
  tools(table, { getModel }) {
    const session = directorSession(getModel);
    table.define(tool.draft_narration, (args) => session.draftNarration(args), { writes: true });
    table.define(tool.voice_narration, (args) => session.voiceNarration(args), { writes: true });
    table.define(tool.refit_narration, () => session.refitNarration(), { writes: true });
    setPipeline((args, ctx) => session.pipeline(args, ctx));
  },
  Track: NarrationTrack,
  trackLabel: 'director.track',
  Panel: (props) => {
    installStyle();
    return <DirectorPanel {...props} />;
  },
  panelLabel: 'director.panel',
  panelIcon: Clapperboard,
  strings,
});
