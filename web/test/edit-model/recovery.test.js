import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject, serializeProject } from '../../src/lib/edit-model/document.js';
import { autosaveTarget, recoverable } from '../../src/lib/edit-model/recovery.js';

test('the automatic save writes the open project, else the recording\'s one file', () => {
  assert.equal(autosaveTarget('/r/talk.velkaro', '/r/talk.mp4'), '/r/talk.velkaro');
  assert.equal(autosaveTarget('/r/talk_quickedit.velkaro', '/r/talk.mp4'), '/r/talk_quickedit.velkaro');
  assert.equal(autosaveTarget(null, '/r/talk.mp4'), '/r/talk_quickedit.velkaro');
});

test('an automatic save is offered only when it holds work that is nowhere else', () => {
  const registry = coreRegistry();
  const blank = createProject(registry, { sourcePath: '/r/a.mp4', duration: 10 });
  const m = createEditModel({ registry, doc: blank });
  m.apply([{ op: 'del_range', start: 2, end: 3 }]);
  const auto = (doc, extra = {}) => JSON.stringify({ ...JSON.parse(serializeProject(doc)), autoSavedBy: 'quickedit', ...extra });
  const cases = [
    ['an edit over a new project', auto(m.doc), blank, true],
    ['the same edit as the project', auto(m.doc), m.doc, false],
    ['only its marks differ', auto(blank, { createdAt: '2020-01-01T00:00:00', idSeq: 9 }), blank, false],
    ['not written by the automatic save', serializeProject(m.doc, { userSave: true }), blank, false],
    ['of another recording', auto({ ...m.doc, sourcePath: '/r/b.mp4' }), blank, false],
    ['not a project', '{"broken', blank, false],
  ];
  for (const [what, text, base, offered] of cases) assert.equal(!!recoverable(registry, text, base), offered, what);
});
