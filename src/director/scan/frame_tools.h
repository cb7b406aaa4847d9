// Frame grabs and picture-size probes shared by the director's scans and other features.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace velkaro::director {

// Grabs the frame at `t` seconds of the video through the filter chain into `out` (FFmpeg
// picks the encoder from its extension). Errors: "ffmpeg spawn: <reason>"; "frame extract
// failed @<t with one decimal>s" when FFmpeg fails or leaves no file.
Result<void> extract_frame_to_file(std::string_view ffmpeg, std::string_view video, double t,
                                   std::string_view filter, const std::filesystem::path& out);

// The video's picture size from FFmpeg's description of its input; (1920, 1080) when no
// size of at least 160x120 is found.
std::pair<std::uint32_t, std::uint32_t> probe_video_stream_info(std::string_view ffmpeg, std::string_view video);

// The size read from FFmpeg's "-i" description text (the rule of the probe above).
std::pair<std::uint32_t, std::uint32_t> video_size_from_description(std::string_view stderr_text);

// The frame-grab loop of a scan: `job(i)` for every i below `count`, on three threads that
// each take the next index. A job that throws ends its thread; once all have ended, the
// first such failure is thrown again as std::runtime_error with its text.
void run_frame_jobs(std::size_t count, const std::function<void(std::size_t)>& job);

// A folder of its own for one run: "velkaro_<purpose>_XXXXXX" made exclusively (mode 0700)
// under the system temp folder; removed with its contents when the holder ends.
class PrivateTempDir {
public:
    static Result<PrivateTempDir> create(std::string_view purpose);
    PrivateTempDir(PrivateTempDir&& other) noexcept;
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    ~PrivateTempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateTempDir(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

}  // namespace velkaro::director
