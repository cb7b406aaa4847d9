// The free-space check before a large write, and the LOW_DISK_SPACE refusal that names
// what is free, what is needed and where.
#include "util/disk_space.h"

#include <system_error>

#include <fmt/format.h>

namespace velkaro {
namespace {

std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0); }

}  // namespace

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto info = std::filesystem::space(folder, ec);
    if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::uint64_t>(info.available);
}

std::string low_disk_space_text(const std::filesystem::path& folder, std::uint64_t free, std::uint64_t needed) {
    return fmt::format("{}: {} free in {}, {} needed", kLowDiskSpaceCode, megabytes(free), folder.string(), megabytes(needed));
}

Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
    const auto free = free_bytes(folder);
    if (!free || *free >= needed) return {};
    return fail_text(low_disk_space_text(folder, *free, needed));
}

}  // namespace velkaro
