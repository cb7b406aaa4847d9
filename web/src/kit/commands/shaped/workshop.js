// How the workshop wrappers below shape their arguments. Each is given `call`, which sends
// its arguments to the command, and answers the wrapper the pages import (from
// web/src/kit/commands/workshop.js, generated from src/kernel/commands.json).

export const workshopUpdateItem = (call) =>
  ({ publishedFileId, changeNote, contentFolder, previewPath }) =>
    call({ publishedFileId, changeNote, ...(contentFolder ? { contentFolder } : {}), ...(previewPath ? { previewPath } : {}) });

export const workshopCreateManifestFromScheme = (call) =>
  (schemeName, author, schemeNameZh) =>
    // A Chinese name that is a text (the empty text included) is written; none is null.
    call(typeof schemeNameZh === 'string' ? { schemeName, schemeNameZh, author } : { schemeName, author });
