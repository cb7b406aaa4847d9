// The home page of the "settings" window: recording, the recordings, and the settings.
import { invoke, listen, el, errorText, formatDuration, baseName, announceStart } from './bridge.js';
import { answerAgentCalls } from './agent.js';
import { loadRecordings, removeRecording, activeRecording, startRecording as beginRecording, stopRecording, recordingEnded } from './recordings.js';

const state = { recording: false, startedAt: 0, timer: null, mode: 'screen', settings: {} };

function status(text, kind = '') {
  const node = document.getElementById('status');
  node.textContent = text;
  node.className = 'status ' + kind;
}

function setRecording(on, startedAt = Date.now()) {
  state.recording = on;
  document.getElementById('record').disabled = on;
  document.getElementById('stop').disabled = !on;
  document.getElementById('rec-time').hidden = !on;
  clearInterval(state.timer);
  if (on) {
    state.startedAt = startedAt;
    const tick = () => {
      document.getElementById('rec-time').textContent = formatDuration((Date.now() - state.startedAt) / 1000);
    };
    tick();
    state.timer = setInterval(tick, 500);
  }
}

async function startRecording(extra = {}) {
  const options = { ...extra };
  const folder = state.settings.recordingSavePath;
  if (typeof folder === 'string' && folder) options.output_path = folder;
  status('Starting…');
  try {
    const result = await beginRecording(invoke, options);
    if (!result || !result.success) throw (result && result.error) || 'the recording did not start';
    setRecording(true);
    status('Recording' + (result.path ? ' to ' + baseName(result.path) : ''), 'live');
  } catch (e) {
    setRecording(false);
    status('Cannot record: ' + errorText(e), 'error');
  }
}

async function onRecord() {
  if (state.mode === 'region') {
    status('Drag a rectangle on the screen (Esc cancels)');
    try {
      await invoke('enter_region_select', {});
    } catch (e) {
      status('Cannot select a region: ' + errorText(e), 'error');
    }
    return; // continues in the "region-selected" listener
  }
  if (state.mode === 'window') {
    const select = document.getElementById('window-source');
    const id = Number(select.value);
    if (!select.value || !Number.isFinite(id)) {
      status('Choose a window first', 'error');
      return;
    }
    return startRecording({ window_hwnd: id });
  }
  return startRecording();
}

function recordingStopped(result) {
  setRecording(false);
  renderRecordings();
  if (!result || !result.success) {
    status('The recording failed: ' + errorText((result && result.error) || 'no result'), 'error');
    return;
  }
  status('Saved ' + baseName(result.path || ''), 'ok');
}

async function onStop() {
  document.getElementById('stop').disabled = true;
  status('Stopping…');
  try {
    recordingStopped(await stopRecording(invoke));
  } catch (e) {
    status('Cannot stop: ' + errorText(e), 'error');
    document.getElementById('stop').disabled = false;
  }
}

async function refreshWindows() {
  const select = document.getElementById('window-source');
  select.replaceChildren(el('option', { value: '' }, 'Loading…'));
  try {
    const sources = await invoke('get_window_sources');
    const list = Array.isArray(sources) ? sources : [];
    select.replaceChildren(
      el('option', { value: '' }, list.length ? 'Choose a window' : 'No windows'),
      ...list.map((w) => el('option', { value: String(w.id) }, w.name || String(w.id))),
    );
  } catch (e) {
    select.replaceChildren(el('option', { value: '' }, 'Windows unavailable: ' + errorText(e)));
  }
}

async function openInEditor(rec) {
  try {
    await invoke('stop_and_export_zoom', {
      videoPath: rec.path,
      mouseLogPath: rec.mouseLog || '',
      compositeCursor: true,
      offsetMs: 0,
    });
  } catch (e) {
    status('Cannot open the editor: ' + errorText(e), 'error');
  }
}

