// The video watch: a cloud vision model watches chosen stretches of a recording, sampled
// at one frame per second into a small silent proxy clip, and answers with timed notes
// that are mapped back onto the recording and cached beside it ("<stem>_watch.json").
// Log target "director_watch", lines tagged "[Watch]".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct WatchSpan {
    double start = 0;
    double end = 0;
};

// Elements [start, end] whose first two entries are numbers; everything else skipped.
std::vector<WatchSpan> read_watch_spans(const Json& v);

struct NormalizedSpans {
    std::vector<WatchSpan> spans;
    bool truncated = false;
};
// Finite, start at 0 or later, sorted, merged within 1e-6 s, none under 0.3 s, at most
// `cap` seconds in all.
NormalizedSpans normalize_watch_spans(std::vector<WatchSpan> spans, double cap);

// The whole seconds of the spans (start <= T < end), one per proxy frame, in order.
std::vector<double> watch_frame_times(const std::vector<WatchSpan>& spans);

struct WatchNote {
    double t = 0;  // seconds into the proxy clip
    std::string note;
};
std::optional<WatchNote> watch_note_from_json(const Json& v);
// The notes of a model's answer text, ascending by time, at most 150.
std::vector<WatchNote> parse_watch_notes(std::string_view text);
// [{"t": source seconds (two decimals), "note"}] for the notes that fall on a frame.
Json map_notes_to_source(const std::vector<WatchNote>& notes, const std::vector<double>& frame_times);

// The FFmpeg filter of the proxy: one frame per second inside the spans, renumbered one
// second apart, scaled to `width`. `clip_start` is the whole second the input is cut at.
std::string watch_filter_text(const std::vector<WatchSpan>& spans, double clip_start, std::uint32_t width);

// Whether the keyframe times are dense enough for keyframe-only decoding: the median of
// at least three positive intervals at most 1.05 s. The same of the prober's csv lines.
bool keyframes_dense(const std::vector<double>& times);
bool keyframes_dense(std::string_view csv);

// Writes the proxy clip of the spans to `clip` (its filter script beside it, removed
// afterwards) and returns the clip's size in bytes, or the failure text.
Result<std::uint64_t> make_watch_proxy(const std::filesystem::path& video, const std::vector<WatchSpan>& spans,
                                       const std::filesystem::path& clip, std::uint32_t width, std::uint32_t crf);

// The service's two origins and the extra certificate file, from the settings document:
// "geminiHost", "hostedGeminiHost" (https origins) and "extraCaFile".
struct WatchEndpoints {
    std::string gemini = "https://generativelanguage.googleapis.com";
    std::string hosted = "https://api.velkaro.com";
    std::string extra_ca_file;
};
WatchEndpoints watch_endpoints(const Json& settings);

// The text the model's answer holds: its non-thought parts joined.
std::string collect_answer_text(const Json& answer);

// The command's body: the request (or {"payload": request}) in, the WatchResult out.
Result<Json> watch_video(const Json& payload, const Json& pack, const WatchEndpoints& endpoints);

Result<void> register_watch_commands();

}  // namespace velkaro::director
