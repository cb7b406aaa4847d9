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

test("a recording's project and films follow it, and Open opens the newest project", () => {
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
  assert.deepEqual(items.map((i) => [i.path, i.kind]), [
    [take, 'video'],
    ['/r/take.velkaro', 'project'],
    ['/r/older.velkaro', 'project'],
    ['/f/My film.mp4', 'film'],
    ['/r/other.mp4', 'video'],
    ['/r/lost.velkaro', 'project'],
  ]);
  assert.equal(items[0].project, '/r/take.velkaro');
  assert.deepEqual(items[0].films, ['/f/My film.mp4']);
  assert.equal(items[3].of, take);
  assert.equal(items[4].project, undefined);
});
