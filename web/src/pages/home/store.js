// The home window's store: the tab shown and the recording as the background page (its
// owner) reports it, plus the recordings list it keeps.
import { createStore } from '../../kit/store.js';
import { activeRecording, addRecording, loadRecordings, removeRecording as forget, renameRecording } from '../../lib/recording/state.js';

const storage = () => window.localStorage;

export const home = createStore(
  {
    tab: 'recording',
    recording: false,
    startedAt: 0,
    phase: 'idle', // idle | choosing-region | starting | recording | stopping | stopped | error
    error: null,
    errorKey: null,
    lastSaved: null, // the recording that just ended
    warning: null, // what it lost on the way
    soundLostAt: null, // where the sound stopped, s (while recording, and once saved)
    micLost: null, // {device, at}: the chosen microphone not in the running recording (at null: not there at the start)
    framesLost: null, // 'disk' | 'computer': frames of the running recording are being dropped, and why
    framesDropped: null, // {dropped, picture, take, cause}: what the recording that just ended lost
    recordings: [],
  },
  (s, { batch }) => ({
    showTab(id) {
      s.tab.value = id;
    },
    // From the shared storage (opening the window, another window changed it).
    reload() {
      batch(() => {
        const a = activeRecording(storage());
        s.recording.value = !!a;
        if (a) s.startedAt.value = a.startedAt;
        if (a && s.phase.value === 'idle') s.phase.value = 'recording';
        s.recordings.value = loadRecordings(storage());
      });
    },
    // A "recording-state" report of the background page.
    follow(state) {
      if (!state || typeof state !== 'object') return;
      batch(() => {
        s.recording.value = !!state.recording;
        if (state.startedAt) s.startedAt.value = state.startedAt;
        s.phase.value = state.phase || (state.recording ? 'recording' : 'idle');
        s.error.value = state.error || null;
        s.errorKey.value = state.errorKey || null;
        s.warning.value = state.warning || null;
        s.soundLostAt.value = Number.isFinite(state.soundLostAt) ? state.soundLostAt : null;
        const mic = state.micLost;
        s.micLost.value =
          state.recording && mic && typeof mic.device === 'string' ? { device: mic.device, at: Number.isFinite(mic.at) ? mic.at : null } : null;
        const lost = state.framesLost;
        s.framesLost.value = state.recording && lost && (lost.cause === 'disk' || lost.cause === 'computer') ? lost.cause : null;
        const d = state.framesDropped;
        s.framesDropped.value = d && Number.isFinite(d.dropped) ? d : null;
        if (state.ended) s.lastSaved.value = state.ended;
        s.recordings.value = loadRecordings(storage());
      });
    },
    failed(error) {
      batch(() => {
        s.phase.value = 'error';
        s.error.value = error;
        s.errorKey.value = null;
      });
    },
    requested(phase) {
      batch(() => {
        s.phase.value = phase;
        s.error.value = null;
        s.errorKey.value = null;
      });
    },
    // A recording the program finished without a page (a crash's, one saved at a quit).
    listed(entry) {
      s.recordings.value = addRecording(storage(), entry);
    },
    // A recording gone (deleted): out of the list, and the status line no longer names it.
    forget(path) {
      batch(() => {
        s.recordings.value = forget(storage(), path);
        if (s.lastSaved.value && s.lastSaved.value.path === path) {
          s.lastSaved.value = null;
          if (s.phase.value === 'stopped') s.phase.value = 'idle';
        }
      });
    },
    renamed(from, to) {
      batch(() => {
        s.recordings.value = renameRecording(storage(), from, to);
        if (s.lastSaved.value && s.lastSaved.value.path === from) s.lastSaved.value = { ...s.lastSaved.value, path: to };
      });
    },
  }),
);
