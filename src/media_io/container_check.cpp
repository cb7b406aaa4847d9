// Whether an MP4 or MOV file is whole: its boxes walked to the end of the file.
#include "media_io/container_check.h"

#include <array>
#include <cstdint>
#include <string>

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

}  // namespace

Result<void> check_media_complete(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return {};  // the prober says what is wrong with it
    const int fd = file->fd.get();
    const std::uint64_t size = file->size;
    std::uint64_t at = 0;
    bool moov = false;
    for (int box = 0; at < size; ++box) {
        if (box > 100000) return {};  // not a plausible top level: leave it to the prober
        std::array<unsigned char, 16> head{};
        const ssize_t n = ::pread(fd, head.data(), head.size(), static_cast<off_t>(at));
        if (n < 0) return {};
        const unsigned char* type = head.data() + 4;
        if (box == 0 && (n < 8 || std::string(reinterpret_cast<const char*>(type), 4) != "ftyp")) return {};  // not ISO BMFF
        if (n < 8) return fail("{} is cut short: it ends inside a box header at byte {}", path.string(), at);
        if (!printable_type(type)) return fail("{} is damaged: no box starts at byte {}", path.string(), at);
        const std::string name(reinterpret_cast<const char*>(type), 4);
        std::uint64_t length = big_endian(head.data(), 4);
        std::uint64_t header = 8;
        if (length == 1) {
            if (n < 16) return fail("{} is cut short: it ends inside the '{}' box header", path.string(), name);
            length = big_endian(head.data() + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = size - at;  // the last box runs to the end of the file
        }
        if (length < header) return fail("{} is damaged: the '{}' box at byte {} is {} bytes long", path.string(), name, at, length);
        if (name == "moov") moov = true;
        if (length > size - at)
            return fail("{} is cut short: it ends inside its '{}' box ({} of {} bytes there)", path.string(), name, size - at,
                        length);
        at += length;
    }
    if (!moov) return fail("{} has no 'moov' box (the recording was never finished)", path.string());
    return {};
}

}  // namespace velkaro::media_io
