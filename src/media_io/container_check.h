// Whether a media file is whole as far as its container can tell. An MP4 / MOV (ISO base
// media) file is a row of boxes, each giving its own length: a file that ends inside a box
// was cut short (a copy stopped half-way, a download broken off), even when its index at
// the front still promises the whole length. Other containers are not judged here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::media_io {

// Fails with "<path> is cut short: it ends inside its '<box>' box (<n> of <m> bytes there)"
// or "<path> has no 'moov' box (the recording was never finished)" for an ISO base media
// file; a file of another kind, or one that cannot be opened, is not refused here.
Result<void> check_media_complete(const std::filesystem::path& path);

// The names of an ISO base media file's top-level boxes, in file order, up to the end of
// the file or its first fault; empty for a file of another kind or one that cannot be read.
std::vector<std::string> top_level_boxes(const std::filesystem::path& path);

// An ISO base media file's first video track as its index describes it: the size of its
// first sample description and the rate of most of its samples. Nothing for another kind
// of file, a file without a video track, or one whose index does not read. A quick look,
// for work started ahead and checked against the prober's answer when that comes.
struct PictureFacts {
    std::uint32_t width = 0, height = 0;
    double fps = 0;
};
std::optional<PictureFacts> quick_picture_facts(const std::filesystem::path& path);

}  // namespace velkaro::media_io
