// How the director wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/director.js, generated from src/kernel/commands.json).

export const cancelVoiceNarration = (call) =>
  () => call({});
