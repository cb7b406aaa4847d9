// The largest project the editor takes: a file of a million subtitles held the page at
// 9.7 GB. The back end refuses the same (src/settings/project_text.h holds these numbers
// too); the texts follow its "TOO_LARGE: " form, which the kit words in the page's language.

export const PROJECT_LIMITS = Object.freeze({
  bytes: 64 * 1024 * 1024,
  subtitles: 20000,
  splits: 10000,
  zoomBlocks: 10000,
  listItems: 100000,
  // The longest recording a project may name, in seconds (a week): a longer `duration` is
  // taken for unknown (the editor measures the film), and no range reaches past it.
  durationSeconds: 7 * 24 * 3600,
});

const tooMany = (count, items, limit) => `TOO_LARGE: the project holds ${count} ${items}, over the limit of ${limit}`;

// The refusal for a project text over the size limit (the text's length in UTF-16 units
// never exceeds its length in UTF-8 bytes), or null.
export function projectTextLimitError(text, limits = PROJECT_LIMITS) {
  const n = String(text).length;
  return n > limits.bytes ? `TOO_LARGE: project file is ${n} bytes, over the limit of ${limits.bytes} bytes` : null;
}

// The refusal for the first list over its limit, or null: the named lists, then every
// other list anywhere in the document.
const len = (v) => (Array.isArray(v) ? v.length : 0);

// The lists with limits of their own: [list, what it holds, limit].
const namedLists = (doc, limits) => [
  [doc.subtitles, 'subtitles', limits.subtitles],
  [doc.splits, 'splits', limits.splits],
  [doc.camera && doc.camera.segments, 'zoom blocks', limits.zoomBlocks],
];

function namedListError(named) {
  for (const [list, items, limit] of named) if (len(list) > limit) return tooMany(len(list), items, limit);
  return null;
}

export function projectLimitError(doc, limits = PROJECT_LIMITS) {
  if (!doc || typeof doc !== 'object') return null;
  const named = namedLists(doc, limits);
  const over = namedListError(named);
  if (over) return over;
  const skip = new Set(named.map(([list]) => list).filter(Array.isArray));
  const stack = [doc];
  while (stack.length) {
    const v = stack.pop();
    if (Array.isArray(v)) {
      if (!skip.has(v) && v.length > limits.listItems) return tooMany(v.length, 'items', limits.listItems);
      for (const x of v) if (x && typeof x === 'object') stack.push(x);
    } else {
      for (const x of Object.values(v)) if (x && typeof x === 'object') stack.push(x);
    }
  }
  return null;
}

// After one operation: only the lists an operation grows (the top-level ones and the
// zoom blocks), so that the check costs nothing next to the operation.
export function editLimitError(doc, limits = PROJECT_LIMITS) {
  const over = namedListError(namedLists(doc, limits));
  if (over) return over;
  for (const [key, v] of Object.entries(doc)) {
    if (key !== 'subtitles' && key !== 'splits' && len(v) > limits.listItems) return tooMany(v.length, 'items', limits.listItems);
  }
  return null;
}
