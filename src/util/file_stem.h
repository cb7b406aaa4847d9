// The stem a recording's side files are named by: `<stem>_mouse.json`, `<stem>_pen.json`,
// `<stem>_webcam.mp4` and the others sit beside `<stem>.mp4`.
#pragma once

#include <filesystem>
#include <string>

namespace velkaro {

// `<stem>` of a video by the usual rule (name without its last extension; a name whose
// only dot is its first character is its own stem).
std::string video_file_stem(const std::filesystem::path& video);

}  // namespace velkaro
