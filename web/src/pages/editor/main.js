// The editor window ("zoom-export"): a recording with its preview, its trims, captions,
// the export options and the export with its progress and result. The page also answers
// the calls an agent makes through the MCP server about what it holds (agentTools()).
// The page kit's bridge, boot line and agent answers; drawn with plain DOM helpers for now.
import { invoke, listenMessage as listen, errorText, assetUrl } from '../../kit/bridge.js';
import { announceStart } from '../../kit/boot.js';
import { el, baseName } from '../../kit/dom.js';
import { formatClock as formatDuration } from '../../kit/i18n.js';
import { answerAgentCalls } from '../../kit/agent.js';
import { startSettings } from '../../kit/settings.js';

const editor = {
  video: '',
  duration: 0,
  trimStart: 0,
  trimEnd: 0,
  token: '',
  changed: false,
  exporting: false,
  result: '',
  progress: 0,
  step: '',
  // The last export of this page: {state: "done" | "failed" | "cancelled", path, error}.
  lastExport: null,
  // Whether the next result is revealed in the file manager (agent exports ask for it).
  revealResult: false,
  // Captions from the recording's speech: "off", "transcribing", "on" or "failed".
  captions: { state: 'off', cues: [], error: '' },
};

const RESOLUTIONS = { '4k': 2160, '2k': 1440, '1080p': 1080, '720p': 720 };

function status(text, kind = '') {
  const node = document.getElementById('editor-status');
  node.textContent = text;
  node.className = 'status ' + kind;
}

function value(id) {
  const node = document.getElementById(id);
  return node.type === 'checkbox' ? node.checked : node.value;
}

// The kept part of the recording: [start, end] in source seconds.
function keptRange() {
  const start = Math.max(0, editor.trimStart);
  const end = editor.duration > 0 ? Math.min(editor.duration, editor.trimEnd || editor.duration) : editor.trimEnd;
  return [start, end > start ? end : start];
}

// The captions as the export draws them: output seconds of the kept range.
function captionTexts() {
  if (editor.captions.state !== 'on') return [];
  const [start, end] = keptRange();
  const limit = end > start ? end : Infinity;
  return editor.captions.cues
    .filter((c) => c.end > start && c.start < limit && String(c.text).trim())
    .map((c) => ({
      start: Math.max(c.start, start) - start,
      end: Math.min(c.end, limit) - start,
      text: String(c.text).trim(),
      font_size: 36,
      color: '#ffffff',
      pos_x: 0.5,
      pos_y: 0.88,
      anim_style: 'none',
    }));
}

// The export request from the form; `over` holds an agent's choices.
export function exportRequest(over = {}) {
  const folder = editor.video.replace(/[\\/][^\\/]*$/, '');
  const stem = baseName(editor.video).replace(/\.[^.]*$/, '');
  const camera = value('camera-mode');
  const request = {
    aspect: over.aspect || value('aspect'),
    smartZoom: camera === 'auto',
    strength: Number(value('strength')),
    compositeCursor: value('cursor'),
    cursorEffects: value('cursor') && value('cursor-effects'),
    smoothCursor: value('cursor'),
    targetFps: over.fps || 30,
    saveDir: value('save-dir') || folder,
    fileName: over.fileName || `${stem}_export_${Date.now()}.mp4`,
  };
  if (camera === 'static') request.staticZoomScale = 1;
  if (value('background') !== 'none') {
    request.canvasMode = true;
    request.canvasBgKind = value('background') === 'gradient' ? 2 : 0;
    request.canvasBgColor = value('background-color');
  }
  if (over.maxHeight) request.maxHeight = over.maxHeight;
  if (over.motionBlur !== undefined) request.motionBlur = over.motionBlur;
  if (over.shutterAngle !== undefined) request.motionBlurShutter = over.shutterAngle;
  const [start, end] = keptRange();
  if (editor.duration > 0 && (start > 0 || end < editor.duration) && end > start) {
    request.trimSegments = [[start, end]];
  }
  const texts = captionTexts();
  if (texts.length) request.userTexts = texts;
  return request;
}

