// The running processes as the kernel lists them: image path, command line, start time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::filesystem::path exe;  // the executable's image path; empty when it cannot be read
    std::string argv0;          // the first word of its command line; empty when unreadable
    std::optional<std::uint64_t> start_ms;  // start time in Unix ms; nothing when unreadable
};

// The processes below `proc_root` (the kernel's process folder) in ascending id order.
// `accept` sees each process's pid, exe and argv0 first; only the accepted ones get
// their start time read and are answered. An unreadable folder answers none.
std::vector<ProcessEntry> list_processes(const std::function<bool(const ProcessEntry&)>& accept,
                                         const std::filesystem::path& proc_root = "/proc");

// The image path of one process; empty when it has ended or cannot be read.
std::filesystem::path process_image_path(std::uint32_t pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace velkaro::platform
