// The stem a recording's side files are named by: its input log, pen log, webcam take and
// the others sit beside `<stem>.mp4` under names made from it (their suffixes belong to
// the modules that write them).
#pragma once

#include <filesystem>
#include <string>

namespace velkaro {

// `<stem>` of a video by the usual rule (name without its last extension; a name whose
// only dot is its first character is its own stem).
std::string video_file_stem(const std::filesystem::path& video);

}  // namespace velkaro