function setProgress(percent, step) {
  editor.progress = percent;
  editor.step = step || '';
  const bar = document.getElementById('progress');
  bar.value = percent;
  bar.hidden = false;
  document.getElementById('progress-text').textContent = `${Math.floor(percent)}% ${editor.step}`;
}

// Starts an export; resolves once it runs, rejects with the reason it did not start.
async function startExport(over = {}) {
  if (!editor.video) throw new Error('No recording is open in the editor.');
  if (editor.exporting) throw new Error('An export is already running — poll export {"action":"status"}.');
  editor.exporting = true;
  editor.result = '';
  editor.revealResult = !!over.reveal;
  document.getElementById('export').disabled = true;
  document.getElementById('cancel').disabled = false;
  document.getElementById('result').hidden = true;
  setProgress(0, 'Starting…');
  status('Exporting…');
  try {
    const reply = await invoke('zoom_export_selected', exportRequest(over));
    if (reply && reply.success === false) throw reply.error || 'the export did not start';
  } catch (e) {
    exportEnded();
    editor.lastExport = { state: 'failed', path: '', error: errorText(e) };
    status('Cannot export: ' + errorText(e), 'error');
    throw new Error(errorText(e));
  }
}

function exportEnded() {
  editor.exporting = false;
  document.getElementById('export').disabled = !editor.video;
  document.getElementById('cancel').disabled = true;
}

function showResult(path) {
  editor.result = path;
  const box = document.getElementById('result');
  box.hidden = false;
  box.replaceChildren(
    el('span', { id: 'result-path', title: path }, baseName(path)),
    el('button', { dataset: { uiId: 'result.open' }, onclick: () => invoke('open_external', { payload: path }).catch((e) => status(errorText(e), 'error')) }, 'Open'),
    el('button', { dataset: { uiId: 'result.reveal' }, onclick: () => invoke('reveal_in_explorer', { path }).catch((e) => status(errorText(e), 'error')) }, 'Reveal'),
  );
}

function newToken() {
  return 'p' + Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}

async function loadVideo(path) {
  editor.video = path || '';
  editor.token = editor.video ? newToken() : '';
  editor.changed = false;
  editor.captions = { state: 'off', cues: [], error: '' };
  document.getElementById('captions').checked = false;
  document.getElementById('captions-state').textContent = '';
  document.getElementById('video-name').textContent = editor.video ? baseName(editor.video) : 'No recording open';
  document.getElementById('export').disabled = !editor.video;
  document.getElementById('captions').disabled = !editor.video;
  const preview = document.getElementById('preview');
  const source = editor.video ? assetUrl(editor.video) : null;
  preview.hidden = !source;
  if (source) {
    preview.src = source;
  } else {
    preview.removeAttribute('src');
  }
  editor.duration = 0;
  if (editor.video) {
    try {
      const d = await invoke('probe_media_duration', { path: editor.video });
      editor.duration = typeof d === 'number' ? d : Number(d && d.duration) || 0;
    } catch {
      editor.duration = 0;
    }
  }
  editor.trimStart = 0;
  editor.trimEnd = editor.duration;
  document.getElementById('trim-start').value = '0';
  document.getElementById('trim-end').value = editor.duration ? editor.duration.toFixed(2) : '';
  document.getElementById('duration').textContent = editor.duration ? formatDuration(editor.duration) : '';
}

async function openRecording() {
  try {
    const path = await invoke('plugin:dialog|open', {
      options: { title: 'Open a recording', filters: [{ name: 'Videos', extensions: ['mp4', 'mkv', 'mov', 'webm'] }] },
    });
    if (!path) return;
    await invoke('set_pending_export', { videoPath: path });
    await loadVideo(path);
  } catch (e) {
    status('Cannot open: ' + errorText(e), 'error');
  }
}

function showCaptionState() {
  const c = editor.captions;
  const text = c.state === 'transcribing' ? 'Transcribing…'
    : c.state === 'on' ? `${c.cues.length} caption${c.cues.length === 1 ? '' : 's'}`
      : c.state === 'failed' ? 'No captions: ' + c.error : '';
  document.getElementById('captions-state').textContent = text;
}

