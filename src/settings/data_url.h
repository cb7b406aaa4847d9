// Data URLs (Base64 itself is util/base64.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/base64.h"

namespace velkaro::settings {

// "data:<mime>;base64,<base64 of bytes>".
std::string make_data_url(std::string_view mime, std::string_view bytes);

// The extension of a file name: the text after its last ".", where a name that only
// begins with "." (or is "..") has none. Not lower-cased.
std::string file_extension_of(std::string_view file_name);

}  // namespace velkaro::settings
