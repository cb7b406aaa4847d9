// The check of a finished film as a job's status holds it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkFinishedFilm } from '../../src/lib/film-check/finished.js';

test('the status holds the check of the finished file: measuring first, then its verdict or what went wrong', async () => {
  const cases = [
    {
      name: 'a check that passes',
      check: async (path) => ({ verdict: 'pass', when: 'after_export', path, issues: [] }),
      want: { verdict: 'pass', when: 'after_export', path: '/rec/demo_quickedit.mp4', issues: [], running: false },
    },
    {
      name: 'a check that throws',
      check: async () => {
        throw new Error('the film could not be measured');
      },
      want: { running: false, error: 'the film could not be measured' },
    },
    {
      name: 'a back end error text',
      check: () => Promise.reject('ffprobe not found'),
      want: { running: false, error: 'ffprobe not found' },
    },
  ];
  for (const c of cases) {
    const seen = [];
    let during = null;
    const out = await checkFinishedFilm(
      '/rec/demo_quickedit.mp4',
      async (path) => {
        during = seen.at(-1);
        return c.check(path);
      },
      (check) => seen.push(check),
    );
    assert.deepEqual(during, { running: true }, `${c.name}: measuring while it runs`);
    assert.deepEqual(seen.at(-1), c.want, c.name);
    assert.deepEqual(out, c.want, c.name);
  }
});
