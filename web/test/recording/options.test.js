// The recording options built from the home window's settings, the shared recording
// state, and the region selector's geometry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recordingOptions, windowHandle, cleanRegion, audioListAdvice } from '../../src/lib/recording/options.js';
import { loadRecordings, recordingEnded, activeRecording, setActive, removeRecording } from '../../src/lib/recording/state.js';
import { normalise, placed, toolbarTop, screenRegion, usable } from '../../src/lib/recording/region.js';

test('the window id of the window list is read as the window handle', () => {
  const cases = [
    ['20971532:1229', 20971532],
    ['20971532', 20971532],
    [20971532, 20971532],
    ['', null],
    ['abc:12', null],
    ['0:5', null],
    [undefined, null],
  ];
  for (const [id, want] of cases) assert.equal(windowHandle(id), want, String(id));
});

test('settings become RecordingOptions', () => {
  const cases = [
    [{}, null, { options: { system_audio: '__auto__' }, source: 'screen' }],
    [{ systemAudioDevice: '' }, null, { options: {}, source: 'screen' }],
    [{ recordSource: 'window', recordWindowId: '20971532:1229', recordFps: 60, recordQuality: 'medium' }, null, { options: { window_hwnd: 20971532, fps: 60, quality: 'medium', system_audio: '__auto__' }, source: 'window' }],
    [{ recordSource: 'window' }, null, { error: 'rec.error.chooseWindow' }],
    [{ recordSource: 'region' }, null, { needsRegion: true, source: 'region' }],
    [{ recordSource: 'region', recordingSavePath: ' /v ' }, { x: 10.4, y: 20, width: 400, height: 300 }, { options: { output_path: '/v', system_audio: '__auto__', region: { x: 10, y: 20, width: 400, height: 300 } }, source: 'region' }],
    [{ micDevice: '__auto__', systemAudioDevice: 'monitor', recordFps: 7 }, null, { options: { mic_audio: '__auto__', system_audio: 'monitor' }, source: 'screen' }],
    [{ recordAudioOnly: true, recordSource: 'window' }, null, { options: { system_audio: '__auto__', audio_only: true, audio_format: 'wav' }, source: 'screen' }],
    // The cursor is left out for the editor to draw when it has a scheme to draw it in,
    // unless the person keeps it in; never for sound alone.
    [{ activeSchemeId: 'scheme_builtin_b2' }, null, { options: { system_audio: '__auto__', replace_cursor: true }, source: 'screen' }],
    [{ activeSchemeId: 'scheme_builtin_b2', recordSystemCursor: true }, null, { options: { system_audio: '__auto__' }, source: 'screen' }],
    [{ activeSchemeId: ' ' }, null, { options: { system_audio: '__auto__' }, source: 'screen' }],
    [{ activeSchemeId: 'x', recordAudioOnly: true }, null, { options: { system_audio: '__auto__', audio_only: true, audio_format: 'wav' }, source: 'screen' }],
  ];
  for (const [s, region, want] of cases) assert.deepEqual(recordingOptions(s, region), want, JSON.stringify(s));
  assert.equal(cleanRegion({ x: 0, y: 0, width: 0, height: 5 }), null);
});

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

test('a finished recording ends the active one and joins the list once, newest first', () => {
  const s = memoryStorage();
  setActive(s, { startedAt: 5, path: '' });
  assert.equal(activeRecording(s).startedAt, 5);
  recordingEnded(s, { success: true, path: '/r/a.mp4', mouse_log: '/r/a.log' }, 1000);
  recordingEnded(s, { success: true, path: '/r/b.mp4' }, 2000);
  recordingEnded(s, { success: true, path: '/r/a.mp4' }, 3000);
  assert.equal(activeRecording(s), null);
  assert.deepEqual(loadRecordings(s).map((r) => r.path), ['/r/a.mp4', '/r/b.mp4']);
  assert.equal(recordingEnded(s, { success: false, error: 'No active recording' }), null);
  assert.deepEqual(removeRecording(s, '/r/a.mp4').map((r) => r.path), ['/r/b.mp4']);
  s.setItem('velkaro.recordings', '{broken');
  assert.deepEqual(loadRecordings(s), []);
});

test('the region selector sends logical screen pixels and places its toolbar', () => {
  assert.deepEqual(normalise({ x: 50, y: 80 }, { x: 10, y: 20 }), { x: 10, y: 20, width: 40, height: 60 });
  assert.deepEqual(screenRegion({ x: 10.6, y: 20, width: 400, height: 300 }, { x: 100, y: 0 }), { x: 111, y: 20, width: 400, height: 300, dpr: 0, is_physical: false });
  assert.deepEqual(placed({ x: 5, y: 5 }, 100, 50, { width: 1000, height: 800 }), { x: 0, y: 0, width: 100, height: 50 });
  assert.equal(toolbarTop({ x: 0, y: 100, width: 10, height: 100 }, 800), 210);
  assert.equal(toolbarTop({ x: 0, y: 500, width: 10, height: 290 }, 800), 440);
  assert.equal(usable({ width: 10, height: 50 }), false);
  assert.equal(usable({ width: 11, height: 11 }), true);
});

test('a failed device list is advised on by its code, not by its wording', () => {
  const cases = [
    ['NO_SOUND_SERVER: Failed to enumerate audio devices or FFmpeg not found', 'rec.audio.noServer'],
    ['NO_PACTL: pactl is not installed: the sound sources cannot be listed', 'rec.audio.noPactl'],
    ['Failed to enumerate audio devices or FFmpeg not found', null],
    ['worker join: thread failed', null],
    [undefined, null],
  ];
  for (const [text, key] of cases) assert.equal(audioListAdvice(text), key, String(text));
});
