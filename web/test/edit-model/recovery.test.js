import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject, serializeProject } from '../../src/lib/edit-model/document.js';
import { recoveryPathFor, recoverable, createRecoveryKeeper } from '../../src/lib/edit-model/recovery.js';

test('unsaved work goes to a recovery file beside the project, never into the project', () => {
  const cases = [
    ['/r/talk.velkaro', '/r/talk.mp4', '/r/talk_recovery.velkaro'],
    ['/p/My film.velkaro', '/r/talk.mp4', '/p/My film_recovery.velkaro'],
    ['/r/talk_quickedit.velkaro', '/r/talk.mp4', '/r/talk_quickedit_recovery.velkaro'],
    ['C:\\r\\talk.velkaro', 'C:\\r\\talk.mp4', 'C:\\r\\talk_recovery.velkaro'],
    [null, '/r/talk.mp4', '/r/talk_recovery.velkaro'],
  ];
  for (const [project, source, want] of cases) {
    assert.equal(recoveryPathFor(project, source), want, `${project} / ${source}`);
    assert.notEqual(recoveryPathFor(project, source), project);
  }
});

test('a recovery file is offered only when it holds work that is nowhere else', () => {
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

// A clock the test moves by hand, and a disk that records what the keeper asked for.
function rig({ slowWrite = false } = {}) {
  let now = 0;
  let seq = 0;
  const due = new Map();
  const timers = {
    now: () => now,
    setTimeout: (fn, ms) => (due.set(++seq, { at: now + ms, fn }), seq),
    clearTimeout: (id) => due.delete(id),
  };
  const disk = new Map();
  const log = [];
  let release = null;
  const keeper = createRecoveryKeeper({
    timers,
    async write(path, text, project) {
      if (slowWrite) await new Promise((r) => (release = r));
      log.push(['write', path, project]);
      disk.set(path, JSON.parse(text));
      return path;
    },
    async discard(path) {
      log.push(['discard', path]);
      disk.delete(path);
    },
  });
  const advance = async (ms) => {
    const until = now + ms;
    for (;;) {
      const next = [...due.entries()].sort((a, b) => a[1].at - b[1].at)[0];
      if (!next || next[1].at > until) break;
      due.delete(next[0]);
      now = next[1].at;
      next[1].fn();
      await keeper.idle();
    }
    now = until;
    await keeper.idle();
  };
  const registry = coreRegistry();
  const open = (projectPath = null) => {
    const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/r/talk.mp4', duration: 20 }), projectPath });
    m.subscribe(() => keeper.changed(m));
    keeper.changed(m);
    return m;
  };
  return { keeper, disk, log, advance, open, started: () => !!release, release: () => release && release() };
}

test('an edit reaches the recovery file within a second, and a run of edits is written at least every two seconds', async () => {
  const { disk, log, advance, open } = rig();
  const m = open('/r/talk.velkaro');
  await advance(5000);
  assert.equal(log.length, 0, 'nothing to keep before an edit');
  m.apply([{ op: 'add_text', t: 1, dur: 2, en: 'Hello' }]);
  await advance(400);
  assert.equal(log.length, 0, 'waits for the edit to settle');
  await advance(200);
  assert.deepEqual(log, [['write', '/r/talk_recovery.velkaro', '/r/talk.velkaro']]);
  assert.equal(disk.get('/r/talk_recovery.velkaro').subtitles.length, 1);
  assert.ok(!disk.has('/r/talk.velkaro'), 'the project file is never written');
  // Typing: a change every 300 ms for 5 s.
  log.length = 0;
  for (let i = 0; i < 17; i++) {
    m.apply([{ op: 'add_chapter', t: i, label: `c${i}` }]);
    await advance(300);
  }
  assert.ok(log.length >= 2 && log.length <= 4, `written ${log.length} times while the changes went on`);
  await advance(1000);
  assert.equal(disk.get('/r/talk_recovery.velkaro').chapters.length, 17, 'the last change is on disk');
});

test('the recovery file goes once the work is saved, undone to the saved state, or let go', async () => {
  const cases = [
    ['saved', (m) => m.markSaved('/r/talk.velkaro')],
    ['undone', (m) => m.undo()],
    ['let go', (m, keeper) => keeper.letGo(m)],
  ];
  for (const [what, settle] of cases) {
    const { keeper, disk, log, advance, open } = rig();
    const m = open('/r/talk.velkaro');
    m.apply([{ op: 'del_range', start: 2, end: 3 }]);
    await advance(1000);
    assert.ok(disk.has('/r/talk_recovery.velkaro'), what);
    settle(m, keeper);
    await advance(0);
    assert.ok(!disk.has('/r/talk_recovery.velkaro'), `${what}: removed`);
    assert.equal(keeper.written, '', what);
    log.length = 0;
    await keeper.flush();
    await advance(5000);
    assert.deepEqual(log, [], `${what}: nothing written after it`);
  }
});

test('work let go is not written by the page as it goes away; another opening writes its own', async () => {
  const { keeper, disk, advance, open } = rig();
  const m = open(null);
  m.apply([{ op: 'del_range', start: 2, end: 3 }]);
  keeper.letGo(m);
  await keeper.flush();
  await advance(5000);
  assert.equal(disk.size, 0);
  const next = open('/r/talk.velkaro');
  next.apply([{ op: 'add_chapter', t: 1, label: 'Intro' }]);
  await keeper.flush();
  assert.deepEqual([...disk.keys()], ['/r/talk_recovery.velkaro']);
});

test('a save during a slow write still leaves no recovery file behind', async () => {
  const r = rig({ slowWrite: true });
  const m = r.open('/r/talk.velkaro');
  m.apply([{ op: 'del_range', start: 2, end: 3 }]);
  const flushed = r.keeper.flush();
  while (!r.started()) await new Promise((res) => setImmediate(res));
  m.markSaved();
  r.release();
  await flushed;
  await r.keeper.idle();
  assert.equal(r.disk.size, 0);
  assert.deepEqual(r.log.map((e) => e[0]), ['write', 'discard']);
});

test('opening another edit writes the last change of the one before and leaves its recovery file', async () => {
  const { keeper, disk, advance, open } = rig();
  const first = open(null);
  first.apply([{ op: 'del_range', start: 2, end: 3 }]);
  await advance(100);
  const next = open('/r/other.velkaro');
  await advance(5000);
  assert.equal(disk.get('/r/talk_recovery.velkaro').kept.length, 2, 'the first edit is kept');
  assert.equal(keeper.written, '');
  next.apply([{ op: 'add_chapter', t: 1, label: 'Intro' }]);
  next.markSaved();
  await advance(5000);
  assert.ok(disk.has('/r/talk_recovery.velkaro'), 'the save of another project removes only its own recovery file');
});

test('a restored recovery file is kept current and goes with the save; a declined one goes at once', async () => {
  const { keeper, disk, advance, open } = rig();
  disk.set('/r/talk_recovery.velkaro', { left: 'by the last run' });
  disk.set('/r/other_recovery.velkaro', { left: 'by the last run' });
  const m = open('/r/talk.velkaro');
  m.apply([{ op: 'add_chapter', t: 1, label: 'Intro' }]);
  keeper.adopt('/r/talk_recovery.velkaro');
  keeper.drop('/r/other_recovery.velkaro');
  await advance(0);
  assert.ok(!disk.has('/r/other_recovery.velkaro'), 'declined');
  m.markSaved();
  await advance(0);
  assert.equal(disk.size, 0, 'saved before the next write: the restored file goes all the same');
});
