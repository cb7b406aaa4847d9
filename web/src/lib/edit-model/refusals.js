// A refused edit told to a person: the edit model's refusals are written for agents and
// the log ("add_redact: the range is empty"); a person reads what happened and what to do.
// The key of the person's text (the editor's strings) and its values; the refusal itself
// goes to the log.
const KNOWN = [
  [/: the range is empty$/, 'refused.rangeEmpty'],
  [/the recording's length is not known yet/, 'refused.noLength'],
  [/ is already cut$/, 'refused.alreadyCut'],
  [/ is already kept$/, 'refused.alreadyKept'],
  [/a zoom segment lasts at least/, 'refused.zoomShort'],
  [/unsupported card media/, 'refused.cardMedia'],
  [/is not on a cut seam/, 'refused.notSeam'],
];

export function refusalText(error) {
  const text = String((error && error.message) || error || '');
  const known = KNOWN.find(([re]) => re.test(text));
  return { key: known ? known[1] : 'refused.other' };
}
