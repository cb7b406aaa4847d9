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
    ['NO_OUTRO: the outro video /v/end.mp4 cannot be read: no picture was found in it', 'export.warn.noOutro(the outro video /v/end.mp4 cannot be read: no picture was found in it)'],
    ['OTHER_CODE: x', 'OTHER_CODE: x'],
  ];
  for (const [text, want] of cases) assert.equal(exportWarningText(text, t), want, text);
});

test("the export's stages the back end reports are worded in the page's language; others stay as they came", async () => {
  const { exportStageText } = await import('../../src/lib/edit-model/export-warnings.js');
  const { default: STRINGS } = await import('../../src/pages/editor/strings.js');
  const t = (key, p = {}) => `${key}${p.j !== undefined ? `(${p.i}-${p.j}/${p.n})` : p.i !== undefined ? `(${p.i}/${p.n})` : ''}`;
  const cases = [
    ['Rendering segment 1/2...', 'export.stage.segment(1/2)'],
    ['Rendering segments 1-2/3...', 'export.stage.segments(1-2/3)'],
    ['Mixing audio & overlays...', 'export.stage.mix'],
    ['Compositing highlight FX...', 'export.stage.highlights'],
    ['Adding cover...', 'export.stage.cover'],
    ['Appending outro...', 'export.stage.outro'],
    ['Finishing up...', 'export.stage.finish'],
    ['Something new', 'Something new'],
  ];
  for (const [text, want] of cases) assert.equal(exportStageText(text, t), want, text);
  for (const key of ['segment', 'segments', 'mix', 'highlights', 'cover', 'outro', 'finish']) {
    assert.ok(STRINGS.en[`export.stage.${key}`], key);
    assert.ok(STRINGS.zh[`export.stage.${key}`], key);
  }
});

test('every step the export can send has its words in English and Chinese', async () => {
  const { readFileSync } = await import('node:fs');
  const { exportStageText } = await import('../../src/lib/edit-model/export-warnings.js');
  const { default: STRINGS } = await import('../../src/pages/editor/strings.js');
  const header = readFileSync(new URL('../../../src/export/records/export_steps.h', import.meta.url), 'utf8');
  const steps = [...header.matchAll(/constexpr const char\* \w+ = "([^"]+)";/g)].map((m) => m[1]);
  assert.ok(steps.includes('Joining segments...'), 'the list of steps was not read');
  for (const step of steps) {
    let n = 0;
    const text = step.replace(/\{\}/g, () => String(++n));
    for (const lang of ['en', 'zh']) {
      const used = [];
      const t = (key) => (used.push(key), STRINGS[lang][key]);
      const worded = exportStageText(text, t);
      assert.equal(used.length, 1, `${text}: no key`);
      assert.ok(STRINGS[lang][used[0]], `${text}: no ${lang} words for ${used[0]}`);
      assert.notEqual(worded, text, `${text} (${lang})`);
    }
  }
});
