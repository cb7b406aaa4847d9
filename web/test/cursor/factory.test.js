// The cursor factory against a model stand-in on 127.0.0.1: one call per role with its
// theme, SVG answers in fences or with words around them, a role whose answer holds no
// picture tried again then left out, scripts and outside references stripped before the
// picture is drawn, hotspots from the answer or the role's usual place, and .cur files
// that read back with that hotspot. Also the recolouring of a scheme's pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { createModelClient, ModelError } from '../../src/lib/ai/client.js';
import { readModelSettings } from '../../src/lib/ai/settings.js';
import { buildCursorSet, SET_ROLES, aiCursorTags, cleanSvg, hotspotOf, extractSvg, FactoryError } from '../../src/lib/cursor/factory.js';
import { recolour, parseColour } from '../../src/lib/cursor/recolour.js';
import { parseCursor, largestEntry } from '../../src/lib/cursor/cur.js';
import { fromBase64 } from '../../src/lib/cursor/roles.js';
import { startModelStandin } from '../ai/model-standin.js';

let stand;
const replies = [];
before(async () => {
  stand = await startModelStandin({ replies });
});
after(() => stand.close());

const model = () =>
  createModelClient({
    settings: readModelSettings({ apiKey: 'sk-test', aiModel: { provider: 'openai', baseUrl: `${stand.url}/v1`, model: 'standin-1', retries: 0 } }),
    fetch: globalThis.fetch,
    sleep: async () => {},
  });

// Node has no SVG renderer: this stand-in for the page's canvas paints the square in the
// picture's first fill colour and records what it was given.
function standinRasteriser(seen) {
  return async (svg, size) => {
    seen.push(svg);
    const m = /fill="#([0-9a-f]{6})"/i.exec(svg);
    const n = m ? parseInt(m[1], 16) : 0;
    const rgba = new Uint8Array(size * size * 4);
    if (!m) return rgba; // nothing drawn
    for (let i = 0; i < rgba.length; i += 4) rgba.set([(n >> 16) & 255, (n >> 8) & 255, n & 255, 255], i);
    return rgba;
  };
}

const svg = (fill, extra = '') => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"${extra}><path d="M0 0L20 12L0 20Z" fill="#${fill}"/></svg>`;

test('a full set: 21 roles asked with the theme, pictures cleaned, hotspots kept, a bad role retried then left out', async () => {
  stand.requests.length = 0;
  replies.length = 0;
  replies.push(
    // Words and a fence around the picture; a hotspot in viewBox units.
    { match: '"Normal" cursor', reply: 'Here it is:\n```svg\n' + svg('ff0000', ' data-hotspot="2,3"') + '\n```' },
    // A script, an event handler and an outside image: none reach the rasteriser.
    { match: '"Link" cursor', reply: svg('00ff00', ' onload="alert(1)"').replace('</svg>', '<script>alert(2)</script><image href="https://example.invalid/x.png"/></svg>') },
    // A viewBox of another scale: the hotspot scales to the cursor's pixels.
    { match: '"Cross" cursor', reply: svg('0000ff', ' data-hotspot="32,32"').replace('0 0 32 32', '0 0 64 64') },
    // Never a picture: tried twice, then reported.
    { match: '"Pen" cursor', reply: 'I cannot draw that.' },
    { reply: svg('808080') },
  );
  const seen = [];
  const progress = [];
  const set = await buildCursorSet({ model: model(), theme: 'pirate cats, 海盗', rasterise: standinRasteriser(seen), onProgress: (p) => progress.push(p) });

  assert.equal(SET_ROLES.length, 21);
  assert.equal(stand.requests.length, 22, 'one call per role, one more for the retried role');
  for (const r of SET_ROLES) assert.ok(stand.requests.some((q) => JSON.stringify(q.body).includes(`\\"${r.file}\\" cursor`)), r.file);
  assert.ok(stand.requests.every((q) => JSON.stringify(q.body).includes('pirate cats')), 'every prompt carries the theme');
  assert.deepEqual(set.failed.map((f) => f.role), ['Pen']);
  assert.match(set.failed[0].error, /no SVG/);
  assert.equal(set.failed[0].code, 'no-svg', 'the page words the fault itself');
  assert.equal(set.states.length, 20);
  assert.equal(progress.at(-1).done, 21);
  assert.deepEqual(set.meta.tags, ['ai', 'character set', 'pirate', 'cats', '海盗']);
  assert.equal(set.meta.source, 'ai');

  for (const s of seen) assert.doesNotMatch(s, /script|onload|example\.invalid/i);

  const byRole = Object.fromEntries(set.states.map((s) => [s.file, s]));
  const cases = [
    { role: 'Normal', hot: [2, 3], rgb: [255, 0, 0] },
    { role: 'Cross', hot: [16, 16], rgb: [0, 0, 255] },
    { role: 'Busy', hot: [16, 16], rgb: [128, 128, 128] }, // no hotspot given: the centre
    { role: 'Pin', hot: [16, 31], rgb: [128, 128, 128] }, // the point at the bottom
    { role: 'Help', hot: [0, 0], rgb: [128, 128, 128] }, // the arrow's tip
  ];
  for (const c of cases) {
    const e = largestEntry(parseCursor(fromBase64(byRole[c.role].cur)));
    assert.deepEqual([e.width, e.height], [32, 32], c.role);
    assert.deepEqual([e.hotspotX, e.hotspotY], c.hot, c.role);
    assert.deepEqual(Array.from(e.rgba.subarray(0, 4)), [...c.rgb, 255], c.role);
    assert.deepEqual(byRole[c.role].hotspot, { x: c.hot[0], y: c.hot[1], width: 32, height: 32 });
  }
});

