// The check of a finished film in a job's status: `{running: true}` while it measures,
// then what `check(path)` gives. A check that fails is told in it, never thrown: the film
// is done all the same.
export async function checkFinishedFilm(path, check, update) {
  update({ running: true });
  let out;
  try {
    out = { ...(await check(path)), running: false };
  } catch (e) {
    out = { running: false, error: typeof e === 'string' ? e : String(e?.message ?? e) };
  }
  update(out);
  return out;
}
