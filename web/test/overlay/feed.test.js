import test from 'node:test';
import assert from 'node:assert/strict';
import { CLICK_MS, KEY_MS, MAX_KEYS, applyMessage, emptyState, feedAddress, pageOptions, prune, retryDelay, visible, waitingText } from '../../src/lib/overlay/feed.js';

test('page options come from the copied address, with safe defaults', () => {
  const cases = [
    ['?token=abc&offsetX=-1920&offsetY=40', { token: 'abc', offsetX: -1920, offsetY: 40 }],
    ['?token=abc', { token: 'abc', offsetX: 0, offsetY: 0 }],
    ['?offsetX=ten&offsetY=1e9', { token: '', offsetX: 0, offsetY: 0 }],
    ['', { token: '', offsetX: 0, offsetY: 0 }],
  ];
  for (const [search, want] of cases) assert.deepEqual(pageOptions(search), want, search);
  assert.equal(feedAddress('127.0.0.1:9876', 'a b&c'), 'ws://127.0.0.1:9876/feed?token=a%20b%26c');
});

test('messages move the pointer, ring clicks and list keys until they fade', () => {
  let s = emptyState();
  s = applyMessage(s, '{"type":"move","x":10,"y":20}', 0);
  s = applyMessage(s, '{"type":"click","x":30,"y":40,"button":"right"}', 100);
  s = applyMessage(s, '{"type":"key","keycode":31,"modifiers":["Shift","Ctrl"]}', 100);
  s = applyMessage(s, '{"type":"key","keycode":29,"modifiers":["Ctrl"]}', 100); // a lone modifier shows nothing
  for (const junk of ['not json', 'null', '{"type":"move","x":"1","y":2}', '{"type":"key"}', '{"type":"other"}']) {
    assert.equal(applyMessage(s, junk, 100), s, junk);
  }
  const v = visible(s, 100 + CLICK_MS / 2, 5, -5);
  assert.deepEqual(v.pointer, { x: 35, y: 35 });
  assert.equal(v.clicks.length, 1);
  assert.equal(v.clicks[0].right, true);
  assert.equal(v.clicks[0].progress, 0.5);
  assert.deepEqual(v.keys.map((k) => k.label), ['Ctrl + Shift + S']);
  const later = prune(s, 100 + Math.max(CLICK_MS, KEY_MS));
  assert.deepEqual([later.clicks.length, later.keys.length], [0, 0]);
  assert.deepEqual(later.pointer, { x: 30, y: 40 });
  let many = emptyState();
  for (let i = 0; i < 9; i++) many = applyMessage(many, '{"type":"key","keycode":30}', i);
  assert.equal(many.keys.length, MAX_KEYS);
});

test('reconnection backs off and the waiting note follows the language', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 10].map(retryDelay), [500, 1000, 2000, 4000, 5000, 5000]);
  assert.equal(waitingText('zh-CN'), '正在等待 Velkaro…');
  assert.equal(waitingText('en-US'), 'Waiting for Velkaro…');
});
