// The preview as other parts of the page reach it (the agents' `prepare_preview`, the
// keyboard): the Preview component fills in the functions while it is shown.
const none = {
  ready: () => false,
  // A seek the preview still means to make (it waits for the playhead to rest).
  pending: () => false,
  showFrame: async () => {},
  rect: () => ({ x: 0, y: 0, w: 0, h: 0 }),
  currentTime: () => 0,
  play: () => {},
  pause: () => {},
};

export const preview = { ...none };

export function attachPreview(impl) {
  Object.assign(preview, impl);
  return () => Object.assign(preview, none);
}

// An agent may ask for a frame right after the editor opened a recording: give the video
// a few seconds to load before calling the preview absent.
export async function previewReady(timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  while (!preview.ready()) {
    if (Date.now() >= until) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}
