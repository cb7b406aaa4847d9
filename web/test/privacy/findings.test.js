import { test } from 'node:test';
import assert from 'node:assert/strict';
import { redactOp, cutOp, findingBox, withCover } from '../../src/lib/privacy/findings.js';
import { openProject } from '../panels/fixture.js';

test('findings become solid covers for secrets, mosaics for the rest, or cuts', () => {
  const src = { w: 1000, h: 500 };
  const mail = { kind: 'email', preview: 'a***@b.com', time: 4, until: 9, box: [100, 50, 200, 25] };
  const phone = { kind: 'phone', time: 12, box: { x: 0.5, y: 0.5, w: 0.1, h: 0.05 } };
  const op = redactOp(mail, { src, duration: 60 });
  assert.equal(op.fill, 'solid');
  assert.deepEqual([op.start, op.end], [4, 9]);
  assert.ok(op.x < 0.1 && op.x + op.w > 0.3 && op.y < 0.1 && op.y + op.h > 0.15, 'padded box covers the pixels');
  const p = redactOp(phone, { src, duration: 60 });
  assert.equal(p.fill, 'mosaic');
  assert.deepEqual([p.start, p.end], [12, 13]);
  assert.deepEqual(cutOp(phone, { duration: 12.5 }), { op: 'del_range', start: 12, end: 12.5 });
  assert.equal(findingBox({ box: [0, 0, 0, 10] }), null);
  assert.equal(redactOp({ kind: 'email', time: 1 }), null);
  const m = openProject(60);
  m.apply([op]);
  const seen = withCover([mail, phone], m.doc.stickers);
  assert.deepEqual(seen.map((f) => f.covered), [true, false]);
});
