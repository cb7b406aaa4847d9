// How the overlays wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/overlays.js, generated from src/kernel/commands.json).

export const dxgiStartCapture = (call) =>
  (monitorIndex, dpiScale) => call({ ...(monitorIndex !== undefined ? { monitorIndex } : {}), ...(dpiScale ? { dpiScale } : {}) });

export const dxgiCaptureFrame = (call) =>
  (cursorComposite = true) => call({ cursorComposite });
