// The recording's clicks on the video's clock: the marks lane draws them and timeline drags
// snap to them where the video shows them, not where they lie after the log's first event.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createProject } from '../../src/lib/edit-model/document.js';
import { editor, registry, clickTimes, snapCandidates } from '../../src/pages/editor/store.js';
import { snapTime } from '../../src/lib/timeline/snap.js';

const { actions: a } = editor;
const near = (xs, ys) => assert.deepEqual(xs.map((x) => Math.round(x * 1000) / 1000), ys);

// The cursor data of a recording whose log starts 6.8 s into the video: clicks are given
// in seconds after that first event (as get_cursor_log answers).
const cursorLog = { log_t0: 6.8, clicks: [0.5, 2.25, 31], raw_t: [0, 0.5, 2.25, 31], raw_x: [0, 0, 0, 0], raw_y: [0, 0, 0, 0] };

test('the clicks stand where the video shows them, moved with the project offset', () => {
  const cases = [
    { name: 'no offset', offsetMs: 0, want: [7.3, 9.05, 37.8] },
    { name: 'log 250 ms later', offsetMs: 250, want: [7.55, 9.3, 38.05] },
    { name: 'log 1.5 s earlier', offsetMs: -1500, want: [5.8, 7.55, 36.3] },
  ];
  for (const c of cases) {
    const m = a.newModel(createProject(registry, { sourcePath: '/rec/demo.mp4', duration: 70 }));
    a.setMedia({ video: '/rec/demo.mp4', cursorLog, clicks: cursorLog.clicks });
    if (c.offsetMs) m.apply([{ op: 'camera_set', offsetMs: c.offsetMs }]);
    near(clickTimes.value, c.want);
    // A drag lands on the click where the video shows it, not 6.8 s before it.
    const points = snapCandidates();
    near(points.filter((p) => p.kind === 'click').map((p) => p.t), c.want);
    const snapped = snapTime(c.want[1] + 0.05, points, 0.1);
    assert.equal(snapped.target?.kind, 'click', c.name);
    near([snapped.t], [c.want[1]]);
    assert.equal(snapTime(2.25, points, 0.1).target, null, `${c.name}: nothing to snap to at the log's own time`);
  }
});

test('a change of the offset moves the clicks at once; an undo moves them back', () => {
  a.newModel(createProject(registry, { sourcePath: '/rec/demo.mp4', duration: 70 }));
  a.setMedia({ video: '/rec/demo.mp4', cursorLog, clicks: cursorLog.clicks });
  near(clickTimes.value, [7.3, 9.05, 37.8]);
  a.apply([{ op: 'camera_set', offsetMs: 1000 }]);
  near(clickTimes.value, [8.3, 10.05, 38.8]);
  a.undo();
  near(clickTimes.value, [7.3, 9.05, 37.8]);
});

test('without cursor data there are no clicks, and a log starting with the video keeps its times', () => {
  a.newModel(createProject(registry, { sourcePath: '/rec/demo.mp4', duration: 70 }));
  a.setMedia({ video: '/rec/demo.mp4', cursorLog: null, clicks: [] });
  assert.deepEqual(clickTimes.value, []);
  a.setMedia({ cursorLog: { ...cursorLog, log_t0: 0 }, clicks: [1, 2] });
  near(clickTimes.value, [1, 2]);
});
