// Chapter suggestions without a text model: a chapter where the film resumes after a cut
// (the joins are where the topic most often changes), else at the longest pauses, at most
// one per `minGap` seconds of the film; numbered names.
export function suggestChapters({ kept, pauses = [], duration, minGap = 20, max = 12 }) {
  const spans = kept && kept.length ? kept : duration > 0 ? [[0, duration]] : [];
  if (!spans.length) return [];
  const starts = [spans[0][0]];
  const far = (t) => starts.every((s) => Math.abs(s - t) >= minGap);
  for (const [a] of spans.slice(1)) if (far(a)) starts.push(a);
  if (starts.length < 2) {
    const inKept = (t) => spans.some(([a, b]) => t > a && t < b);
    const byLength = [...pauses].filter(([a, b]) => b > a && inKept((a + b) / 2)).sort((x, y) => y[1] - y[0] - (x[1] - x[0]));
    for (const [a, b] of byLength) {
      const t = (a + b) / 2;
      if (far(t)) starts.push(t);
      if (starts.length >= max) break;
    }
  }
  return starts.sort((x, y) => x - y).slice(0, max).map((t, i) => ({ t: Math.round(t * 1000) / 1000, n: i + 1 }));
}
