// The editor's answers to the tools an agent calls through the MCP server. The program
// sends every call to every window as "mcp-call" {id, tool, args}; the editor answers
// the editor tools (and the interface tools addressed to it) exactly once. The table
// here holds the tools; panels and the director define theirs in the same table. Tools
// that change the project name it with `expectProject`, checked before they run.
import { describeTimeline, projectInfo } from './timeline-view.js';
import { parseSubtitles } from './subtitle-files.js';
import { OpError } from './registry.js';
import { serializeProject, projectPathFor, stem, isProjectPath } from './document.js';
import { exportArgs, savedRequest } from './export-args.js';
import { UI_TOOLS, answersCall } from '../agent/calls.js';
import * as tool from '../../kit/mcp-tools.js';

export const NO_PROJECT =
  'No recording is open in the Velkaro editor. Open one from the home window (list_ui_targets with window "settings", then ui_click on recordings.N.open) and retry.';

export { UI_TOOLS };

// Whether the editor answers this call: interface tools only when addressed to it (no
// window, or "zoom-export"); every other tool always.
export const editorAnswers = (name, args) => answersCall('zoom-export', name, args);

// The table answers only what the program sends the editor (the catalogue's names, keyed
// by kit/mcp-tools.js): a handler for any other name is refused as it is defined.
const ANSWERS = new Set(tool.EDITOR_ANSWERS);

export function createToolTable() {
  const tools = new Map();
  return {
    // `writes` tools carry `expectProject`; `quick` ones must answer while long work runs.
    define(name, run, { writes = false, quick = false } = {}) {
      if (!ANSWERS.has(name)) throw new Error(`the program sends the editor no tool "${name}" (src/mcp/tools.json)`);
      tools.set(name, { run, writes, quick });
    },
    has: (name) => tools.has(name),
    names: () => [...tools.keys()],
    rows: () => [...tools].map(([name, { writes, quick }]) => ({ name, writes, quick })),
    get: (name) => tools.get(name),
  };
}

// One call: the reply `mcp_reply` sends ({id, ok, data} or {id, ok: false, error}).
export async function answerCall(table, call, { getModel }) {
  const { id, tool: name } = call;
  const args = call.args && typeof call.args === 'object' && !Array.isArray(call.args) ? call.args : {};
  const def = table.get(name);
  if (!def) return { id, ok: false, error: `The editor has no tool "${name}".` };
  try {
    if (def.writes) {
      const model = getModel();
      if (!model) throw new OpError(NO_PROJECT);
      model.expect(args.expectProject);
    }
    const data = await def.run(args);
    return { id, ok: true, data: data === undefined ? null : data };
  } catch (e) {
    return { id, ok: false, error: (e && e.message) || String(e) || 'the editor failed' };
  }
}

const RESOLUTIONS = { '4k': 2160, '2160p': 2160, '2k': 1440, '1440p': 1440, '1080p': 1080, '720p': 720, '480p': 480, source: 0, original: 0 };

export function resolutionHeight(v) {
  if (typeof v === 'number' && v >= 0) return Math.round(v);
  const k = String(v ?? '').trim().toLowerCase();
  if (k in RESOLUTIONS) return RESOLUTIONS[k];
  const m = /^(\d{3,4})p?$/.exec(k);
  if (m) return Number(m[1]);
  throw new OpError(`export: unknown resolution "${v}" (use 720p, 1080p, 1440p, 4k or source)`);
}

const two = (n) => String(n).padStart(2, '0');
export const agentFileName = (sourcePath, d = new Date()) =>
  `${stem(sourcePath)}_agent_${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.mp4`;

// The agent's export choices over the editor's own.
export function exportOverrides(args) {
  const over = {};
  if (args.aspect != null) {
    if (!['16:9', '9:16', '4:3', '3:4', '1:1', 'original'].includes(String(args.aspect))) throw new OpError(`export: unknown aspect "${args.aspect}"`);
    over.aspect = String(args.aspect);
  }
  if (args.resolution != null) over.resolution = resolutionHeight(args.resolution);
  if (args.fps != null) {
    const f = Number(args.fps);
    if (![24, 30, 60].includes(f)) throw new OpError('export: fps is 24, 30 or 60');
    over.fps = f;
  }
  if (args.motionBlur != null) over.motionBlur = args.motionBlur === true;
  if (args.shutterAngle != null) over.shutterAngle = Math.min(180, Math.max(45, Number(args.shutterAngle) || 120));
  return over;
}

