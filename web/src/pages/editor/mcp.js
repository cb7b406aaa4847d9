// The editor's side of the agents' exchange: every "mcp-call" reaches every window; the
// editor answers the editor tools (and the interface tools addressed to it) exactly once
// with `mcp_reply`. The tools themselves live in the edit model's tool table; the page
// gives them its services (saving, the export, the preview, the video job).
import { batch } from '@preact/signals';
import * as cmd from '../../kit/commands/editor.js';
import { listen, inShell, errorText } from '../../kit/bridge.js';
import * as tool from '../../kit/mcp-tools.js';
import { uiTargets, findText, scrollToTarget, focusedControl, commitTyping } from '../../kit/agent.js';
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
  milestones: () => s.media.value.milestones || [],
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
  // A frame for the agents' get_preview_frame: the preview put at source time `t` (kept
  // within the video: a time past its end is refused), with where the playhead was, so
  // that the program can put it back ({restore}) once the screen is read.
  async preparePreview(args) {
    if (!(await previewReady())) throw new Error('The editor preview is not showing a recording yet.');
    if (args.restore && typeof args.restore === 'object') {
      const r = args.restore;
      const playhead = Number(r.playhead);
      if (Number.isFinite(playhead)) {
        batch(() => {
          s.playhead.value = playhead;
          if (Number.isFinite(Number(r.filmTime))) s.filmTime.value = Number(r.filmTime);
        });
        await preview.showFrame(playhead);
        if (r.playing === true) preview.play();
      }
      return { restored: true, playhead: s.playhead.value };
    }
    let before = null;
    if (args.live !== true) {
      const t = Number(args.t);
      if (!Number.isFinite(t)) throw new Error('prepare_preview: "t" (source seconds) is required unless "live" is true');
      const m = getModel();
      const duration = m ? Number(m.doc.duration) || 0 : 0;
      if (duration > 0 && t > duration + 0.5) throw new Error(`t=${t.toFixed(2)}s is past the end of the video (${duration.toFixed(2)}s).`);
      before = { playhead: s.playhead.value, filmTime: s.filmTime.value, playing: s.playing.value };
      a.seek(t, { keepView: true });
      await preview.showFrame(s.playhead.value);
    }
    const shownT = args.live === true ? preview.currentTime() : s.playhead.value;
    // `playing`: whether the picture about to be taken is of the preview playing.
    return { rect: preview.rect(), dpr: window.devicePixelRatio || 1, sourceT: shownT, before, playing: args.live === true && s.playing.value === true };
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
  if (name === tool.commit_typing) return commitTyping(args);
  return scrollToTarget(String(args.id ?? ''));
}

// Controls whose job is running (agents' clicks never land on them).
function busyIds() {
  const ids = new Set();
  if (s.exportJob.value.state === 'running') ids.add('export.start').add('export.go');
  if (s.saving.value) ids.add('topbar.save');
  return ids;
}
