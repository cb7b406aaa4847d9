// The daily layers' canvases cover the screen: each paint sizes the backing store to the
// window at the display's pixel ratio and starts from a clear frame in CSS pixels.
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
