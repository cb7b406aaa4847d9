// Opening and reading a file someone named (a page, an agent, a command line): the open
// never blocks (a FIFO or a device is refused at once instead of waiting for a writer),
// only regular files are read, and a read takes at most what the caller needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace velkaro {

// An open descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    // Hands the descriptor over (the caller closes it).
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;  // at the time of opening
};

struct OpenRules {
    // When false, a link at the final name is refused ("is a symbolic link").
    bool follow_final_link = true;
};

// Opens `path` for reading without blocking, then refuses anything that is not a regular
// file: "<path>: is a FIFO" / "is a device" / "is a folder" / "is a socket". Other
// failures give the system's reason ("No such file or directory").
Result<RegularFile> open_regular_file(const std::filesystem::path& path, OpenRules rules = {});

// The whole file; a file larger than `max_bytes` (at the start, or grown while read) is
// refused with "<what> is N bytes, over the limit of M bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      std::string_view what = "file", OpenRules rules = {});

// At most the first `max_bytes` bytes (fewer when the file is shorter).
Result<std::string> read_regular_file_head(const std::filesystem::path& path, std::uint64_t max_bytes,
                                           OpenRules rules = {});

// Reads up to `max_bytes` from an open descriptor (stops at the end of the file).
Result<std::string> read_up_to(int fd, std::uint64_t max_bytes);

}  // namespace velkaro
