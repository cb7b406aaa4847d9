// How far a file's sound starts after its picture, read from the streams' start times,
// and the FFmpeg arguments that put the sound on the picture's clock.
#include "media_io/sound_clock.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"

namespace velkaro::media_io {

namespace {

constexpr double kLargestLead = 30.0;
// Shifts below half a millisecond are rounding, not a lead.
constexpr double kSmallestShift = 0.0005;

std::optional<double> parse_start(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

StreamStarts stream_starts(const MediaFacts& facts) {
    StreamStarts out;
    for (const auto& st : facts.streams) {
        // The first stream of each kind whose start reads as a number.
        if (st.kind == "video" && !out.video) out.video = parse_start(st.start_time);
        else if (st.kind == "audio" && !out.audio) out.audio = parse_start(st.start_time);
        if (out.video && out.audio) break;
    }
    return out;
}

double sound_lead(const StreamStarts& s) {
    if (!s.video || !s.audio) return 0;
    const double lead = *s.audio - *s.video;
    return std::abs(lead) < kLargestLead ? lead : 0;
}

double sound_lead(const MediaFactsPtr& facts) { return facts ? sound_lead(stream_starts(*facts)) : 0; }

double sound_shift_at(double lead, double cut_start, double fps) {
    if (!std::isfinite(lead) || !std::isfinite(cut_start)) return 0;
    const double cut = std::max(cut_start, 0.0);
    // On the picture's clock: where the seek lands (the container's clock starts with the
    // earlier stream) and so where the sound starts, and the first picture kept.
    const double seek = cut + std::min(lead, 0.0);
    const double sound = std::max(seek, lead);
    double picture = std::max(seek, 0.0);
    if (fps > 0 && std::isfinite(fps) && cut > 0) picture = std::max(0.0, std::ceil(cut * fps - 1e-6) / fps);
    return sound - picture;
}

double picture_seek_at(double lead, double cut, double fps) {
    if (!std::isfinite(lead) || !std::isfinite(cut) || !(fps > 0) || !std::isfinite(fps) || !(cut > 0) || lead >= 0) return cut;
    const double kept = std::ceil(cut * fps - 1e-6);
    const double landed = std::max(0.0, std::ceil((cut + lead) * fps - 1e-6));
    if (landed >= kept) return cut;
    return (kept - 0.5) / fps - lead;
}

std::string sound_on_picture_clock(double shift) {
    if (shift >= kSmallestShift) {
        // Whole samples at 48 kHz would tie the graph to one rate; milliseconds with three
        // decimals are exact enough (a few microseconds) for any rate.
        return fmt::format("asetpts=PTS-STARTPTS,adelay=delays={:.3f}:all=1", shift * 1000.0);
    }
    if (shift <= -kSmallestShift) return fmt::format("asetpts=PTS-STARTPTS,atrim=start={:.6f},asetpts=PTS-STARTPTS", -shift);
    return "asetpts=PTS-STARTPTS";
}

std::string sound_clock_prefix(double shift) {
    return std::abs(shift) < kSmallestShift ? std::string() : sound_on_picture_clock(shift) + ",";
}

}  // namespace velkaro::media_io
