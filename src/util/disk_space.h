// Room on the disk before a job that writes much (a recording, an export) starts: the
// refusal names what is free, what is needed and where, after the code the pages know
// ("LOW_DISK_SPACE: 3.6 MB free in /videos, 120.0 MB needed").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro {

// The code that leads the refusal's text.
inline constexpr std::string_view kLowDiskSpaceCode = "LOW_DISK_SPACE";

// Bytes free for this user in the file system holding `folder`; nothing when unknown.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

// The refusal's text.
std::string low_disk_space_text(const std::filesystem::path& folder, std::uint64_t free, std::uint64_t needed);

// Fails when `folder`'s file system has fewer than `needed` bytes free. An unknown answer
// (the folder cannot be asked) lets the job start: its own writes then say what failed.
Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

}  // namespace velkaro