test('a set where nothing comes out, a wrong key, an empty theme and a cancel all fail plainly', async () => {
  replies.length = 0;
  replies.push({ reply: svg('123456').replace('fill="#123456"', '') }); // draws nothing
  const few = SET_ROLES.slice(0, 2);
  await assert.rejects(buildCursorSet({ model: model(), theme: 'x y', rasterise: standinRasteriser([]), roles: few }), (e) => e instanceof FactoryError && e.code === 'nothing-made' && /no cursor could be made: the picture is empty/.test(e.message));

  replies.length = 0;
  replies.push({ status: 401, body: '{"error":{"message":"bad key"}}' });
  stand.requests.length = 0;
  await assert.rejects(buildCursorSet({ model: model(), theme: 'x', rasterise: standinRasteriser([]), concurrency: 1 }), (e) => e instanceof ModelError && e.status === 401);
  assert.equal(stand.requests.length, 1, 'a refused key stops the run at the first call');

  await assert.rejects(buildCursorSet({ model: model(), theme: '  ', rasterise: standinRasteriser([]) }), /a theme is needed/);

  const ac = new AbortController();
  ac.abort();
  await assert.rejects(buildCursorSet({ model: model(), theme: 'x', rasterise: standinRasteriser([]), signal: ac.signal }), (e) => e.code === 'cancelled');
});

test('svg answers: extraction, cleaning and hotspots at the edges', () => {
  assert.throws(() => extractSvg('no picture'), FactoryError);
  assert.match(extractSvg('a <SVG viewBox="0 0 1 1"></SVG> b'), /^<SVG/);
  const cleaned = cleanSvg('<svg><a xlink:href="javascript:x()"><rect style="fill:url(https://x.invalid/a)" fill="url(#g)"/></a><foreignObject><div/></foreignObject></svg>');
  assert.doesNotMatch(cleaned, /javascript|x\.invalid|foreignObject/);
  assert.match(cleaned, /url\(#g\)/, 'references inside the picture stay');
  const role = { hot: 'centre' };
  assert.deepEqual(hotspotOf('<svg viewBox="0 0 32 32" data-hotspot="40,2">', role, 32), { x: 16, y: 16 }, 'a hotspot outside the picture is not trusted');
  assert.deepEqual(hotspotOf('<svg width="16" height="16" data-hotspot="8 8">', role, 32), { x: 16, y: 16 });
  assert.deepEqual(aiCursorTags(''), ['ai', 'character set']);
});

test('recolouring keeps lightness and alpha and takes the hue', () => {
  const red = parseColour('#ff0000');
  assert.equal(parseColour('red'), null);
  const px = new Uint8Array([0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 200, 9, 9, 9, 0]);
  const out = Array.from(recolour(px, red));
  assert.deepEqual(out.slice(0, 4), [0, 0, 0, 255], 'black outline');
  assert.deepEqual(out.slice(4, 8), [255, 255, 255, 255], 'white highlight');
  assert.deepEqual(out.slice(8, 12), [255, 1, 1, 200], 'mid grey becomes the colour');
  assert.equal(out[15], 0, 'transparent stays transparent');
});
