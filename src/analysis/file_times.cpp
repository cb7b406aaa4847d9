// File times in Unix nanoseconds, and the strict reading of text files (whole or in parts,
// valid UTF-8 only).
#include "analysis/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/huge_pages.h"
#include "util/text.h"

namespace velkaro::analysis {

std::optional<FileTimes> read_file_times(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &sx) != 0) return std::nullopt;
    if (!(sx.stx_mask & STATX_MTIME)) return std::nullopt;
    FileTimes t;
    t.modified_ns = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000000000LL + sx.stx_mtime.tv_nsec;
    if (sx.stx_mask & STATX_BTIME) {
        t.created_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000LL + sx.stx_btime.tv_nsec;
    }
    return t;
}

namespace {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

namespace {

// Opens a regular file for reading, without blocking so that a FIFO without a writer
// cannot hang the open; the descriptor's own status then decides.
Result<int> open_regular_file(const std::filesystem::path& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail_text(os_error_text(errno));
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail_text(os_error_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail_text(os_error_text(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    return fd;
}

// Reads into `buf`; 0 at the end, an error text on failure.
Result<std::size_t> read_some(int fd, char* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail_text(os_error_text(errno));
    }
}

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// A large file is read by several readers at once, each into its own part of the text
// and checking that part as UTF-8 block by block while the block is still in the cache:
// most of such a read is the kernel filling fresh pages and copying into them, and that
// spreads over cores.
constexpr std::size_t kPartBytes = std::size_t{32} << 20;
constexpr std::size_t kMaxReaders = 4;
// Each reader reads and checks blocks of an eighth of a part, at most 1 MB.
constexpr std::size_t kMaxReadBlock = std::size_t{1} << 20;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One reader's part [begin, end) and the stretch [checked_from, checked_to) it checked:
// from its first byte that starts a character (the text's first byte for the first part)
// to the start of its last character, which may go on in the next part.
struct FilePart {
    std::size_t begin = 0, end = 0;
    std::size_t checked_from = 0, checked_to = 0;
    bool filled = false;
    bool valid = true;
    std::optional<Error> error;
};

void read_part(int fd, char* text, FilePart& part, bool first, std::size_t block_bytes) {
    std::size_t at = part.begin;
    std::size_t cursor = first ? part.begin : std::string_view::npos;
    while (at < part.end) {
        const std::size_t want = std::min(block_bytes, part.end - at);
        const ssize_t n = ::pread(fd, text + at, want, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            part.error = Error{os_error_text(errno), {}};
            return;
        }
        if (n == 0) return;  // the file shrank meanwhile
        const std::size_t block = at;
        at += static_cast<std::size_t>(n);
        if (cursor == std::string_view::npos) {
            for (std::size_t i = block; i < at && cursor == std::string_view::npos; ++i)
                if (!is_utf8_continuation(text[i])) cursor = i;
            if (cursor == std::string_view::npos) continue;
            part.checked_from = cursor;
        }
        if (!part.valid) continue;
        // The last character's start; more than three continuation bytes in a row are
        // no UTF-8 at all.
        std::size_t last = at;
        while (last > cursor && at - last < 4 && is_utf8_continuation(text[last - 1])) --last;
        if (last > cursor && is_utf8_continuation(text[last - 1])) {
            part.valid = false;
            continue;
        }
        if (last > cursor) --last;
        if (!is_valid_utf8(std::string_view(text + cursor, last - cursor))) part.valid = false;
        cursor = last;
    }
    part.filled = true;
    if (cursor == std::string_view::npos) part.checked_from = cursor = part.end;
    part.checked_to = cursor;
}

// The parts of a file of `size` bytes: one per reader, at most one per core.
std::vector<FilePart> plan_file_parts(std::size_t size, std::size_t part_bytes) {
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min({kMaxReaders, hw, std::max<std::size_t>(1, size / part_bytes)});
    std::vector<FilePart> parts(count);
    for (std::size_t i = 0; i < count; ++i) {
        parts[i].begin = size / count * i;
        parts[i].end = i + 1 == count ? size : size / count * (i + 1);
    }
    return parts;
}

// Fills the parts of `text` from the file; they come back filled unless the file shrank
// or a read failed. A reader that cannot be started reads its part here.
void read_file_parts(int fd, char* text, std::vector<FilePart>& parts, std::size_t part_bytes) noexcept {
    const std::size_t block = std::clamp<std::size_t>(part_bytes / 8, 1, kMaxReadBlock);
    std::vector<std::thread> readers;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        try {
            readers.emplace_back(read_part, fd, text, std::ref(parts[i]), false, block);
        } catch (...) {
            read_part(fd, text, parts[i], false, block);
        }
    }
    read_part(fd, text, parts[0], true, block);
    for (auto& r : readers) r.join();
}

// Whether a text read in `parts` (and grown after them to `text`'s end) is UTF-8: the
// parts' own checks, the stretches between them and the rest after the last one.
bool parts_are_utf8(std::string_view text, const std::vector<FilePart>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].valid) return false;
        const std::size_t to = i + 1 < parts.size() ? parts[i + 1].checked_from : text.size();
        if (!is_valid_utf8(text.substr(parts[i].checked_to, to - parts[i].checked_to))) return false;
    }
    return true;
}

}  // namespace

