// The library's merged list and quick-export names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { libraryItems, exportPath, folderOf } from '../../src/lib/library/items.js';

test('recordings, projects and folder videos make one list, newest first, each path once', () => {
  const items = libraryItems({
    recordings: [{ path: '/v/a.mp4', at: '2026-01-02T00:00:00Z' }],
    projects: [
      { path: '/v/a.mp4', kind: 'project', mtime: 1 },
      { path: '/v/p.velkaro', name: 'p', kind: 'project', mtime: 1767315600, title: 'Tour' },
      { path: '/v/s.mp4', kind: 'stitch', mtime: 1767225600 },
    ],
    folder: ['/v/old.mov', '/v/notes.txt', { path: '/v/b.mkv', mtime: 1 }],
  });
  assert.deepEqual(items.map((i) => [i.path, i.kind]), [
    ['/v/p.velkaro', 'project'],
    ['/v/a.mp4', 'video'],
    ['/v/s.mp4', 'stitch'],
    ['/v/b.mkv', 'video'],
    ['/v/old.mov', 'video'],
  ]);
  assert.equal(items[0].title, 'Tour');
  assert.equal(exportPath('/v/clip.final.mp4', 'gif'), '/v/clip.final_export.gif');
  assert.equal(exportPath('clip', 'mp3'), 'clip_export.mp3');
  assert.equal(folderOf('/v/a.mp4'), '/v');
});

test("every card in one order by its own time; a recording's projects and films say whose they are and Open opens the newest project", () => {
  const take = '/r/take.mp4';
  const items = libraryItems({
    recordings: [
      { path: take, at: '2026-01-02T10:00:00Z', mouseLog: '/r/take_mouse.json' },
      { path: '/r/other.mp4', at: '2026-01-02T11:00:00Z' },
    ],
    projects: [
      { path: '/r/take.velkaro', kind: 'project', mtime: Date.parse('2026-01-02T12:00:00Z') / 1000, source: take },
      { path: '/r/older.velkaro', kind: 'project', mtime: Date.parse('2026-01-02T10:30:00Z') / 1000, source: take },
      { path: '/f/My film.mp4', kind: 'film', mtime: Date.parse('2026-01-02T12:30:00Z') / 1000, source: take },
      { path: '/r/lost.velkaro', kind: 'project', mtime: 1, source: '/r/deleted.mp4' },
    ],
  });
  // A project edited today does not lift yesterday's recording above a newer one.
  assert.deepEqual(items.map((i) => [i.path, i.kind]), [
    ['/f/My film.mp4', 'film'],
    ['/r/take.velkaro', 'project'],
    ['/r/other.mp4', 'video'],
    ['/r/older.velkaro', 'project'],
    [take, 'video'],
    ['/r/lost.velkaro', 'project'],
  ]);
  const times = items.map((i) => i.time);
  assert.deepEqual(times, [...times].sort((a, b) => b - a));
  const head = items.find((i) => i.path === take);
  assert.equal(head.project, '/r/take.velkaro');
  assert.deepEqual(head.films, ['/f/My film.mp4']);
  assert.equal(items[0].of, take);
  assert.equal(items[3].of, take);
  assert.equal(items[2].project, undefined);
  assert.equal(items[5].of, undefined);
});

test('a project saved within the second its recording ended stands above it, its file time being whole seconds', () => {
  const take = '/r/take.mp4';
  const items = libraryItems({
    recordings: [{ path: take, at: '2026-01-02T10:00:00.300Z' }],
    projects: [
      { path: '/r/take.velkaro', kind: 'project', mtime: Date.parse('2026-01-02T10:00:00Z') / 1000, source: take },
      { path: '/r/other.velkaro', kind: 'project', mtime: Date.parse('2026-01-02T10:00:00Z') / 1000 },
      { path: '/r/before.velkaro', kind: 'project', mtime: Date.parse('2026-01-02T09:59:59Z') / 1000, source: take },
    ],
  });
  assert.deepEqual(items.map((i) => i.path), ['/r/take.velkaro', take, '/r/other.velkaro', '/r/before.velkaro']);
  assert.equal(items.find((i) => i.path === take).project, '/r/take.velkaro');
});

test("a project card's length is its film's: kept stretches at their speeds and its cards, else nothing", async () => {
  const { projectLength } = await import('../../src/lib/library/project-length.js');
  const project = (extra) => JSON.stringify({ version: 1, sourcePath: '/r/take.mp4', ...extra });
  const cases = [
    ['the whole recording', project({ duration: 12 }), 0, 12],
    ['two of four seconds kept', project({ duration: 4, kept: [[0, 2]] }), 0, 2],
    ['a cut and a 2x stretch', project({ duration: 10, kept: [[0, 4], [6, 10]], speedRanges: [[6, 10, 2]] }), 0, 6],
    ['a card of 1.5 s shown inside', project({ duration: 10, inserts: [{ id: 'c1', t: 2, duration: 1.5, path: '/r/card.png', kind: 'image' }] }), 0, 11.5],
    ['the recording names the length', project({ kept: [[1, 4]] }), 9, 3],
    ['no length anywhere', project({}), 0, null],
    ['not a project', '{"sourcePath": ', 5, null],
    ['no recording named', JSON.stringify({ duration: 5 }), 5, null],
  ];
  for (const [what, text, recording, want] of cases) {
    const got = projectLength(text, recording);
    if (want === null) assert.equal(got, null, what);
    else assert.ok(Math.abs(got - want) < 1e-6, `${what}: ${got}`);
  }
});
