// Making data URLs and the file extension of a media type.
#include "settings/data_url.h"

namespace velkaro::settings {

std::string make_data_url(std::string_view mime, std::string_view bytes) {
    std::string out = "data:";
    out += mime;
    out += ";base64,";
    out += base64_encode(bytes);
    return out;
}

std::string file_extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

}  // namespace velkaro::settings