// The captions switch: on, the recording's speech is transcribed once and drawn into the
// export; off, the export has no captions.
async function toggleCaptions(ev) {
  const on = ev.target.checked;
  editor.changed = true;
  if (!on) {
    if (editor.captions.state === 'on') editor.captions.state = 'off';
    showCaptionState();
    return;
  }
  if (editor.captions.cues.length) {
    editor.captions.state = 'on';
    showCaptionState();
    return;
  }
  const video = editor.video;
  editor.captions = { state: 'transcribing', cues: [], error: '' };
  showCaptionState();
  ev.target.disabled = true;
  try {
    const cues = await invoke('asr_transcribe', { videoPath: video });
    if (video !== editor.video) return;
    const list = (Array.isArray(cues) ? cues : []).filter((c) => c && typeof c.start === 'number' && typeof c.end === 'number');
    if (!list.length) throw new Error('no speech was recognised');
    editor.captions = { state: document.getElementById('captions').checked ? 'on' : 'off', cues: list, error: '' };
  } catch (e) {
    if (video !== editor.video) return;
    editor.captions = { state: 'failed', cues: [], error: errorText(e) };
    document.getElementById('captions').checked = false;
  } finally {
    if (video === editor.video) {
      ev.target.disabled = false;
      showCaptionState();
    }
  }
}

// --- the agent's tools ----------------------------------------------------------------

function exportStatus() {
  return {
    running: editor.exporting,
    percent: editor.exporting ? editor.progress : editor.lastExport && editor.lastExport.state === 'done' ? 100 : 0,
    step: editor.exporting ? editor.step : '',
    lastExport: editor.lastExport,
  };
}

function checkProject(args, required) {
  const token = args.expectProject;
  if (token === undefined || token === null || token === '') {
    if (required) throw new Error('expectProject is required: pass the projectToken from get_timeline.');
    return;
  }
  if (token !== editor.token) {
    throw new Error('expectProject does not match the project open in the editor (it changed since get_timeline) — read get_timeline again.');
  }
}

