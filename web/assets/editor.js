// The editor window ("zoom-export"): a recording, its trims, the export options and the
// export with its progress and result. The page also answers the questions an agent asks
// through the MCP server about what it holds (see answers()).
import { invoke, listen, el, errorText, formatDuration, baseName, announceStart } from './bridge.js';

const editor = {
  video: '',
  duration: 0,
  trimStart: 0,
  trimEnd: 0,
  exporting: false,
  result: '',
  progress: 0,
  step: '',
};

function status(text, kind = '') {
  const node = document.getElementById('editor-status');
  node.textContent = text;
  node.className = 'status ' + kind;
}

function value(id) {
  const node = document.getElementById(id);
  return node.type === 'checkbox' ? node.checked : node.value;
}

// The export request from the form.
export function exportRequest() {
  const folder = editor.video.replace(/[\\/][^\\/]*$/, '');
  const stem = baseName(editor.video).replace(/\.[^.]*$/, '');
  const camera = value('camera-mode');
  const request = {
    aspect: value('aspect'),
    smartZoom: camera === 'auto',
    strength: Number(value('strength')),
    compositeCursor: value('cursor'),
    cursorEffects: value('cursor') && value('cursor-effects'),
    smoothCursor: value('cursor'),
    targetFps: 30,
    saveDir: value('save-dir') || folder,
    fileName: `${stem}_export_${Date.now()}.mp4`,
  };
  if (camera === 'static') request.staticZoomScale = 1;
  if (value('background') !== 'none') {
    request.canvasMode = true;
    request.canvasBgKind = value('background') === 'gradient' ? 2 : 0;
    request.canvasBgColor = value('background-color');
  }
  const start = Math.max(0, editor.trimStart);
  const end = editor.duration > 0 ? Math.min(editor.duration, editor.trimEnd) : editor.trimEnd;
  if (editor.duration > 0 && (start > 0 || end < editor.duration) && end > start) {
    request.trimSegments = [[start, end]];
  }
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

async function onExport() {
  if (!editor.video || editor.exporting) return;
  editor.exporting = true;
  editor.result = '';
  document.getElementById('export').disabled = true;
  document.getElementById('cancel').disabled = false;
  document.getElementById('result').hidden = true;
  setProgress(0, 'Starting…');
  status('Exporting…');
  try {
    const reply = await invoke('zoom_export_selected', exportRequest());
    if (reply && reply.success === false) throw reply.error || 'the export did not start';
  } catch (e) {
    exportEnded();
    status('Cannot export: ' + errorText(e), 'error');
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
    el('button', { onclick: () => invoke('open_external', { payload: path }).catch((e) => status(errorText(e), 'error')) }, 'Open'),
    el('button', { onclick: () => invoke('reveal_in_explorer', { path }).catch((e) => status(errorText(e), 'error')) }, 'Reveal'),
  );
}

async function loadVideo(path) {
  editor.video = path || '';
  document.getElementById('video-name').textContent = editor.video ? baseName(editor.video) : 'No recording open';
  document.getElementById('export').disabled = !editor.video;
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

function option(id, label, input) {
  return el('label', { className: 'row' }, el('span', {}, label), input(id));
}

export async function start(root) {
  document.body.classList.add('zoom-export');
  const select = (id, choices) => el('select', { id }, ...choices.map(([v, t]) => el('option', { value: v }, t)));
  root.replaceChildren(
    el('header', {}, el('h1', {}, 'Export'), el('p', { id: 'editor-status', className: 'status' }, '')),
    el('section', { className: 'card' },
      el('div', { className: 'actions' },
        el('strong', { id: 'video-name' }, 'No recording open'), el('span', { id: 'duration', className: 'hint' }),
        el('button', { id: 'open-recording', onclick: openRecording }, 'Open…')),
      el('h3', {}, 'Trim'),
      el('label', { className: 'row' }, el('span', {}, 'Start (s)'),
        el('input', { id: 'trim-start', type: 'number', min: '0', step: '0.1', onchange: (ev) => { editor.trimStart = Number(ev.target.value) || 0; } })),
      el('label', { className: 'row' }, el('span', {}, 'End (s)'),
        el('input', { id: 'trim-end', type: 'number', min: '0', step: '0.1', onchange: (ev) => { editor.trimEnd = Number(ev.target.value) || editor.duration; } }))),
    el('section', { className: 'card' },
      el('h3', {}, 'Options'),
      option('camera-mode', 'Camera', (id) => select(id, [['auto', 'Automatic zoom'], ['static', 'Whole screen']])),
      option('strength', 'Zoom strength', (id) => el('input', { id, type: 'range', min: '0', max: '1', step: '0.05', value: '0.7' })),
      option('cursor', 'Draw the cursor', (id) => el('input', { id, type: 'checkbox', checked: true })),
      option('cursor-effects', 'Click effects', (id) => el('input', { id, type: 'checkbox', checked: true })),
      option('background', 'Background', (id) => select(id, [['none', 'None'], ['color', 'Colour'], ['gradient', 'Gradient']])),
      option('background-color', 'Background colour', (id) => el('input', { id, type: 'color', value: '#2a2d3a' })),
      option('aspect', 'Aspect', (id) => select(id, [['16:9', '16:9'], ['9:16', '9:16'], ['1:1', '1:1'], ['4:3', '4:3']])),
      option('save-dir', 'Save to', (id) => el('input', { id, type: 'text', placeholder: 'beside the recording' }))),
    el('section', { className: 'card' },
      el('div', { className: 'actions' },
        el('button', { id: 'export', className: 'primary', disabled: true, onclick: onExport }, 'Export'),
        el('button', { id: 'cancel', disabled: true, onclick: () => invoke('cancel_zoom_export').catch(() => {}) }, 'Cancel')),
      el('progress', { id: 'progress', max: '100', value: '0', hidden: true }),
      el('p', { id: 'progress-text', className: 'hint' }),
      el('div', { id: 'result', className: 'result', hidden: true })),
  );

  listen('export-progress', (e) => {
    const p = e.payload || {};
    if (typeof p.percent === 'number') setProgress(p.percent, p.stepInfo);
  });
  listen('export-completed', (e) => {
    const path = typeof e.payload === 'string' ? e.payload : (e.payload && e.payload.path) || '';
    exportEnded();
    setProgress(100, 'Done');
    status('Exported', 'ok');
    showResult(path);
  });
  listen('export-failed', (e) => {
    exportEnded();
    status('The export failed: ' + errorText(e.payload), 'error');
  });

  announceStart('zoom-export');
  try {
    await loadVideo(await invoke('get_pending_export'));
  } catch {
    await loadVideo('');
  }
}
