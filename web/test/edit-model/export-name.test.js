// The file name the export dialog offers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freeExportName } from '../../src/lib/edit-model/export-name.js';

test('the offered export name is the first that no film in the folder has', async () => {
  const cases = [
    ['an empty folder', [], 'rec_edit'],
    // The back end's rule (reserve_output_path): the name offered is the one the film gets.
    ['after one export', ['/f/rec_edit.mp4'], 'rec_edit_1'],
    ['after three', ['/f/rec_edit.mp4', '/f/rec_edit_1.mp4', '/f/rec_edit_2.mp4'], 'rec_edit_3'],
    ['a gap is used', ['/f/rec_edit.mp4', '/f/rec_edit_2.mp4'], 'rec_edit_1'],
  ];
  for (const [name, files, want] of cases) {
    const asked = [];
    const exists = async (p) => (asked.push(p), files.includes(p));
    assert.equal(await freeExportName('/f/', 'rec_edit', exists), want, name);
    assert.ok(asked.every((p) => p.startsWith('/f/rec_edit') && p.endsWith('.mp4')), `${name}: ${asked}`);
  }
  // A check that fails does not hold the dialog up.
  assert.equal(await freeExportName('/f', 'rec_edit', () => Promise.reject(new Error('no shell'))), 'rec_edit');
});