async function agentExport(args) {
  const action = args.action === undefined ? 'start' : args.action;
  if (action === 'status') return exportStatus();
  if (action === 'cancel') {
    if (!editor.exporting) return { cancelled: false, note: 'No export is running.', ...exportStatus() };
    await invoke('cancel_zoom_export');
    return { cancelled: true };
  }
  if (action !== 'start') throw new Error(`unknown action "${action}" (start, status, cancel)`);
  if (!editor.video) throw new Error('No recording is open in the editor.');
  checkProject(args, true);
  const over = {};
  if (args.aspect !== undefined) {
    if (!['original', '16:9', '9:16', '3:4', '4:3', '1:1'].includes(args.aspect)) throw new Error(`unknown aspect "${args.aspect}"`);
    over.aspect = args.aspect;
  }
  if (args.resolution !== undefined && args.resolution !== 'original') {
    if (!RESOLUTIONS[args.resolution]) throw new Error(`unknown resolution "${args.resolution}"`);
    over.maxHeight = RESOLUTIONS[args.resolution];
  }
  if (args.fps !== undefined) {
    if (![24, 30, 60].includes(args.fps)) throw new Error('fps must be 24, 30 or 60');
    over.fps = args.fps;
  }
  if (typeof args.shutterAngle === 'number') {
    over.shutterAngle = Math.min(180, Math.max(45, Math.round(args.shutterAngle / 15) * 15));
    over.motionBlur = args.motionBlur !== false;
  } else if (typeof args.motionBlur === 'boolean') {
    over.motionBlur = args.motionBlur;
  }
  const stem = baseName(editor.video).replace(/\.[^.]*$/, '');
  let name = typeof args.filename === 'string' ? args.filename.trim() : '';
  if (name && !/^[^\\/:*?"<>|]+$/.test(name)) throw new Error('filename must be a plain name without folders');
  if (!name) {
    const t = new Date();
    const two = (n) => String(n).padStart(2, '0');
    name = `${stem}_agent_${two(t.getHours())}${two(t.getMinutes())}${two(t.getSeconds())}`;
  }
  over.fileName = name.replace(/\.mp4$/i, '') + '.mp4';
  over.reveal = args.reveal === true;
  await startExport(over);
  return { started: true, ...exportStatus() };
}

function timeline() {
  const [start, end] = keptRange();
  const segments = editor.video && end > start ? [{ start, end, outputStart: 0, outputEnd: end - start }] : [];
  const cues = editor.captions.state === 'on' ? editor.captions.cues : [];
  const preview = document.getElementById('preview');
  return {
    projectToken: editor.token,
    sourcePath: editor.video,
    durationSec: editor.duration,
    outputDurationSec: segments.length ? end - start : 0,
    segments,
    speedRanges: [],
    subtitles: cues.map((c, i) => ({ id: `cue.${i}`, start: c.start, end: c.end, text: c.text })),
    captions: editor.captions.state,
    voiceovers: [],
    playhead: preview && Number.isFinite(preview.currentTime) ? preview.currentTime : 0,
    events: [],
    gameEvents: [],
    gameEventsInfo: { total: 0, minScore: 40 },
  };
}

// Seeks the preview to `t` (source seconds) and pauses it there.
async function preparePreview(args) {
  const preview = document.getElementById('preview');
  if (!editor.video) throw new Error('No recording is open in the editor.');
  if (args.live === true) return { t: preview.currentTime, playing: !preview.paused };
  const t = Number(args.t);
  if (!(t >= 0)) throw new Error('"t" must be a non-negative number of source seconds');
  preview.pause();
  if (Math.abs(preview.currentTime - t) > 0.01) {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the preview did not seek in time')), 8000);
      preview.addEventListener('seeked', () => { clearTimeout(timer); resolve(); }, { once: true });
      preview.currentTime = Math.min(t, editor.duration || t);
    });
  }
  const r = preview.getBoundingClientRect();
  return { t: preview.currentTime, rect: { x: r.left, y: r.top, w: r.width, h: r.height }, dpr: window.devicePixelRatio || 1 };
}

function agentTools() {
  return {
    get_project_info: async () => ({
      sourcePath: editor.video || null,
      durationSec: editor.duration,
      projectPath: null,
      unsavedWork: editor.changed,
      busy: editor.exporting || editor.captions.state === 'transcribing',
      projectToken: editor.token,
    }),
    get_timeline: async () => timeline(),
    export: agentExport,
    prepare_preview: preparePreview,
  };
}

function option(id, label, input) {
  return el('label', { className: 'row' }, el('span', {}, label), input(id));
}