async function renderRecordings() {
  const list = loadRecordings();
  const body = document.getElementById('recordings');
  let present = list.map(() => true);
  if (list.length) {
    try {
      const found = await invoke('paths_exist', { paths: list.map((r) => r.path) });
      if (Array.isArray(found)) present = found.map(Boolean);
    } catch {
      /* keep every entry */
    }
  }
  body.replaceChildren(
    ...list.map((rec, i) =>
      el('li', { className: present[i] ? 'recording' : 'recording missing', dataset: { path: rec.path } },
        el('span', { className: 'name', title: rec.path }, baseName(rec.path)),
        el('span', { className: 'when' }, rec.at ? new Date(rec.at).toLocaleString() : ''),
        el('button', { className: 'open', disabled: !present[i], dataset: { uiId: `recordings.${i}.open` }, onclick: () => openInEditor(rec) }, 'Open'),
        el('button', { className: 'reveal', dataset: { uiId: `recordings.${i}.reveal` }, onclick: () => invoke('reveal_in_explorer', { path: rec.path }).catch((e) => status(errorText(e), 'error')) }, 'Reveal'),
        el('button', { className: 'forget', dataset: { uiId: `recordings.${i}.remove` }, onclick: () => { removeRecording(rec.path); renderRecordings(); } }, 'Remove'),
      )),
  );
  document.getElementById('no-recordings').hidden = list.length > 0;
}

function saveSetting(patch) {
  Object.assign(state.settings, patch);
  return invoke('update_settings', { payload: patch }).then(
    () => status('Settings saved', 'ok'),
    (e) => status('Settings not saved: ' + errorText(e), 'error'),
  );
}

function renderSettings(audio) {
  const s = state.settings;
  const shortcuts = s.shortcuts && typeof s.shortcuts === 'object' ? s.shortcuts : {};
  const rows = Object.entries(shortcuts).map(([action, chord]) =>
    el('label', { className: 'row' }, el('span', {}, action),
      el('input', {
        type: 'text', value: String(chord ?? ''), dataset: { action },
        onfocus: () => invoke('pause_shortcuts').catch(() => {}),
        onblur: () => invoke('resume_shortcuts').catch(() => {}),
        onchange: (ev) => saveSetting({ shortcuts: { ...shortcuts, [action]: ev.target.value.trim() } }),
      })));
  const devices = Array.isArray(audio) ? audio : [];
  const deviceSelect = (key, label) =>
    el('label', { className: 'row' }, el('span', {}, label),
      el('select', { id: key, onchange: (ev) => saveSetting({ [key]: ev.target.value }) },
        el('option', { value: '' }, 'None'),
        ...devices.map((d) => {
          const name = typeof d === 'string' ? d : d.name || d.id;
          return el('option', { value: name, selected: s[key] === name }, typeof d === 'string' ? d : d.description || name);
        })));
  document.getElementById('settings-form').replaceChildren(
    el('h3', {}, 'Shortcuts'),
    ...(rows.length ? rows : [el('p', { className: 'hint' }, 'Default shortcuts are in use.')]),
    el('h3', {}, 'Folders'),
    el('label', { className: 'row' }, el('span', {}, 'Recordings'),
      el('input', { type: 'text', id: 'recording-folder', value: s.recordingSavePath || '', readOnly: true }),
      el('button', {
        onclick: async () => {
          try {
            const folder = await invoke('plugin:dialog|open', { options: { directory: true, title: 'Folder for recordings' } });
            if (folder) {
              document.getElementById('recording-folder').value = folder;
              saveSetting({ recordingSavePath: folder });
            }
          } catch (e) {
            status(errorText(e), 'error');
          }
        },
      }, 'Choose…')),
    el('h3', {}, 'Audio'),
    deviceSelect('micDevice', 'Microphone'),
    deviceSelect('systemAudioDevice', 'System sound'),
    el('h3', {}, 'Camera'),
    el('label', { className: 'row' }, el('span', {}, 'Webcam mirrored'),
      el('input', { type: 'checkbox', checked: s.webcamMirror === true, onchange: (ev) => saveSetting({ webcamMirror: ev.target.checked }) })),
    el('label', { className: 'row' }, el('span', {}, 'Webcam hidden'),
      el('input', { type: 'checkbox', checked: s.webcamHidden === true, onchange: (ev) => saveSetting({ webcamHidden: ev.target.checked }) })),
    el('h3', {}, 'Privacy and updates'),
    el('label', { className: 'row' }, el('span', {}, 'Send anonymous usage data'),
      el('input', { type: 'checkbox', id: 'telemetry', dataset: { uiId: 'settings.telemetry' }, checked: s.telemetryEnabled !== false, onchange: (ev) => saveSetting({ telemetryEnabled: ev.target.checked }) })),
    el('label', { className: 'row' }, el('span', {}, 'Check for updates'),
      el('button', {
        id: 'check-update',
        dataset: { uiId: 'settings.check_update' },
        onclick: async () => {
          try {
            const r = await invoke('check_app_update');
            status(r && r.version ? 'Update available: ' + r.version : 'Velkaro is up to date', 'ok');
          } catch (e) {
            status('Update check failed: ' + errorText(e), 'error');
          }
        },
      }, 'Check now')),
  );
}

