// The daily layers' canvases cover the screen: each paint sizes the backing store to the
// window at the display's pixel ratio and starts from a clear frame in CSS pixels. A layer
// with nothing to show gives its backing store back (releaseCanvas): the window stays up
// all day, and a full-screen canvas holds 8 MB at 1080p (33 MB at 4K) even when clear.
export function clearedScreenContext(c) {
  const dpr = window.devicePixelRatio || 1;
  if (c.width !== Math.round(innerWidth * dpr)) {
    c.width = Math.round(innerWidth * dpr);
    c.height = Math.round(innerHeight * dpr);
  }
  const g = c.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, innerWidth, innerHeight);
  return g;
}

// An empty layer: the canvas keeps its place on the page (its size is the style's) and
// holds no pixels until the next paint sizes it again.
export function releaseCanvas(c) {
  if (c.width || c.height) {
    c.width = 0;
    c.height = 0;
  }
}
