// What to record, from the settings the home window keeps: the `RecordingOptions` that
// start_ffmpeg_recording takes (snake_case keys).

export const SOURCES = ['screen', 'window', 'region'];
export const QUALITIES = ['low', 'medium', 'high'];
export const FRAME_RATES = [15, 24, 30, 60];

// The window id get_window_sources answers is "hwnd:pid" ("20971532:1229"); the
// recorder takes the window handle as a number.
export function windowHandle(id) {
  if (typeof id === 'number') return Number.isSafeInteger(id) && id > 0 ? id : null;
  const m = /^\s*(\d+)(?::\d+)?\s*$/.exec(String(id ?? ''));
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

// A region {x, y, width, height} in whole pixels, or null when it is not one.
export function cleanRegion(r) {
  if (!r || typeof r !== 'object') return null;
  const out = {};
  for (const k of ['x', 'y', 'width', 'height']) {
    const v = Number(r[k]);
    if (!Number.isFinite(v)) return null;
    out[k] = Math.round(v);
  }
  return out.width > 0 && out.height > 0 ? out : null;
}

// The advice for a failed list_audio_devices, from the code that leads its text:
// 'rec.audio.noServer' when the sound server did not answer, 'rec.audio.noPactl' when
// pactl is not installed; null for any other text (shown as it came).
export function audioListAdvice(text) {
  const s = String(text ?? '');
  if (s.startsWith('NO_SOUND_SERVER:')) return 'rec.audio.noServer';
  if (s.startsWith('NO_PACTL:')) return 'rec.audio.noPactl';
  return null;
}

// The system-sound choice when the person made none.
export const SYSTEM_SOUND_DEFAULT = '__auto__';

// Whether the editor can draw the pointer of a recording itself: with a cursor scheme to
// draw it in (the one the cursor tab applied).
export function editorDrawsCursor(s = {}) {
  return typeof s.activeSchemeId === 'string' && s.activeSchemeId.trim() !== '';
}

// {options} or {error: 'key'} (a strings key the page shows) for the settings `s`;
// `region` is the rectangle chosen for this recording (region mode).
export function recordingOptions(s = {}, region = null) {
  const source = SOURCES.includes(s.recordSource) ? s.recordSource : 'screen';
  const o = {};
  if (typeof s.recordingSavePath === 'string' && s.recordingSavePath.trim()) o.output_path = s.recordingSavePath.trim();
  const fps = Number(s.recordFps);
  if (FRAME_RATES.includes(fps)) o.fps = fps;
  if (QUALITIES.includes(s.recordQuality)) o.quality = s.recordQuality;
  // System sound is recorded unless the person chose none (""): automatically, what plays.
  const system = typeof s.systemAudioDevice === 'string' ? s.systemAudioDevice : SYSTEM_SOUND_DEFAULT;
  if (system) o.system_audio = system;
  if (typeof s.micDevice === 'string' && s.micDevice) o.mic_audio = s.micDevice;
  if (s.recordFullColorRange === true) o.full_color_range = true;
  if (s.recordHideDesktopIcons === true) o.hide_desktop_icons = true;
  if (s.recordExcludeOverlay === true) o.exclude_overlay = true;
  const maxH = Number(s.recordMaxHeight);
  if (Number.isInteger(maxH) && maxH > 0) o.max_output_height = maxH;
  // The system cursor stays out of the picture when the editor draws it (the person can
  // keep it in): a recorded arrow is one the editor can neither smooth, size nor hide.
  if (s.recordSystemCursor !== true && editorDrawsCursor(s) && s.recordAudioOnly !== true) o.replace_cursor = true;
  if (s.recordAudioOnly === true) {
    o.audio_only = true;
    o.audio_format = ['wav', 'mp3', 'aac'].includes(s.recordAudioFormat) ? s.recordAudioFormat : 'wav';
    return { options: o, source: 'screen' };
  }
  if (source === 'window') {
    const hwnd = windowHandle(s.recordWindowId);
    if (!hwnd) return { error: 'rec.error.chooseWindow' };
    o.window_hwnd = hwnd;
  } else if (source === 'region') {
    const r = cleanRegion(region);
    if (!r) return { needsRegion: true, source };
    o.region = r;
  }
  return { options: o, source };
}