// The editor's own tools. `services` are the page's: {busy(), save(path, text),
// freeProjectPath(path), readSubtitleText(path), subtitleSidecars(sourcePath),
// sourceSize(), playhead(), autoZoom() (the automatic zoom plan), startExport(args),
// exportStatus(), cancelExport(),
// preparePreview(args), videoStatus(args), createVideo(args), gameEvents(), milestones()}.
export function defineEditorTools(table, { getModel, services }) {
  const need = () => {
    const m = getModel();
    if (!m) throw new Error(NO_PROJECT);
    return m;
  };
  const summary = (m) => {
    const t = describeTimeline(m, {}, { playhead: services.playhead?.() });
    return { keptSec: t.keptSec, outputDurationSec: t.outputDurationSec, projectToken: m.token };
  };

  table.define(tool.get_project_info, () => {
    const m = getModel();
    if (!m) return { sourcePath: null, durationSec: 0, projectPath: null, unsavedWork: false, busy: !!services.busy?.() };
    return projectInfo(m, { busy: services.busy?.() });
  }, { quick: true });

  table.define(tool.get_timeline, (args) => {
    const m = need();
    return describeTimeline(m, args, {
      playhead: services.playhead?.(),
      autoZoom: services.autoZoom?.(),
      gameEvents: services.gameEvents?.(),
      voiceTakes: services.voiceTakes?.(),
      milestones: services.milestones?.(),
    });
  });

  table.define(tool.apply_ops, (args) => {
    const m = need();
    if (!Array.isArray(args.ops)) throw new OpError('apply_ops: "ops" must be an array of operations');
    const r = m.apply(args.ops, { label: 'Agent edit' });
    // A batch that changed nothing is no undo step: an undo now would take back the edit
    // before it, which the agent must know.
    const note = r.changed ? {} : { note: 'Nothing changed: no undo step was made, so an undo now would undo the edit before this batch.' };
    return { applied: r.applied, rejected: r.rejected, changed: r.changed, undoStep: r.changed, ...note, ...summary(m) };
  }, { writes: true });

  for (const [name, dir] of [[tool.undo, 'undo'], [tool.redo, 'redo']]) {
    table.define(name, () => {
      const m = need();
      const r = m[dir]();
      if (!r) return { [dir === 'undo' ? 'undone' : 'redone']: false, note: `Nothing to ${dir}.`, ...summary(m) };
      return { [dir === 'undo' ? 'undone' : 'redone']: true, step: r.label, ...summary(m) };
    }, { writes: true });
  }

  // The export request the project keeps (the one the export tool would send for the
  // project's own choices); one that cannot be built never stops the save.
  const keptRequest = (m) => {
    try {
      return savedRequest(exportArgs(m.registry, m.doc, { src: services.sourceSize?.(), plan: services.autoZoom?.() || [] }));
    } catch {
      return null;
    }
  };

  table.define(tool.save_project, async (args) => {
    const m = need();
    let path = args.path != null ? String(args.path) : m.projectPath;
    if (path && !isProjectPath(path)) throw new OpError('save_project: "path" must end with .velkaro');
    // A first save goes beside the recording, never over a file that is there already.
    if (!path) path = await services.freeProjectPath(projectPathFor(m.doc.sourcePath));
    const written = (await services.save(path, serializeProject(m.doc, { userSave: true, request: keptRequest(m) }))) || path;
    const token = m.markSaved(written);
    return { path: written, projectToken: token };
  }, { writes: true });

  table.define(tool.get_transcript, async () => {
    const m = need();
    const own = m.doc.subtitles.filter((c) => !c.insertId && String(c.text || '').trim());
    if (own.length) {
      return {
        source: 'project',
        cues: own.map((c) => ({ id: c.id, start: c.start, end: c.end, text: c.text, layer: c.layer === 2 ? 'B' : 'A' })),
      };
    }
    for (const path of (await services.subtitleSidecars?.(m.doc.sourcePath)) || []) {
      const text = await services.readSubtitleText(path).catch(() => null);
      const cues = text ? parseSubtitles(text) : [];
      if (cues.length) return { source: path, cues };
    }
    return { source: null, cues: [], note: 'The project has no captions and no .srt or .vtt file lies beside the recording.' };
  });

  table.define(tool.export, async (args) => {
    const action = args.action == null ? 'start' : String(args.action);
    if (action === 'status') return services.exportStatus();
    if (action === 'cancel') return services.cancelExport();
    if (action !== 'start') throw new OpError('export: action is "start", "status" or "cancel"');
    const m = need();
    m.expect(args.expectProject);
    const over = exportOverrides(args);
    if (args.sfx != null) {
      if (!['auto', 'on', 'off'].includes(args.sfx)) throw new OpError('export: sfx is "auto", "on" or "off"');
      over.sfx = args.sfx;
    }
    let fileName = args.filename ? String(args.filename) : agentFileName(m.doc.sourcePath);
    if (/[\\/]/.test(fileName) || fileName === '.' || fileName === '..') throw new OpError('export: "filename" is a file name, not a path');
    if (!/\.mp4$/i.test(fileName)) fileName += '.mp4';
    const request = exportArgs(m.registry, m.doc, { src: services.sourceSize?.(), plan: services.autoZoom?.() || [], fileName, over: { ...over, reveal: args.reveal === true } });
    return services.startExport(request, { agent: true });
  }, { quick: true });

  // Asked before a background tool that takes a project token starts: the token check of
  // every write, and nothing else.
  table.define(tool.expect_project, () => ({ projectToken: getModel().token }), { writes: true, quick: true });
  table.define(tool.prepare_preview, (args) => services.preparePreview(args), { quick: true });
  table.define(tool.get_video_status, (args) => services.videoStatus(args), { quick: true });
  table.define(tool.create_video, (args) => services.createVideo(args));
}
