// The clipboard seam: offering a picture to other programs, and watching what they copy.
//
// On Linux the program becomes the owner of the X CLIPBOARD selection and serves the
// picture from a thread of its own (targets "TARGETS", "image/png" and, when given,
// "image/bmp") until another program takes the selection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace velkaro::platform {

// Puts a picture on the clipboard: `png` (required) and an optional BMP file of the same
// picture. Returns once this program owns the selection. Fails without a display, when
// another client keeps the selection, or for a picture larger than one X request holds.
Result<void> set_clipboard_image(std::string png, std::string bmp = {});

// Gives the selection up (at shut-down); harmless when not the owner.
void release_clipboard();

// What another program put on the clipboard.
struct ClipboardContent {
    // The source asked that its content not be monitored (on X11: the password managers'
    // "x-kde-passwordManagerHint" target).
    bool excluded = false;
    // No text form offered.
    bool nontext = false;
    std::string text;  // UTF-8 as offered (invalid sequences replaced)
};

// Watching the clipboard for changes: a display connection of its own that counts the
// owner changes of the CLIPBOARD selection (XFixes), standing for a sequence number.
class ClipboardWatch {
public:
    virtual ~ClipboardWatch() = default;
    // The number of changes seen so far, starting at 1; 0 when the clipboard cannot be
    // watched. Never waits.
    virtual std::uint32_t sequence() = 0;
    // The current content; nothing when it cannot be read within `limit` (no owner, the
    // owner does not answer, a transfer too large for one request).
    virtual std::optional<ClipboardContent> read(std::chrono::milliseconds limit) = 0;
};

// Nothing without a display or the XFixes extension.
std::unique_ptr<ClipboardWatch> open_clipboard_watch();

}  // namespace velkaro::platform