export async function start(root) {
  document.body.classList.add('zoom-export');
  startSettings();
  const select = (id, choices) => el('select', { id }, ...choices.map(([v, t]) => el('option', { value: v }, t)));
  const tagged = (uiId, node) => { node.dataset.uiId = uiId; return node; };
  const edited = () => { editor.changed = true; };
  root.replaceChildren(
    el('header', {}, el('h1', {}, 'Export'), el('p', { id: 'editor-status', className: 'status' }, '')),
    el('section', { className: 'card' },
      el('div', { className: 'actions' },
        el('strong', { id: 'video-name' }, 'No recording open'), el('span', { id: 'duration', className: 'hint' }),
        el('button', { id: 'open-recording', dataset: { uiId: 'project.open' }, onclick: openRecording }, 'Open…')),
      el('video', { id: 'preview', className: 'preview', controls: true, preload: 'metadata', hidden: true, dataset: { uiId: 'player.video' } }),
      el('h3', {}, 'Trim'),
      el('label', { className: 'row' }, el('span', {}, 'Start (s)'),
        el('input', { id: 'trim-start', type: 'number', min: '0', step: '0.1', dataset: { uiId: 'trim.start' }, onchange: (ev) => { editor.trimStart = Number(ev.target.value) || 0; edited(); } })),
      el('label', { className: 'row' }, el('span', {}, 'End (s)'),
        el('input', { id: 'trim-end', type: 'number', min: '0', step: '0.1', dataset: { uiId: 'trim.end' }, onchange: (ev) => { editor.trimEnd = Number(ev.target.value) || editor.duration; edited(); } }))),
    el('section', { className: 'card' },
      el('h3', {}, 'Options'),
      option('camera-mode', 'Camera', (id) => tagged('export.camera', select(id, [['auto', 'Automatic zoom'], ['static', 'Whole screen']]))),
      option('strength', 'Zoom strength', (id) => el('input', { id, type: 'range', min: '0', max: '1', step: '0.05', value: '0.7', dataset: { uiId: 'export.strength' } })),
      option('cursor', 'Draw the cursor', (id) => el('input', { id, type: 'checkbox', checked: true, dataset: { uiId: 'export.cursor' } })),
      option('cursor-effects', 'Click effects', (id) => el('input', { id, type: 'checkbox', checked: true, dataset: { uiId: 'export.cursor_effects' } })),
      option('background', 'Background', (id) => tagged('export.background', select(id, [['none', 'None'], ['color', 'Colour'], ['gradient', 'Gradient']]))),
      option('background-color', 'Background colour', (id) => el('input', { id, type: 'color', value: '#2a2d3a', dataset: { uiId: 'export.background_color' } })),
      option('aspect', 'Aspect', (id) => tagged('export.aspect', select(id, [['16:9', '16:9'], ['9:16', '9:16'], ['1:1', '1:1'], ['4:3', '4:3'], ['3:4', '3:4'], ['original', 'Original']]))),
      el('label', { className: 'row' }, el('span', {}, 'Captions'),
        el('input', { id: 'captions', type: 'checkbox', disabled: true, dataset: { uiId: 'captions.toggle' }, onchange: toggleCaptions }),
        el('span', { id: 'captions-state', className: 'hint' })),
      option('save-dir', 'Save to', (id) => el('input', { id, type: 'text', placeholder: 'beside the recording', dataset: { uiId: 'export.save_dir' } }))),
    el('section', { className: 'card' },
      el('div', { className: 'actions' },
        el('button', { id: 'export', className: 'primary', disabled: true, dataset: { uiId: 'export.start' }, onclick: () => startExport().catch(() => {}) }, 'Export'),
        el('button', { id: 'cancel', disabled: true, dataset: { uiId: 'export.cancel' }, onclick: () => invoke('cancel_zoom_export').catch(() => {}) }, 'Cancel')),
      el('progress', { id: 'progress', max: '100', value: '0', hidden: true }),
      el('p', { id: 'progress-text', className: 'hint' }),
      el('div', { id: 'result', className: 'result', hidden: true })),
  );
  for (const id of ['camera-mode', 'strength', 'cursor', 'cursor-effects', 'background', 'background-color', 'aspect', 'save-dir']) {
    document.getElementById(id).addEventListener('change', edited);
  }

  listen('export-progress', (e) => {
    const p = e.payload || {};
    if (typeof p.percent === 'number') setProgress(p.percent, p.stepInfo);
  });
  listen('export-completed', (e) => {
    const path = typeof e.payload === 'string' ? e.payload : (e.payload && e.payload.path) || '';
    exportEnded();
    editor.lastExport = { state: 'done', path, error: null };
    setProgress(100, 'Done');
    status('Exported', 'ok');
    showResult(path);
    if (editor.revealResult && path) invoke('reveal_in_explorer', { path }).catch(() => {});
  });
  listen('export-failed', (e) => {
    const text = errorText(e.payload);
    exportEnded();
    editor.lastExport = { state: /cancel/i.test(text) ? 'cancelled' : 'failed', path: '', error: text };
    status('The export failed: ' + text, 'error');
  });
  answerAgentCalls('zoom-export', agentTools(), () => ({
    ids: new Set([...(editor.exporting ? ['export.start'] : []), ...(editor.captions.state === 'transcribing' ? ['captions.toggle'] : [])]),
    heavy: false,
  }));

  announceStart('zoom-export');
  try {
    await loadVideo(await invoke('get_pending_export'));
  } catch {
    await loadVideo('');
  }
}
