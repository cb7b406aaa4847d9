// The editor's recovery file over a stand-in shell: a folder that takes none is told to the
// person once, with the way to keep the work elsewhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setShell } from '../../src/kit/bridge.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { installAnnotations } from '../../src/lib/annotations/stickers.js';
import { editor, registry } from '../../src/pages/editor/store.js';
import { recovery } from '../../src/pages/editor/keep.js';

installAnnotations(registry);
const { state: s, actions: a } = editor;

test('a recovery file that cannot be written is said once, with Save as offered, and again after one was written', async () => {
  let refuse = true;
  const asked = [];
  setShell({
    label: 'editor',
    invoke: (cmd, args) => {
      if (cmd !== 'save_project_recovery') return Promise.resolve(null);
      asked.push(args.path);
      return refuse
        ? Promise.reject(new Error(`Failed to save project: cannot write ${args.path}: Read-only file system`))
        : Promise.resolve(args.path);
    },
    listen: () => () => {},
  });
  try {
    const m = a.newModel(createProject(registry, { sourcePath: '/ro/demo.mp4', duration: 20 }));
    const change = async (op) => {
      a.apply([op]);
      recovery.changed(m);
      await recovery.flush();
      await recovery.idle();
    };
    s.notice.value = null;
    await change({ op: 'add_box', start: 1, end: 2 });
    assert.equal(asked.length, 1);
    const told = s.notice.value;
    assert.ok(told, 'nothing said');
    assert.equal(told.key, 'editor.recovery.notKept');
    assert.equal(told.kind, 'error');
    assert.equal(told.saveAs, true);
    assert.match(told.params.error, /demo_recovery\.velkaro: Read-only file system/);

    // Dismissed, the next failing write does not say it again.
    s.notice.value = null;
    await change({ op: 'add_box', start: 3, end: 4 });
    assert.equal(asked.length, 2);
    assert.equal(s.notice.value, null);

    // Once a write succeeds, a later failure is news again.
    refuse = false;
    await change({ op: 'add_box', start: 5, end: 6 });
    assert.equal(s.notice.value, null);
    refuse = true;
    await change({ op: 'add_box', start: 7, end: 8 });
    assert.equal(s.notice.value && s.notice.value.key, 'editor.recovery.notKept');
  } finally {
    setShell(null);
  }
});
