// The segment mux the export tests run: a rendered picture, the recording whose sound it
// takes, the file it writes and the FFmpeg that runs it.
#pragma once

#include <filesystem>
#include <string>

#include "export/segment/mux.h"
#include "test_media.h"

namespace velkaro::exporting::testing {

inline MuxRequest mux_request(const std::filesystem::path& rendered, const std::filesystem::path& source,
                              const std::filesystem::path& output, const std::string& ffmpeg_path = ffmpeg()) {
    MuxRequest r;
    r.ffmpeg_path = ffmpeg_path;
    r.rendered_video = rendered.string();
    r.source_video = source.string();
    r.output_path = output.string();
    return r;
}

}  // namespace velkaro::exporting::testing
