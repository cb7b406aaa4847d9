// Whether an MP4 or MOV file is whole: its boxes walked to the end of the file.
#include "media_io/container_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A box's whole length and its header's, from its first `n` bytes (8 at least), `room`
// bytes lying between its start and the end of what holds it (a length of 0 runs there).
// A header of 0: the 64-bit length it announces lies beyond those `n` bytes.
struct BoxSpan {
    std::uint64_t length = 0, header = 0;
};
BoxSpan box_span(const unsigned char* head, std::size_t n, std::uint64_t room) {
    std::uint64_t length = big_endian(head, 4);
    if (length == 1) return n < 16 ? BoxSpan{} : BoxSpan{big_endian(head + 8, 8), 16};
    return {length == 0 ? room : length, 8};
}

struct Walk {
    bool iso = false;                 // an ISO base media file, its top level read
    std::vector<std::string> boxes;   // the top-level boxes' names, in file order
    std::optional<std::pair<std::uint64_t, std::uint64_t>> moov;  // its contents: where, how long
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
        const auto [length, header] = box_span(head.data(), static_cast<std::size_t>(n), size - at);
        if (header == 0) {
            w.fault = fmt::format("{} is cut short: it ends inside the '{}' box header", path.string(), name);
            return w;
        }
        if (length < header) {
            w.fault = fmt::format("{} is damaged: the '{}' box at byte {} is {} bytes long", path.string(), name, at, length);
            return w;
        }
        w.boxes.push_back(name);
        if (name == "moov" && !w.moov && length <= size - at) w.moov.emplace(at + header, length - header);
        if (length > size - at) {
            w.fault = fmt::format("{} is cut short: it ends inside its '{}' box ({} of {} bytes there)", path.string(), name,
                                  size - at, length);
            return w;
        }
        at += length;
    }
    return w;
}

// Calls `visit(type, contents)` for each box in `data`, in order, until it returns true or
// a box does not fit.
template <typename Visit>
void each_box(std::string_view data, Visit&& visit) {
    while (data.size() >= 8) {
        const auto [length, header] = box_span(reinterpret_cast<const unsigned char*>(data.data()), data.size(), data.size());
        if (header == 0 || length < header || length > data.size()) return;
        if (visit(data.substr(4, 4), data.substr(header, length - header))) return;
        data.remove_prefix(length);
    }
}

std::string_view child_box(std::string_view data, std::string_view type) {
    std::string_view found;
    each_box(data, [&](std::string_view t, std::string_view contents) {
        if (t != type) return false;
        found = contents;
        return true;
    });
    return found;
}

std::uint64_t field(std::string_view data, std::size_t at, int bytes) {
    if (data.size() < at + bytes) return 0;
    return big_endian(reinterpret_cast<const unsigned char*>(data.data()) + at, bytes);
}

// One track's picture facts when it is a video track whose index reads.
std::optional<PictureFacts> track_picture(std::string_view trak) {
    const auto mdia = child_box(trak, "mdia");
    const auto hdlr = child_box(mdia, "hdlr");
    if (hdlr.size() < 12 || hdlr.substr(8, 4) != "vide") return std::nullopt;
    const auto mdhd = child_box(mdia, "mdhd");
    const std::uint64_t timescale = field(mdhd, mdhd.empty() || mdhd[0] == 0 ? 12 : 20, 4);
    const auto stbl = child_box(child_box(mdia, "minf"), "stbl");
    // The first sample description: a visual entry, its width and height 24 bytes in.
    const auto stsd = child_box(stbl, "stsd");
    PictureFacts facts;
    if (stsd.size() >= 8 + 8 + 28) {
        const auto entry = stsd.substr(16);
        facts.width = static_cast<std::uint32_t>(field(entry, 24, 2));
        facts.height = static_cast<std::uint32_t>(field(entry, 26, 2));
    }
    // The rate of the run of samples that holds the most of them.
    const auto stts = child_box(stbl, "stts");
    const std::uint64_t runs = field(stts, 4, 4);
    std::uint64_t most = 0, delta = 0;
    for (std::uint64_t i = 0; i < runs && 8 + 8 * (i + 1) <= stts.size(); ++i) {
        const std::uint64_t count = field(stts, 8 + 8 * i, 4), d = field(stts, 12 + 8 * i, 4);
        if (count > most && d > 0) most = count, delta = d;
    }
    if (facts.width == 0 || facts.height == 0 || timescale == 0 || delta == 0) return std::nullopt;
    facts.fps = static_cast<double>(timescale) / static_cast<double>(delta);
    return facts;
}

}  // namespace

std::optional<PictureFacts> quick_picture_facts(const std::filesystem::path& path) {
    const Walk w = walk_top_level(path);
    constexpr std::uint64_t kMostIndex = 64ull << 20;  // a larger index is not a quick look
    if (!w.iso || !w.moov || w.moov->second > kMostIndex) return std::nullopt;
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    std::string moov(w.moov->second, '\0');
    std::size_t got = 0;
    while (got < moov.size()) {
        const ssize_t n = ::pread(file->fd.get(), moov.data() + got, moov.size() - got, static_cast<off_t>(w.moov->first + got));
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    std::optional<PictureFacts> facts;
    each_box(moov, [&](std::string_view type, std::string_view contents) {
        if (type == "trak") facts = track_picture(contents);
        return facts.has_value();
    });
    return facts;
}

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
