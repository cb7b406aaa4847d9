// Page recording streams: chunks appended to a temporary file and renamed at the finish.
#include "capture/recording_stream.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "capture/image_ops.h"
#include "util/log.h"

namespace velkaro::capture {

namespace fs = std::filesystem;

namespace {

auto recording_stream_log() { return log_for("recording_stream"); }

struct Stream {
    fs::path temp_path;
    int fd = -1;
};

std::mutex g_stream_mutex;
std::optional<Stream> g_stream;

// Renames without replacing: "<name>.webm", then "<name>_2.webm", ...
Result<std::string> finish_locked(Stream s, bool audio_only) {
    ::close(s.fd);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path folder = s.temp_path.parent_path();
    std::string stem = fmt::format("{}_{}", audio_only ? "Audio" : "Recording", secs);
    for (int n = 1; n < 10000; ++n) {
        fs::path target = folder / (n == 1 ? stem + ".webm" : fmt::format("{}_{}.webm", stem, n));
        // link + unlink: an existing file is never replaced.
        if (::link(s.temp_path.c_str(), target.c_str()) == 0) {
            ::unlink(s.temp_path.c_str());
            recording_stream_log()->info("[Recording] Saved to: {}", target.string());
            return target.string();
        }
        if (errno != EEXIST) return fail("Failed to rename recording: {}", std::strerror(errno));
    }
    return fail("Failed to rename recording: no free name for {}", stem);
}

Result<void> write_locked(const std::uint8_t* d, std::size_t left) {
    if (!g_stream) return fail("No active recording stream");
    while (left > 0) {
        ssize_t n = ::write(g_stream->fd, d, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("Write failed: {}", std::strerror(errno));
        d += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<void> start_recording_stream(const fs::path& folder) {
    std::lock_guard lk(g_stream_mutex);
    if (g_stream) {
        // The running stream keeps its bytes under a final name of its own.
        auto saved = finish_locked(std::move(*g_stream), false);
        g_stream.reset();
        if (!saved) recording_stream_log()->warn("[Recording] earlier stream not saved: {}", saved.error().message);
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path temp = folder / "_recording_temp.webm";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail("Failed to create temp file: {}", std::strerror(errno));
    g_stream = Stream{temp, fd};
    recording_stream_log()->info("[Recording] Stream started: {}", temp.string());
    return {};
}

Result<void> write_recording_chunk(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lk(g_stream_mutex);
    return write_locked(bytes.data(), bytes.size());
}

Result<void> write_recording_chunk_b64(const std::string& text) {
    auto bytes = decode_base64_strict(text);
    if (!bytes) return fail("Base64 decode failed: {}", bytes.error().message);
    std::lock_guard lk(g_stream_mutex);
    return write_locked(bytes->data(), bytes->size());
}

Result<std::string> finish_recording_stream(bool audio_only) {
    std::lock_guard lk(g_stream_mutex);
    if (!g_stream) return fail("No active recording stream");
    Stream s = std::move(*g_stream);
    g_stream.reset();
    return finish_locked(std::move(s), audio_only);
}

bool recording_stream_open() {
    std::lock_guard lk(g_stream_mutex);
    return g_stream.has_value();
}

}  // namespace velkaro::capture
