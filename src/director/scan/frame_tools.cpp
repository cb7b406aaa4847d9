// Frame grabs and picture-size probes shared by the scans.
#include "director/scan/frame_tools.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "director/beats/voicing.h"
#include "director/prompt_parts/game_events.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

constexpr std::chrono::seconds kGrabLimit{120};

}  // namespace

Result<void> extract_frame_to_file(std::string_view ffmpeg, std::string_view video, double t,
                                   std::string_view filter, const std::filesystem::path& out) {
    auto failed = [&] { return fail("frame extract failed @{:.1f}s", t); };
    auto input = media_io::ffmpeg_input_arg(video);
    if (!input) return failed();
    platform::Command cmd(std::string(ffmpeg), {"-v", "error", "-ss", fmt::format("{:.2f}", t), "-i", *input,
                                                "-frames:v", "1", "-vf", std::string(filter), "-y", out.string()});
    auto run = run_ffmpeg_limited(std::move(cmd), kGrabLimit);
    if (!run) {
        if (run.error().message.starts_with("ffmpeg spawn: ")) return std::unexpected(run.error());
        return failed();  // killed at the time limit
    }
    std::error_code ec;
    if (!run->status.success() || !std::filesystem::exists(out, ec)) return failed();
    return {};
}

std::pair<std::uint32_t, std::uint32_t> scan_frame_size(const media_io::MediaFactsPtr& facts) {
    if (facts)
        for (const auto& st : facts->streams)
            if (st.kind == "video" && st.width >= 160u && st.height >= 120u && *st.width <= 0xFFFFFFFFu && *st.height <= 0xFFFFFFFFu)
                return {static_cast<std::uint32_t>(*st.width), static_cast<std::uint32_t>(*st.height)};
    return {1920, 1080};
}

void run_frame_jobs(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::string worker_error;
    auto worker = [&] {
        try {
            while (true) {
                const std::size_t i = next.fetch_add(1);
                if (i >= count) return;
                job(i);
            }
        } catch (const std::exception& e) {
            std::lock_guard lk(lock);
            if (worker_error.empty()) worker_error = e.what();
        } catch (...) {
            std::lock_guard lk(lock);
            if (worker_error.empty()) worker_error = "unknown failure";
        }
    };
    {
        std::thread a(worker), b(worker), c(worker);
        a.join();
        b.join();
        c.join();
    }
    if (!worker_error.empty()) throw std::runtime_error(worker_error);
}

Result<PrivateTempDir> PrivateTempDir::create(std::string_view purpose) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return fail_text(ec.message());
    std::string pattern = (base / fmt::format("velkaro_{}_XXXXXX", purpose)).string();
    if (!::mkdtemp(pattern.data())) return fail_text(std::strerror(errno));  // mode 0700, made exclusively
    return PrivateTempDir(std::filesystem::path(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

PrivateTempDir::~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace velkaro::director
