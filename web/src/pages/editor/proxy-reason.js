// Why the smooth preview could not be made, in words of the person's language: the back
// end's reason (English, for the log) read into one of a few kinds; a reason of no known
// kind is shown as it is, after the general words.
const KINDS = [
  [/picture check|decode check/i, 'picture'],
  [/already in progress/i, 'busy'],
  [/ffmpeg not found|spawn failed/i, 'ffmpeg'],
  [/cannot probe|cannot stat|not found/i, 'source'],
  [/encode failed|wait failed|stopped making progress/i, 'encode'],
  [/finalise|working file|folder/i, 'disk'],
];

// Whether building the copy again can end otherwise: not for a copy whose picture was not
// the recording's (the same encoder makes the same copy), nor without FFmpeg or a
// readable recording, which another try does not bring.
const FINAL = new Set(['picture', 'ffmpeg', 'source']);
export const proxyRetryHelps = (kind) => !FINAL.has(kind);

export function proxyFailureKind(error) {
  const text = String(error || '');
  for (const [re, kind] of KINDS) if (re.test(text)) return kind;
  return 'other';
}