export async function start(root) {
  document.body.classList.add('home');
  root.replaceChildren(
    el('header', {}, el('h1', {}, 'Velkaro'), el('p', { id: 'status', className: 'status' }, 'Ready')),
    el('section', { className: 'card record' },
      el('h2', {}, 'Record'),
      el('div', { className: 'modes' },
        ...['screen', 'region', 'window'].map((mode) =>
          el('label', {}, el('input', {
            type: 'radio', name: 'mode', value: mode, checked: mode === 'screen', dataset: { uiId: `record.mode.${mode}` },
            onchange: () => {
              state.mode = mode;
              document.getElementById('window-source').hidden = mode !== 'window';
              if (mode === 'window') refreshWindows();
            },
          }), ' ', mode[0].toUpperCase() + mode.slice(1)))),
      el('select', { id: 'window-source', hidden: true, dataset: { uiId: 'record.window' } }),
      el('div', { className: 'actions' },
        el('button', { id: 'record', className: 'primary', dataset: { uiId: 'record.start' }, onclick: onRecord }, 'Record'),
        el('button', { id: 'stop', disabled: true, dataset: { uiId: 'record.stop' }, onclick: onStop }, 'Stop'),
        el('span', { id: 'rec-time', className: 'timer', hidden: true }, '00:00'))),
    el('section', { className: 'card' },
      el('h2', {}, 'Recordings'),
      el('p', { id: 'no-recordings', className: 'hint' }, 'No recordings yet.'),
      el('ul', { id: 'recordings', className: 'recordings' })),
    el('section', { className: 'card' }, el('h2', {}, 'Settings'), el('div', { id: 'settings-form' })),
  );

  listen('region-selected', (e) => {
    const r = e.payload || {};
    startRecording({ region: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) } });
  });
  listen('region-select-cancelled', () => status('Region selection cancelled'));
  listen('recording-ended', (e) => {
    recordingEnded(e.payload);
    if (state.recording) recordingStopped(e.payload);
  });
  // Another page (the record HUD, the background page) started or stopped a recording.
  window.addEventListener('storage', () => {
    const active = activeRecording();
    if (active && !state.recording) {
      setRecording(true, active.startedAt);
      status('Recording', 'live');
    } else if (!active && state.recording) {
      setRecording(false);
      status('Recording stopped', 'ok');
    }
    renderRecordings();
  });
  const active = activeRecording();
  if (active) setRecording(true, active.startedAt);

  answerAgentCalls('settings');
  announceStart('settings');
  renderRecordings();
  try {
    state.settings = (await invoke('get_saved_settings')) || {};
  } catch (e) {
    status('Cannot read the settings: ' + errorText(e), 'error');
  }
  let audio = [];
  try {
    audio = await invoke('list_audio_devices');
  } catch {
    /* no audio server */
  }
  renderSettings(audio);
}
