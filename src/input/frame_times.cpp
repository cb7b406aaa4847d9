// The grab times of a screen recording's frames: the side file and its lookups.
#include "input/frame_times.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "input/input_log_files.h"
#include "input/input_module_log.h"
#include "platform/fd_io.h"
#include "util/atomic_json.h"
#include "util/json.h"

namespace velkaro::input {

std::uint64_t FrameTimes::frame_at(double video_ms) const {
    if (rate == 0 || !(video_ms > 0)) return 0;
    // A hair of slack: a time computed as k / rate lands on frame k, not k - 1.
    return static_cast<std::uint64_t>(std::floor(video_ms * rate / 1000.0 + 1e-6));
}

double FrameTimes::offset_ms(std::uint64_t frame) const {
    const auto it = std::lower_bound(offsets.begin(), offsets.end(), frame,
                                     [](const std::pair<std::uint64_t, double>& o, std::uint64_t f) { return o.first < f; });
    return it != offsets.end() && it->first == frame ? it->second : 0.0;
}

double FrameTimes::grab_ms(double video_ms) const {
    if (empty()) return video_ms;
    const std::uint64_t frame = frame_at(video_ms);
    const double off = offset_ms(frame);
    if (off == 0.0) return video_ms;
    return static_cast<double>(frame) * 1000.0 / rate + off;
}

namespace {

// A frame's offset as the files keep it (a tenth of a millisecond).
double rounded_offset(double off) { return std::round(off * 10) / 10; }

// Frame order, one offset a frame (the first given).
void sort_frame_offsets(FrameTimes& t) {
    std::stable_sort(t.offsets.begin(), t.offsets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    t.offsets.erase(std::unique(t.offsets.begin(), t.offsets.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                    t.offsets.end());
}

// An entry [frame, offset_ms] as a reader takes it; nothing for one that does not read.
std::optional<std::pair<std::uint64_t, double>> read_offset_entry(const Json& o) {
    if (!o.is_array() || o.size() != 2 || !o[0].is_number_unsigned() || !o[1].is_number()) return std::nullopt;
    const double off = o[1].get<double>();
    if (!std::isfinite(off) || std::abs(off) > kFrameOffsetLimitMs) return std::nullopt;
    return std::pair{o[0].get<std::uint64_t>(), off};
}

// The slots' rate a reader takes (1 to 1000 frames a second); nothing otherwise.
std::optional<std::uint32_t> read_slot_rate(const Json& doc) {
    const auto rate = doc.find("rate");
    if (rate == doc.end() || !rate->is_number_unsigned()) return std::nullopt;
    const auto r = rate->get<std::uint64_t>();
    if (r == 0 || r > 1000) return std::nullopt;
    return static_cast<std::uint32_t>(r);
}

// The largest journal read (an hour at 60 frames a second, every frame away from its
// slot, is about 5 MB).
constexpr std::uintmax_t kFrameTimesJournalMaxBytes = 256ull << 20;

}  // namespace

Result<void> write_frame_times(const std::filesystem::path& log, const FrameTimes& times) {
    Json offsets = Json::array();
    for (const auto& [frame, off] : times.offsets) offsets.push_back(Json::array({frame, rounded_offset(off)}));
    const Json doc{{"version", 1}, {"rate", times.rate}, {"offsets", std::move(offsets)}};
    auto text = dump_json(doc);
    if (!text) return std::unexpected(text.error());
    return write_text_atomic(input_log_side_file(log, InputLogSide::FrameTimes), *text);
}

FrameTimes read_frame_times_of_log(const std::filesystem::path& log) {
    FrameTimes out;
    std::error_code ec;
    const auto path = input_log_side_file(log, InputLogSide::FrameTimes);
    if (!std::filesystem::is_regular_file(path, ec)) return out;
    auto doc = read_json_file(path.string(), {.what = "frame grab times"});
    if (!doc || !doc->is_object()) return out;
    const auto rate = read_slot_rate(*doc);
    const auto offsets = doc->find("offsets");
    if (!rate || offsets == doc->end() || !offsets->is_array()) return out;
    out.rate = *rate;
    for (const auto& o : *offsets)
        if (auto e = read_offset_entry(o)) out.offsets.push_back(*e);
    sort_frame_offsets(out);
    return out;
}

FrameTimes read_frame_times(const std::filesystem::path& video) {
    const auto log = locate_input_log(video, InputLogKind::ScreenInput);
    if (!log) return {};
    return read_frame_times_of_log(log.path);
}

Result<std::unique_ptr<FrameTimesJournal>> FrameTimesJournal::open(const std::filesystem::path& path, Take take,
                                                                    std::chrono::milliseconds every) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create the grab times' journal {}: {}", path.string(), std::strerror(errno));
    std::unique_ptr<FrameTimesJournal> j(new FrameTimesJournal());
    j->path_ = path;
    j->take_ = std::move(take);
    j->every_ = every;
    j->fd_ = fd;
    j->writer_ = std::thread([raw = j.get()] { raw->writer_main(); });
    return j;
}

FrameTimesJournal::~FrameTimesJournal() { (void)close(); }

Result<void> FrameTimesJournal::close() {
    {
        std::lock_guard lk(m_);
        closing_ = true;
    }
    cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (error_) return fail("{}", *error_);
    return {};
}

void FrameTimesJournal::writer_main() {
    std::unique_lock lk(m_);
    for (;;) {
        cv_.wait_for(lk, every_, [&] { return closing_; });
        const bool closing = closing_;
        lk.unlock();
        write_take();
        lk.lock();
        if (closing) break;
    }
}

void FrameTimesJournal::write_take() {
    const FrameTimes t = take_ ? take_() : FrameTimes{};
    std::string& text = unwritten_;
    if (!header_written_ && t.rate != 0) {
        text += fmt::format("{{\"version\":1,\"rate\":{}}}\n", t.rate);
        header_written_ = true;
    }
    if (header_written_)
        for (const auto& [frame, off] : t.offsets) text += fmt::format("[{},{}]\n", frame, rounded_offset(off));
    if (text.empty()) return;
    std::size_t done = 0;
    const auto wrote = platform::write_all(fd_, text.data(), text.size(), &done);
    if (done > 0) ::fdatasync(fd_);
    // What did not go out is tried again at the next round (a full disk may have room
    // again); the stop writes the whole file from memory either way.
    text.erase(0, done);
    if (!wrote && !error_) {
        error_ = fmt::format("cannot write the grab times' journal {}: {}", path_.string(), wrote.error().message);
        logger()->error("[FrameTimes] {}", *error_);
    }
}

Result<FrameTimes> read_frame_times_journal(const std::filesystem::path& journal) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(journal, ec)) return fail("no grab times' journal {}", journal.string());
    const auto size = std::filesystem::file_size(journal, ec);
    if (ec || size > kFrameTimesJournalMaxBytes) return fail("the grab times' journal {} is too large to read", journal.string());
    std::ifstream in(journal, std::ios::binary);
    if (!in) return fail("cannot read the grab times' journal {}", journal.string());
    std::string line;
    if (!std::getline(in, line)) return fail("the grab times' journal {} is empty", journal.string());
    const auto header = parse_json_value(line);
    const bool is_header = header && header->is_object() && header->contains("version") &&
                           (*header)["version"].is_number_unsigned() && (*header)["version"].get<std::uint64_t>() == 1;
    const auto rate = is_header ? read_slot_rate(*header) : std::nullopt;
    if (!rate) return fail("the grab times' journal {} has no header", journal.string());
    FrameTimes out;
    out.rate = *rate;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (auto o = parse_json_value(line))
            if (auto e = read_offset_entry(*o)) out.offsets.push_back(*e);
    }
    sort_frame_offsets(out);
    return out;
}

}  // namespace velkaro::input
