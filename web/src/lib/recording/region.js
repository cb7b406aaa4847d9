// The region selector's geometry (no DOM: tested in node).

// The rectangle from two points.
export function normalise(a, b) {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

// Place mode (?w=&h= in physical pixels): the rectangle of that size centred on the
// pointer, kept inside the page.
export function placed(p, w, h, page) {
  const x = Math.min(Math.max(0, p.x - w / 2), Math.max(0, page.width - w));
  const y = Math.min(Math.max(0, p.y - h / 2), Math.max(0, page.height - h));
  return { x, y, width: w, height: h };
}

// Where the toolbar goes: 10 px below the rectangle, or 60 px above it when there is no room.
export function toolbarTop(rect, pageHeight, barHeight = 40) {
  const below = rect.y + rect.height + 10;
  return below + barHeight <= pageHeight ? below : Math.max(0, rect.y - 60);
}

// The region sent back: logical pixels of the screen (the page's CSS pixels plus the
// window's place), as the program expects.
export function screenRegion(rect, origin) {
  return {
    x: Math.round(rect.x + origin.x),
    y: Math.round(rect.y + origin.y),
    width: Math.round(rect.width),
    height: Math.round(rect.height),
    dpr: 0,
    is_physical: false,
  };
}

// Big enough to record (and to get the toolbar).
export function usable(rect) {
  return !!rect && rect.width > 10 && rect.height > 10;
}
