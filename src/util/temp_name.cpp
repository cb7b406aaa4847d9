// Unique temporary file names and clock-based ids.
#include "util/temp_name.h"

#include <atomic>
#include <chrono>
#include <random>

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

namespace velkaro {

std::string temp_file_name(std::string_view purpose, std::string_view ext) {
    static std::atomic<unsigned long long> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto n = counter.fetch_add(1, std::memory_order_relaxed);
    return fmt::format("velkaro_{}_{}_{}_{:08x}{}", purpose, ::getpid(), n,
                       static_cast<unsigned>(rng() & 0xffffffffu), ext);
}

std::filesystem::path temp_file_path(std::string_view purpose, std::string_view ext) {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / temp_file_name(purpose, ext);
}

long long unique_clock_id_ms() {
    static std::atomic<long long> last{0};
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    long long prev = last.load();
    long long next;
    do {
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

std::optional<PrivateTempDir> PrivateTempDir::create(std::string_view purpose) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / fmt::format("velkaro_{}_{}_XXXXXX", purpose, ::getpid())).string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return PrivateTempDir(std::filesystem::path(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateTempDir::~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace velkaro
