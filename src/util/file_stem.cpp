// The stem of a video's file name, shared by the recording's side files.
#include "util/file_stem.h"

namespace velkaro {

std::string video_file_stem(const std::filesystem::path& video) {
    std::string name = video.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace velkaro
