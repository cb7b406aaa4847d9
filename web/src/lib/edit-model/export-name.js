// The file name the export dialog offers: one that no file in the folder has yet, so an
// export never overwrites an earlier film unasked.
const join = (folder, name) => (folder ? `${String(folder).replace(/\/+$/, '')}/${name}` : name);

// `base`, else `base_1`, `base_2` … (without ".mp4"): the first whose .mp4 `exists` (a
// path → boolean or promise) does not find in `folder`, the same rule by which the export
// claims its file (reserve_output_path), so that the name offered is the name the film gets.
// A check that fails counts as free.
export async function freeExportName(folder, base, exists) {
  for (let n = 0; n < 1000; n++) {
    const name = n === 0 ? base : `${base}_${n}`;
    const taken = await Promise.resolve()
      .then(() => exists(join(folder, `${name}.mp4`)))
      .catch(() => false);
    if (!taken) return name;
  }
  return `${base}_${Date.now()}`;
}
