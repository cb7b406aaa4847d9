// The library's merged list, quick-export names, and the text-model settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { libraryItems, exportPath, folderOf } from '../../src/lib/library/items.js';
import { aiSettings, baseUrlAllowed } from '../../src/lib/settings/ai.js';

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

test('the text model: HTTPS anywhere, plain HTTP only on this computer; provider defaults', () => {
  const cases = [
    ['https://api.example.com/v1', true],
    ['http://127.0.0.1:11434/v1', true],
    ['http://localhost:8080', true],
    ['http://10.0.0.5:8080', false],
    ['http://api.example.com', false],
    ['ftp://x', false],
    ['not a url', false],
  ];
  for (const [url, ok] of cases) assert.equal(baseUrlAllowed(url), ok, url);
  assert.deepEqual(aiSettings({}), { provider: 'anthropic', baseUrl: 'https://api.anthropic.com', model: 'claude-sonnet-4-5', apiKey: '' });
  assert.equal(aiSettings({ aiProvider: 'openai', aiModel: 'm', apiKey: 'k' }).baseUrl, 'https://api.openai.com/v1');
  assert.equal(aiSettings({ aiProvider: 'evil' }).provider, 'anthropic');
});
