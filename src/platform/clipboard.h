// The clipboard seam: offering a picture to other programs.
//
// On Linux the program becomes the owner of the X CLIPBOARD selection and serves the
// picture from a thread of its own (targets "TARGETS", "image/png" and, when given,
// "image/bmp") until another program takes the selection.
#pragma once

#include <string>

#include "util/result.h"

namespace velkaro::platform {

// Puts a picture on the clipboard: `png` (required) and an optional BMP file of the same
// picture. Returns once this program owns the selection. Fails without a display, when
// another client keeps the selection, or for a picture larger than one X request holds.
Result<void> set_clipboard_image(std::string png, std::string bmp = {});

// Gives the selection up (at shut-down); harmless when not the owner.
void release_clipboard();

}  // namespace velkaro::platform
