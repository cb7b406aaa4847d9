// Light and dark themes: the `theme` setting ("system" | "light" | "dark") sets
// data-theme on the document; the CSS variables in style.css do the rest.
let current = 'system';
let media = null;

export function resolveTheme(setting, prefersDark) {
  if (setting === 'light' || setting === 'dark') return setting;
  return prefersDark ? 'dark' : 'light';
}

export function applyTheme(setting, fallback = 'system') {
  current = setting === 'light' || setting === 'dark' || setting === 'system' ? setting : fallback;
  if (typeof document === 'undefined') return;
  if (!media && typeof matchMedia === 'function') {
    media = matchMedia('(prefers-color-scheme: dark)');
    media.addEventListener?.('change', () => applyTheme(current));
  }
  document.documentElement.dataset.theme = resolveTheme(current, !!(media && media.matches));
}