Result<std::string> read_text_file_strict(const std::filesystem::path& path) {
    return read_text_file_strict_in_parts(path, kPartBytes);
}

Result<std::string> read_text_file_strict_in_parts(const std::filesystem::path& path, std::size_t part_bytes) {
    part_bytes = std::max<std::size_t>(part_bytes, 1);
    struct stat st {};
    auto fd = open_regular_file(path, st);
    if (!fd) return std::unexpected(fd.error());
    // Read straight into the text (no zero fill, no second copy), sized by the file and
    // grown when it grew meanwhile.
    std::string data;
    Result<void> outcome;
    const auto file_size = static_cast<std::size_t>(st.st_size);
    std::size_t capacity = file_size + 1;
    bool more = true;
    std::vector<FilePart> parts;
    if (file_size >= 2 * part_bytes) {
        parts = plan_file_parts(file_size, part_bytes);
        data.resize_and_overwrite(capacity, [&](char* p, std::size_t cap) {
            advise_huge_pages(p, cap);
            read_file_parts(*fd, p, parts, part_bytes);
            for (const auto& part : parts) {
                if (part.error) {
                    outcome = std::unexpected(*part.error);
                    more = false;
                    return std::size_t{0};
                }
            }
            for (const auto& part : parts) {
                if (!part.filled) {
                    parts.clear();  // shrank while read: read it again in one pass
                    return std::size_t{0};
                }
            }
            return file_size;
        });
        // Whatever the file gained meanwhile is read after the parts.
        if (more && ::lseek(*fd, static_cast<off_t>(data.size()), SEEK_SET) < 0) {
            outcome = fail_text(os_error_text(errno));
            more = false;
        }
    }
    for (; more;) {
        const std::size_t kept = data.size();
        data.resize_and_overwrite(capacity, [&](char* p, std::size_t cap) {
            std::size_t size = kept;
            advise_huge_pages(p + size, cap - size);
            while (size < cap) {
                auto n = read_some(*fd, p + size, cap - size);
                if (!n) {
                    outcome = std::unexpected(n.error());
                    more = false;
                    break;
                }
                if (*n == 0) {
                    more = false;
                    break;
                }
                size += *n;
            }
            return size;
        });
        capacity += (capacity >> 1) + (1u << 16);
    }
    ::close(*fd);
    if (!outcome) return std::unexpected(outcome.error());
    if (parts.empty() ? !is_valid_utf8(data) : !parts_are_utf8(data, parts)) return fail_text(std::string(kNotUtf8));
    return data;
}

Result<void> for_each_text_line(const std::filesystem::path& path, std::size_t max_line_bytes,
                                const std::function<bool(std::string_view)>& fn) {
    struct stat st {};
    auto fd = open_regular_file(path, st);
    if (!fd) return std::unexpected(fd.error());
    constexpr std::size_t kChunk = 1u << 20;
    std::string buf;      // the unfinished line, then the bytes read after it
    bool skipping = false;  // inside a line over the limit: its bytes are dropped
    bool bad_utf8 = false, stopped = false;
    auto emit = [&](std::string_view line) {
        if (line.size() > max_line_bytes) return;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_valid_utf8(line)) bad_utf8 = true;
        else if (!fn(line)) stopped = true;
    };
    Result<void> outcome;
    for (;;) {
        const std::size_t kept = buf.size();
        buf.resize(kept + kChunk);
        auto n = read_some(*fd, buf.data() + kept, kChunk);
        if (!n) {
            outcome = std::unexpected(n.error());
            break;
        }
        buf.resize(kept + *n);
        if (*n == 0) {
            if (!buf.empty() && !skipping) emit(buf);
            break;
        }
        std::size_t start = 0;
        for (std::size_t nl; !bad_utf8 && !stopped && (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (!std::exchange(skipping, false)) emit(std::string_view(buf).substr(start, nl - start));
        }
        if (bad_utf8 || stopped) break;
        buf.erase(0, start);
        if (buf.size() > max_line_bytes) {
            skipping = true;
            buf.clear();
        }
    }
    ::close(*fd);
    if (!outcome) return outcome;
    if (bad_utf8) return fail_text(std::string(kNotUtf8));
    return {};
}

std::optional<std::uint64_t> unix_ms_of(std::int64_t ns) {
    if (ns < 0) return std::nullopt;
    return static_cast<std::uint64_t>(ns / 1000000);
}

std::string quoted_path(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace velkaro::analysis
