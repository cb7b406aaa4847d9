// Frame grabs and picture-size probes shared by the director's scans and other features.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "media_io/media_facts.h"
#include "util/result.h"

namespace velkaro::director {

// Grabs the frame at `t` seconds of the video through the filter chain into `out` (FFmpeg
// picks the encoder from its extension). Errors: "ffmpeg spawn: <reason>"; "frame extract
// failed @<t with one decimal>s" when FFmpeg fails or leaves no file.
Result<void> extract_frame_to_file(std::string_view ffmpeg, std::string_view video, double t,
                                   std::string_view filter, const std::filesystem::path& out);

// The picture size a scan works at: the first picture stream of at least 160x120 in the
// video's facts; (1920, 1080) when there is none or no facts.
std::pair<std::uint32_t, std::uint32_t> scan_frame_size(const media_io::MediaFactsPtr& facts);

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
