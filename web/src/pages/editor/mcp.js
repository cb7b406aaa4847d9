// The editor's side of the agents' exchange: every "mcp-call" reaches every window; the
// editor answers the editor tools (and the interface tools addressed to it) exactly once
// with `mcp_reply`. The tools themselves live in the edit model's tool table; the page
// gives them its services (saving, the export, the preview, the video job).
import * as cmd from '../../kit/commands/editor.js';
import { listen, inShell, errorText } from '../../kit/bridge.js';
import * as tool from '../../kit/mcp-tools.js';
import { uiTargets, findText, scrollToTarget, focusedControl } from '../../kit/agent.js';
import { createToolTable, defineEditorTools, answerCall, editorAnswers, UI_TOOLS } from '../../lib/edit-model/agent-tools.js';
import { dirName, stem } from '../../lib/edit-model/document.js';
import { defineTimelineTools } from './tools.js';
import { editor } from './store.js';
import { plugins } from './plugins.js';
import { startExport, exportStatus, cancelExport, freeProjectPath, buildRequest } from './jobs.js';
import { preview, previewReady } from './preview/handle.js';
import { videoJob, createVideo } from './video-job.js';

const { state: s, actions: a } = editor;

export const tools = createToolTable();
const getModel = () => a.model();

const services = {
  busy: () => s.exportJob.value.state === 'running' || s.busy.value || videoJob.value.running,
  playhead: () => s.playhead.value,
  autoZoom: () => (s.media.value.plan && s.media.value.plan.segments) || [],
  sourceSize: () => ({ w: s.media.value.srcW, h: s.media.value.srcH }),
  freeProjectPath,
  async save(path, text) {
    await cmd.saveVelkaroProject(path, text);
    cmd.setEditorProject(path).catch(() => {});
    cmd.noteRecentProject(path).catch(() => {});
    return path;
  },
  subtitleSidecars: async (src) => [`${dirName(src)}/${stem(src)}.srt`, `${dirName(src)}/${stem(src)}.vtt`],
  readSubtitleText: (path) => cmd.readSubtitleFile(path),
  startExport: (request) => startExport(request, { agent: true }),
  exportStatus,
  cancelExport,
  async preparePreview(args) {
    if (!(await previewReady())) throw new Error('The editor preview is not showing a recording yet.');
    if (args.live !== true) {
      const t = Number(args.t);
      if (!Number.isFinite(t)) throw new Error('prepare_preview: "t" (source seconds) is required unless "live" is true');
      a.seek(t);
      await preview.showFrame(t);
    }
    return { rect: preview.rect(), dpr: window.devicePixelRatio || 1, sourceT: preview.currentTime() };
  },
  videoStatus: (args) => videoJob.status(args),
  createVideo: (args) => createVideo(args),
};

defineEditorTools(tools, { getModel, services });
defineTimelineTools(tools, { getModel, services });

let ended = null;
export function answerAgents() {
  if (!inShell() || ended) return ended;
  // Plug-ins add theirs last, so a panel's own version of a tool wins.
  plugins.defineTools(tools, { getModel, store: editor, commands: cmd, buildRequest });
  ended = listen('mcp-call', async (call) => {
    if (!call || typeof call.id !== 'number' || typeof call.tool !== 'string') return;
    const args = call.args && typeof call.args === 'object' ? call.args : {};
    if (!editorAnswers(call.tool, args)) return;
    let reply;
    if (UI_TOOLS.has(call.tool)) {
      try {
        const data = windowRequest(call.tool, args);
        reply = { id: call.id, ok: true, data };
      } catch (e) {
        reply = { id: call.id, ok: false, error: errorText(e) };
      }
    } else {
      reply = await answerCall(tools, { id: call.id, tool: call.tool, args }, { getModel });
    }
    cmd.mcpReply(reply).catch(() => {});
  });
  return ended;
}

// The interface tools' requests addressed to the editor window.
function windowRequest(name, args) {
  if (name === tool.list_ui_targets) return uiTargets(args, busyIds(), services.busy());
  if (name === tool.find_text) return findText(args.text);
  if (name === tool.focused_control) return focusedControl();
  return scrollToTarget(String(args.id ?? ''));
}

// Controls whose job is running (agents' clicks never land on them).
function busyIds() {
  const ids = new Set();
  if (s.exportJob.value.state === 'running') ids.add('export.start').add('export.go');
  if (s.saving.value) ids.add('topbar.save');
  return ids;
}
