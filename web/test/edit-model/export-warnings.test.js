import { test } from 'node:test';
import assert from 'node:assert/strict';
import { exportWarningText } from '../../src/lib/edit-model/export-warnings.js';

test('the export warnings the back end codes are worded by the page; others stay as they came', () => {
  const t = (key, p = {}) => `${key}${p.reason !== undefined ? `(${p.reason})` : ''}`;
  const cases = [
    ['NO_FADES: the disk filled up', 'export.warn.noFades(export.warn.diskFull)'],
    ['NO_FADES: ffmpeg exited with 1', 'export.warn.noFades(ffmpeg exited with 1)'],
    ['PLAIN_CAMERA: the frame pipeline failed (Encoder write failed: Broken pipe)', 'export.warn.plainCamera(the frame pipeline failed (Encoder write failed: Broken pipe))'],
    ['insert cards were NOT added (the file was delivered without them): x', 'insert cards were NOT added (the file was delivered without them): x'],
    ['NO_MUSIC: Error opening input\nConversion failed!', 'export.warn.noMusic(Error opening input\nConversion failed!)'],
    ['OTHER_CODE: x', 'OTHER_CODE: x'],
  ];
  for (const [text, want] of cases) assert.equal(exportWarningText(text, t), want, text);
});
