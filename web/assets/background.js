// The hidden "background" window: the recording toggle of the shortcut and the tray.
import { invoke, listen, announceStart } from './bridge.js';
import { activeRecording, startRecording, stopRecording } from './recordings.js';

export async function start() {
  // The program just started: nothing records yet.
  if (activeRecording()) localStorage.removeItem('velkaro.activeRecording');
  let busy = false;
  listen('toggle-screen-record', async () => {
    if (busy) return;
    busy = true;
    try {
      if (activeRecording()) {
        await stopRecording(invoke);
        await invoke('set_tray_recording_state', { recording: false }).catch(() => {});
      } else {
        const settings = (await invoke('get_saved_settings').catch(() => ({}))) || {};
        const options = {};
        if (typeof settings.recordingSavePath === 'string' && settings.recordingSavePath) {
          options.output_path = settings.recordingSavePath;
        }
        const result = await startRecording(invoke, options);
        if (result && result.success) await invoke('set_tray_recording_state', { recording: true }).catch(() => {});
      }
    } catch (e) {
      invoke('frontend_log', { payload: '[Background] recording toggle failed: ' + e }).catch(() => {});
    } finally {
      busy = false;
    }
  });
  announceStart('background');
}
