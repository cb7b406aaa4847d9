// Whether an MP4 or MOV file is whole: its boxes walked to the end of the file.
#include "media_io/container_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <unistd.h>

#include "util/user_file.h"

namespace velkaro::media_io {

namespace {

std::uint64_t big_endian(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

bool printable_type(const unsigned char* t) {
    for (int i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E) return false;
    return true;
}

struct Walk {
    bool iso = false;                 // an ISO base media file, its top level read
    std::vector<std::string> boxes;   // the top-level boxes' names, in file order
    std::optional<std::string> fault; // where the walk found the file cut short or damaged
};

// The file's top level, box by box, to its end or to the first fault.
Walk walk_top_level(const std::filesystem::path& path) {
    Walk w;
    auto file = open_regular_file(path);
    if (!file) return w;
    const int fd = file->fd.get();
    const std::uint64_t size = file->size;
    std::uint64_t at = 0;
    for (int box = 0; at < size; ++box) {
        if (box > 100000) return Walk{};  // not a plausible top level: leave it to the prober
        std::array<unsigned char, 16> head{};
        const ssize_t n = ::pread(fd, head.data(), head.size(), static_cast<off_t>(at));
        if (n < 0) return Walk{};
        const unsigned char* type = head.data() + 4;
        if (box == 0 && (n < 8 || std::string(reinterpret_cast<const char*>(type), 4) != "ftyp")) return w;  // not ISO BMFF
        w.iso = true;
        if (n < 8) {
            w.fault = fmt::format("{} is cut short: it ends inside a box header at byte {}", path.string(), at);
            return w;
        }
        if (!printable_type(type)) {
            w.fault = fmt::format("{} is damaged: no box starts at byte {}", path.string(), at);
            return w;
        }
        const std::string name(reinterpret_cast<const char*>(type), 4);
        std::uint64_t length = big_endian(head.data(), 4);
        std::uint64_t header = 8;
        if (length == 1) {
            if (n < 16) {
                w.fault = fmt::format("{} is cut short: it ends inside the '{}' box header", path.string(), name);
                return w;
            }
            length = big_endian(head.data() + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = size - at;  // the last box runs to the end of the file
        }
        if (length < header) {
            w.fault = fmt::format("{} is damaged: the '{}' box at byte {} is {} bytes long", path.string(), name, at, length);
            return w;
        }
        w.boxes.push_back(name);
        if (length > size - at) {
            w.fault = fmt::format("{} is cut short: it ends inside its '{}' box ({} of {} bytes there)", path.string(), name,
                                  size - at, length);
            return w;
        }
        at += length;
    }
    return w;
}

}  // namespace

Result<void> check_media_complete(const std::filesystem::path& path) {
    const Walk w = walk_top_level(path);
    if (!w.iso) return {};  // another kind of file, or the prober says what is wrong with it
    if (w.fault) return fail_text(*w.fault);
    if (std::find(w.boxes.begin(), w.boxes.end(), "moov") == w.boxes.end())
        return fail("{} has no 'moov' box (the recording was never finished)", path.string());
    return {};
}

std::vector<std::string> top_level_boxes(const std::filesystem::path& path) { return walk_top_level(path).boxes; }

}  // namespace velkaro::media_io
