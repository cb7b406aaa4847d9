// The answer of a feature this build does not do, as its row shows it: a reply of
// {success: false, error} or a rejected call is the program's refusal (its text
// unchanged); any other reply means the program accepted and did nothing.
export async function tryFeature(call, errorText = (e) => (typeof e === 'string' ? e : e?.message ?? String(e))) {
  try {
    const r = await call();
    if (r && typeof r === 'object' && r.success === false) return { ok: false, text: String(r.error ?? '') };
    return { ok: true, text: '' };
  } catch (e) {
    return { ok: false, text: errorText(e) };
  }
}
