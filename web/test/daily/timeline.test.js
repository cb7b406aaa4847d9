import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dayBounds, layoutDay, timeAt, hourTicks, searchItems, clipName, clipFileName, chordText, keyName, pickedIndex } from '../../src/lib/daily/timeline.js';

const H = 3600000;
const day = Date.UTC(2026, 11, 19);

test('day bounds cover whole hours', () => {
  assert.equal(dayBounds([]), null);
  assert.deepEqual(dayBounds([{ start_ms: day + 9.5 * H, end_ms: day + 9.6 * H }]), { startMs: day + 9 * H, endMs: day + 10 * H });
  assert.deepEqual(dayBounds([{ start_ms: day + 9 * H, end_ms: day + 9 * H }]), { startMs: day + 9 * H, endMs: day + 10 * H });
  assert.deepEqual(
    dayBounds([{ start_ms: day + 13.1 * H, end_ms: day + 14 * H }, { start_ms: day + 8.2 * H, end_ms: day + 8.3 * H }]),
    { startMs: day + 8 * H, endMs: day + 14 * H },
  );
});

test('overlapping stretches go to further rows; short ones stay clickable; outside ones drop', () => {
  const span = { width: 1000, startMs: day, endMs: day + 10 * H };
  const items = [
    { start_ms: day + 2 * H, end_ms: day + 4 * H },
    { start_ms: day + 1 * H, end_ms: day + 3 * H },
    { start_ms: day + 3.5 * H, end_ms: day + 5 * H },
    { start_ms: day + 6 * H, end_ms: day + 6 * H + 1000 },
    { start_ms: day + 11 * H, end_ms: day + 12 * H },
  ];
  const blocks = layoutDay(items, span);
  const by = Object.fromEntries(blocks.map((b) => [b.index, b]));
  assert.deepEqual(Object.keys(by).map(Number).sort(), [0, 1, 2, 3]);
  assert.deepEqual([by[1].row, by[0].row, by[2].row, by[3].row], [0, 1, 0, 0]);
  assert.equal(by[1].x, 100);
  assert.equal(by[1].width, 200);
  assert.equal(by[3].width, 3);
  assert.equal(timeAt(by[1].x, span), items[1].start_ms);
  assert.equal(timeAt(-5, span), day);
  assert.equal(timeAt(5000, span), day + 10 * H);
});

test('hour ticks thin out on long days', () => {
  assert.equal(hourTicks({ startMs: day + 8 * H, endMs: day + 12 * H }).length, 5);
  assert.ok(hourTicks({ startMs: day, endMs: day + 24 * H }).length <= 13);
});

test('search matches every word in text, label, app, windows and sites', () => {
  const items = [
    { text: 'Edited the budget sheet', label: 'finance', app: 'soffice', names: ['budget.ods'] },
    { text: '浏览 文档', label: null, app: 'firefox', hosts: ['docs.example.org'] },
    { text: 'Mail', label: 'mail', app: 'thunderbird' },
  ];
  const cases = [['', [0, 1, 2]], ['budget', [0]], ['FINANCE soffice', [0]], ['docs.example', [1]], ['文档', [1]], ['budget mail', []]];
  for (const [q, want] of cases) assert.deepEqual(searchItems(items, q), want, q);
});

test('clip names are file-safe and fall back to the clock', () => {
  assert.equal(clipName({ label: 'a/b:c' }, '09:00'), 'a b c');
  assert.equal(clipName({ label: '', app: 'code' }, '09:00'), 'code');
  assert.equal(clipName({}, '09:00'), '09 00');
});

test('keystrokes read as chords from set-1 scan codes', () => {
  const cases = [
    [{ keycode: 0x1f, modifiers: ['Shift', 'Ctrl'] }, 'Ctrl + Shift + S'],
    [{ keycode: 0x1c, modifiers: [] }, 'Enter'],
    [{ keycode: 0x3b, modifiers: ['Alt'] }, 'Alt + F1'],
    [{ keycode: 0x0b, modifiers: [] }, '0'],
    [{ keycode: 0x1d, modifiers: ['Ctrl'] }, null],
    // What the hook sends as virtual-key codes: the left Alt alone, Ctrl+` and F5.
    [{ keycode: 164, modifiers: ['Alt'] }, null],
    [{ keycode: 192, modifiers: ['Ctrl'] }, 'Ctrl + `'],
    [{ keycode: 116, modifiers: [] }, 'F5'],
    [{ keycode: 0x0e5b, modifiers: ['Meta'] }, null],
  ];
  for (const [ev, want] of cases) assert.equal(chordText(ev), want);
  assert.equal(keyName(0x10), 'Q');
  assert.equal(keyName(0x32), 'M');
});

// A clip's name: the person's label, else the time it starts, never the window's title.
test('a clip is named by its label or its start time, not by the window title', () => {
  const at = Date.UTC(2027, 0, 2, 9, 30);
  const title = '@cgDISMfxT -   file tmp page.html';
  const cases = [
    [{ app: title }, /^clip-\d{4}$/],
    [{ label: 'weekly: report', app: title }, /^weekly report$/],
    [{ label: '   ', app: title }, /^clip-\d{4}$/],
    [{ app: title }, /^clip$/, NaN],
  ];
  for (const [item, want, start = at] of cases) {
    const name = clipFileName(item, start);
    assert.match(name, want, JSON.stringify(item));
    assert.ok(!name.includes('cgDISMfxT'), name);
  }
});

test('a picked stretch is found again in each new reading of a running day', () => {
  const read1 = [
    { start_ms: day + 9 * H, end_ms: day + 9.2 * H, text: 'Editor' },
    { start_ms: day + 9.5 * H, end_ms: day + 9.6 * H, text: 'Browser' },
  ];
  const pick = { kind: 'beat', start_ms: day + 9.5 * H };
  const cases = [
    ['the same reading', read1, 1],
    // The running stretch lengthens and a new one follows it.
    ['the list grows', [read1[0], { ...read1[1], end_ms: day + 9.8 * H }, { start_ms: day + 9.9 * H, end_ms: day + 10 * H }], 1],
    // An earlier stretch is now known (a log read further): the pick is not the list's second row.
    ['a stretch before it', [{ start_ms: day + 8 * H, end_ms: day + 8.1 * H }, ...read1], 2],
    ['worded in another language', read1.map((b) => ({ ...b, text: `${b.text} 中文` })), 1],
    ['no longer listed', [read1[0]], -1],
    ['not read yet', null, -1],
  ];
  for (const [what, items, want] of cases) assert.equal(pickedIndex(items, pick, 'beat'), want, what);
  assert.equal(pickedIndex(read1, pick, 'segment'), -1, 'a beat is not a recording');
  assert.equal(pickedIndex(read1, null, 'beat'), -1, 'nothing picked');
});
