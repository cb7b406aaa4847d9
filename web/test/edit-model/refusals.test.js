// Refused edits as a person reads them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { refusalText } from '../../src/lib/edit-model/refusals.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createRegistry } from '../../src/lib/edit-model/registry.js';
import { installAnnotations } from '../../src/lib/annotations/stickers.js';
import strings from '../../src/pages/editor/strings.js';

test("a refused edit is told in the person's words, in both languages, never in the model's", () => {
  const registry = createRegistry();
  installAnnotations(registry);
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/r/a.mp4', duration: 20 }) });
  const cases = [
    [{ op: 'add_redact', start: 20, end: 20, x: 0.4, y: 0.4, w: 0.2, h: 0.1 }, 'refused.rangeEmpty'],
    [{ op: 'add_arrow', start: 20, end: 23, x: 0.4, y: 0.4, tx: 0.5, ty: 0.5 }, 'refused.rangeEmpty'],
    [{ op: 'set_sticker', id: 'nothing', x: 0.1 }, 'refused.other'],
  ];
  for (const [op, key] of cases) {
    const r = m.apply([op]);
    assert.equal(r.rejected.length, 1, op.op);
    const error = r.rejected[0].error;
    assert.equal(refusalText(error).key, key, error);
    for (const lang of ['en', 'zh']) {
      const text = strings[lang][key];
      assert.ok(text && !text.includes(op.op) && !text.includes('range is empty'), `${lang}: ${text}`);
    }
  }
  assert.equal(refusalText('add_insert: unsupported card media ".txt"').key, 'refused.cardMedia');
  assert.equal(refusalText(new Error('zoom_add: a zoom segment lasts at least 0.5 s')).key, 'refused.zoomShort');
});
