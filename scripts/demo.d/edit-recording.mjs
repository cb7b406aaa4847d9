#!/usr/bin/env node
// edit-recording.mjs REQUEST.json: the edit a person makes in the editor, through the
// editor's own edit model (web/src/lib/edit-model and the panels' model parts), on a
// recording that just ended: one cut, one zoom block, a caption, and a title card (a
// picture card with its title on it). Prints one JSON object:
//   {project: "<the .velkaro text>", args: {zoom_export_selected's arguments, as the
//    export dialog builds them with its default preset}, film: {duration, caption: [a, b],
//    card: [a, b], cut: [a, b]}}
// REQUEST.json: {video, duration, width, height, card, saveDir, fileName}
import { readFileSync } from 'node:fs';
import { coreRegistry } from '../../web/src/lib/edit-model/core.js';
import { createEditModel } from '../../web/src/lib/edit-model/model.js';
import { createProject, serializeProject } from '../../web/src/lib/edit-model/document.js';
import { exportArgs, savedRequest } from '../../web/src/lib/edit-model/export-args.js';
import { installCaptionOps } from '../../web/src/lib/captions/cues.js';
import { installEnds } from '../../web/src/lib/cards/ends.js';
import { installBadges } from '../../web/src/lib/cards/badges.js';
import { installAnnotations } from '../../web/src/lib/annotations/stickers.js';
import { installSoundParts } from '../../web/src/lib/sound/mix.js';
import { installOverlays } from '../../web/src/lib/webcam/overlays.js';

const fail = (text) => {
  process.stderr.write(`edit-recording: ${text}\n`);
  process.exit(1);
};

const req = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const D = Number(req.duration);
if (!(D > 4)) fail(`the recording lasts ${req.duration} s; the edit needs more than 4 s`);

// The registry the editor builds: its own parts, then the media panels' model parts.
const registry = coreRegistry();
for (const install of [installCaptionOps, installEnds, installBadges, installAnnotations, installSoundParts, installOverlays]) install(registry);

const model = createEditModel({ registry, doc: createProject(registry, { sourcePath: req.video, duration: D }) });

// Each batch is one step of the person's edit; a refused operation ends the demo.
function apply(label, ops) {
  const r = model.apply(ops, { label });
  if (r.rejected && r.rejected.length) fail(`${label}: ${r.rejected.map((x) => x.error).join('; ')}`);
  return r.applied;
}

// The source times of the edit, spread over the recording whatever its length.
const cut = [round(D * 0.3), round(D * 0.3 + Math.min(1.2, D * 0.12))];
const caption = [round(D * 0.45), round(D * 0.45 + 2)];
const zoom = [round(D * 0.6), round(Math.min(D - 0.2, D * 0.6 + 2.5))];
apply('Cut', [{ op: 'del_range', start: cut[0], end: cut[1] }]);
apply('Zoom', [{ op: 'zoom_add', start: zoom[0], end: zoom[1], zoom: 2, x: 0.5, y: 0.5 }]);
apply('Caption', [{ op: 'add_text', en: 'Velkaro records, edits and exports', start: caption[0], end: caption[1], color: '#ffd400', size: 44, bg: true }]);
const [card] = apply('Title card', [{ op: 'add_insert', path: req.card, t: 0, duration: 2.5, fit: 'cover' }]);
apply('Card title', [{ op: 'add_text', insertId: card.id, en: 'Velkaro demo', start: 0.3, end: 2.3, size: 72, color: '#ffffff' }]);

const doc = model.doc;
const film = model.map();
const args = exportArgs(registry, doc, {
  src: { w: Number(req.width) || 1920, h: Number(req.height) || 1080 },
  fileName: req.fileName,
  saveDir: req.saveDir,
});

process.stdout.write(
  JSON.stringify({
    // Saved as the editor saves it: with the request its export dialog sends for the edit.
    project: serializeProject(doc, { userSave: true, request: savedRequest(args) }),
    args,
    preset: doc.exportOptions.preset,
    film: {
      duration: round(film.outputDuration),
      card: [round(film.toOutput(0) - card.duration), round(film.toOutput(0))].map((v) => Math.max(0, v)),
      caption: [round(film.toOutput(caption[0])), round(film.toOutput(caption[1]))],
      cut: [round(film.toOutput(cut[0])), round(film.toOutput(cut[1]))],
    },
  }),
);

function round(v) {
  return Math.round(Number(v) * 1000) / 1000;
}
