// A project that uses every part of the editor that adds to the export request (cuts,
// speed, captions, cards, camera, cursor, canvas, sound, annotations, webcam and
// overlays, cover and outro, narration), and the request the page builds from it.
// `node export-sample.js --print` writes the request as JSON: the back end's tests read
// it with the real reader.
import { pathToFileURL } from 'node:url';
import { installNarration } from '../../src/lib/director/narration-model.js';
import { openProject, exportOf } from '../panels/fixture.js';

export function sampleProject() {
  const m = openProject(60);
  installNarration(m.registry);
  const r = m.apply([
    { op: 'del_range', start: 10, end: 20 },
    { op: 'set_speed', start: 30, end: 40, speed: 2 },
    { op: 'set_volume', start: 1, end: 2, gain: -3 },
    { op: 'set_cursor_hidden', start: 41, end: 43, hidden: true },
    { op: 'add_text', t: 25, dur: 2, en: 'after the cut' },
    { op: 'add_insert', t: 50, path: '/c/card.png', duration: 3, id: 'k' },
    { op: 'add_text', t: 0.5, dur: 1, en: 'on card', insertId: 'k' },
    { op: 'set_card_badges', id: 'k', badges: [{ x: 0.2, y: 0.4, num: 1 }] },
    { op: 'set_transition', t: 20, style: 'dissolve', dur: 0.8 },
    { op: 'add_chapter', t: 0, label: 'Intro' },
    { op: 'add_chapter', t: 30, label: 'Middle' },
    { op: 'add_highlight', t: 33, dur: 2, speed: 0.5, zoom: 2 },
    { op: 'camera_set', offsetMs: 120, strength: 0.6 },
    { op: 'zoom_add', start: 44, end: 47, zoom: 2.5, x: 0.3, y: 0.4 },
    { op: 'set_cursor', scale: 150, clickSound: true, clickSoundVolume: 60 },
    { op: 'set_effects', effects: { click: { enabled: true, style: 'ripple' } } },
    { op: 'set_export', aspect: '9:16', resolution: 720, fps: 60, motionBlur: true, shutterAngle: 90, background: 'gradient', padding: 80, chapterBar: true },
    { op: 'set_mix', originalVolume: 80, sysVolume: 0.5, micVolume: 1.5, fadeIn: 1, fadeOut: 2, loudnessNorm: true, voiceVolume: 0.9 },
    { op: 'set_bed', path: '/music/bed.mp3', volume: 0.25, duck: true },
    { op: 'add_voice_clip', path: '/rec/vo_1.wav', t: 25, dur: 4, gain: 1 },
    { op: 'add_sfx', kind: 'whoosh', t: 30 },
    { op: 'add_redact', start: 2, end: 6, x: 0.1, y: 0.2, w: 0.3, h: 0.05, fill: 'solid' },
    { op: 'add_arrow', start: 1, end: 2, x: 0.4, y: 0.4, tx: 0.5, ty: 0.45 },
    { op: 'add_box', start: 1, end: 3, x: 0.5, y: 0.5, w: 0.2, h: 0.1, badge: 2 },
    { op: 'add_ink', start: 2, end: 6, ink: 'pen', pts: [[0.5, 0.5, 0], [0.55, 0.52, 0.1], [0.6, 0.5, 0.25]], width: 0.005 },
    { op: 'add_spotlight', start: 4, end: 8, mode: 'lock', radius: 0.3 },
    { op: 'set_webcam', shape: 'square', x: 0.1, mirror: true },
    { op: 'add_avatar', path: '/rec/avatar.mp4', tStart: 1, dur: 8 },
    { op: 'add_pip', path: '/rec/clip.webm', tStart: 5, dur: 4 },
    { op: 'set_ends', coverData: 'data:image/png;base64,AAAA', coverDuration: 2, coverTransition: 'white', outroType: 'graphic', outroData: 'data:image/png;base64,AAAA' },
    { op: 'set_narration', lines: [{ tStart: 22, tEnd: 24, text: 'A line.', take: { path: '/rec/line1.wav', duration: 1.8 } }] },
  ]);
  if (r.rejected.length) throw new Error(`the sample's operations were refused: ${JSON.stringify(r.rejected)}`);
  return m;
}

export function sampleRequest() {
  return exportOf(sampleProject(), { w: 1920, h: 1080 });
}

if (process.argv.includes('--print') && import.meta.url === pathToFileURL(process.argv[1]).href) {
  process.stdout.write(JSON.stringify(sampleRequest()) + '\n');
}
