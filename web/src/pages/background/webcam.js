// The webcam beside a screen recording (setting `recordWebcam`): the page records it
// with MediaRecorder and streams it next to the recording ("<base>_webcam.webm"), with
// the position log ("<base>_webcam_pos.json") at the end.
import { errorText } from '../../kit/bridge.js';
import { pageLog } from '../../kit/boot.js';
import { getRecordingBasePath, appendWebcamChunk, finalizeWebcamRecording } from '../../kit/commands/recording.js';

let session = null;

export async function startWebcam(settings) {
  if (settings.recordWebcam !== true || session || !navigator.mediaDevices || typeof MediaRecorder === 'undefined') return;
  try {
    const base = await getRecordingBasePath();
    if (!base) return;
    const stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: false });
    const recorder = new MediaRecorder(stream, { mimeType: 'video/webm' });
    const outputPath = `${base}_webcam.webm`;
    const size = Number(settings.webcamSize) || 240;
    const pos = { startedAtMs: Date.now(), initial: { x: Number(settings.webcamX) || 0, y: Number(settings.webcamY) || 0, size }, moves: [] };
    let queue = Promise.resolve();
    recorder.ondataavailable = (e) => {
      if (!e.data || !e.data.size) return;
      queue = queue.then(async () => {
        const bytes = new Uint8Array(await e.data.arrayBuffer());
        await appendWebcamChunk(Array.from(bytes), outputPath);
      }).catch((err) => pageLog('Background', 'webcam chunk failed: ' + errorText(err)));
    };
    recorder.start(1000);
    session = { stream, recorder, outputPath, base, pos, done: () => queue };
  } catch (e) {
    pageLog('Background', 'webcam not recorded: ' + errorText(e));
  }
}

export async function stopWebcam() {
  const s = session;
  session = null;
  if (!s) return;
  await new Promise((resolve) => {
    s.recorder.onstop = resolve;
    s.recorder.stop();
  });
  s.stream.getTracks().forEach((track) => track.stop());
  await s.done();
  await finalizeWebcamRecording(s.outputPath, JSON.stringify(s.pos), `${s.base}_webcam_pos.json`).catch((e) =>
    pageLog('Background', 'webcam not finalised: ' + errorText(e)),
  );
}
