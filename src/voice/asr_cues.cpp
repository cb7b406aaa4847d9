// Subtitle cues from recognised segments, the speech envelope of a WAV, and the cue
// repairs against it.
#include "voice/asr_cues.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "media_io/wav_header.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::voice {
namespace {

std::shared_ptr<spdlog::logger> asr_log() { return log_for("asr"); }

bool is_closing(char32_t c) {
    switch (c) {
        case 0x21: case 0x22: case 0x29: case 0x2C: case 0x2E: case 0x3A: case 0x3B: case 0x3F:
        case 0x3001: case 0x3002: case 0x3009: case 0x300B: case 0x300D: case 0x300F: case 0x3011:
        case 0xFF01: case 0xFF09: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:
        case 0x2019: case 0x201D: case 0x2026: return true;
        default: return false;
    }
}
bool is_hard_stop(char32_t c) {
    return c == 0x21 || c == 0x3F || c == 0x2026 || c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
}
bool is_soft_stop(char32_t c) {
    return c == 0x2C || c == 0x3A || c == 0x3B || c == 0x3001 || c == 0xFF0C || c == 0xFF1A || c == 0xFF1B;
}
bool is_word(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string cue_text_head(std::string_view s, std::size_t n) {
    auto cps = utf8_code_points(s);
    if (cps.size() > n) cps.resize(n);
    return utf8_from_code_points(cps);
}

}  // namespace

Json cues_to_json(const std::vector<AsrCue>& cues) {
    Json a = Json::array();
    for (const auto& c : cues) {
        Json o = Json::object();
        o["start"] = c.start;
        o["end"] = c.end;
        o["text"] = c.text;
        if (c.rough) o["rough"] = true;
        a.push_back(std::move(o));
    }
    return a;
}

void split_segment_into_cues(std::string_view text, double from, double to, const std::vector<double>& times,
                             std::vector<AsrCue>& cues, double time_scale, std::uint64_t& forced_count) {
    const auto chars = utf8_code_points(text);
    const std::size_t X = chars.size();
    const double J = static_cast<double>(std::max<std::size_t>(X, 1));
    std::size_t U = 0;
    while (U < X && (is_unicode_white_space(chars[U]) || is_closing(chars[U]))) ++U;
    if (U > 0) {
        const std::string lead = std::string(trim_unicode_white(utf8_from_code_points(std::span(chars).subspan(0, U))));
        if (!cues.empty() && !lead.empty()) cues.back().text += lead;
    }
    auto emit = [&](std::size_t P, std::size_t E) {
        const std::string piece = std::string(trim_unicode_white(utf8_from_code_points(std::span(chars).subspan(P, E - P))));
        if (piece.empty()) return;
        double start, end;
        if (times.size() >= 2) {
            const double N = static_cast<double>(times.size());
            auto index = [&](std::size_t c) {
                const double r = std::round(static_cast<double>(c) / static_cast<double>(std::max<std::size_t>(X - 1, 1)) * (N - 1));
                return std::min<std::size_t>(r < 0 ? 0 : static_cast<std::size_t>(r), times.size() - 1);
            };
            start = std::max(times[index(P)] - 0.25, 0.0);
            end = times[index(E - 1)] + 0.1;
        } else {
            start = from + static_cast<double>(P) / J * (to - from);
            end = from + static_cast<double>(E) / J * (to - from);
        }
        if (!cues.empty()) {
            const double prev = cues.back().end / time_scale;
            if (prev > start) start = prev;
        }
        if (start > end) {
            ++forced_count;
            asr_log()->warn("[ASR] a caption's time runs back before the one before it ({:.2f} < {:.2f}); clamped short: {}", end, start, piece);
        }
        end = std::isnan(end) ? start + 0.3 : std::max(end, start + 0.3);
        cues.push_back(AsrCue{start * time_scale, end * time_scale, piece});
    };
    std::size_t P = U;
    for (std::size_t k = P; k < X;) {
        const std::size_t L = k - P + 1;
        const char32_t c = chars[k];
        const bool in_word = k + 1 < X && is_word(c) && is_word(chars[k + 1]);
        bool cut;
        if (in_word) {
            cut = L >= 34;
        } else {
            cut = (is_hard_stop(c) && L >= 4) || (is_soft_stop(c) && L >= 12) || L >= 22;
        }
        if (k == X - 1) cut = true;
        if (!cut) {
            ++k;
            continue;
        }
        std::size_t E = k + 1;
        while (E < X && is_closing(chars[E])) ++E;
        emit(P, E);
        P = E;
        k = E;
    }
}

std::vector<std::pair<double, double>> speech_pauses(const SpeechEnvelope& env, double min_pause) {
    std::vector<std::pair<double, double>> pauses;
    const auto min_frames = static_cast<std::size_t>(std::lround(min_pause * 100.0));
    std::size_t k = 0;
    while (k < env.frames.size()) {
        if (env.voiced(k)) {
            ++k;
            continue;
        }
        const std::size_t from = k;
        while (k < env.frames.size() && !env.voiced(k)) ++k;
        // A silence that runs to the end of the sound is no pause between words.
        if (k - from >= min_frames && k < env.frames.size())
            pauses.emplace_back(static_cast<double>(from) / 100.0, static_cast<double>(k) / 100.0);
    }
    return pauses;
}

std::vector<AsrCue> cues_from_words(const std::vector<TimedWord>& words, const std::vector<std::pair<double, double>>* pauses,
                                    double time_scale) {
    constexpr double kWordGap = 0.35;      // words further apart: a pause
    constexpr double kPauseReach = 0.6;    // how far a word boundary may be from the pause it stands for
    constexpr std::size_t kMaxChars = 42;  // one line of captions
    constexpr double kMaxSeconds = 6.0;
    std::vector<TimedWord> kept;
    for (const auto& w : words) {
        std::string text(trim_unicode_white(w.text));
        if (text.empty() || !(w.end >= w.start)) continue;
        kept.push_back({std::move(text), w.start, w.end});
    }
    std::vector<AsrCue> cues;
    if (kept.empty()) return cues;
    // The boundaries (after word k) that a pause ends a cue at, and the pause there.
    std::vector<std::optional<std::pair<double, double>>> pause_after(kept.size());
    std::optional<std::pair<double, double>> lead;  // the silence the speech starts after
    if (pauses) {
        for (const auto& p : *pauses) {
            const double mid = (p.first + p.second) / 2;
            if (mid < kept.front().start) {
                if (kept.front().start - p.second <= kPauseReach) lead = p;
                continue;
            }
            std::optional<std::size_t> best;
            double best_distance = 0;
            for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
                // The pause lies between the two words, as far as their times tell.
                if (mid < kept[k].start || mid > kept[k + 1].end) continue;
                const double boundary = (kept[k].end + kept[k + 1].start) / 2;
                if (boundary < p.first - kPauseReach || boundary > p.second + kPauseReach) continue;
                const double distance = std::abs(boundary - mid);
                if (!best || distance < best_distance) {
                    best = k;
                    best_distance = distance;
                }
            }
            if (best) pause_after[*best] = p;
        }
    } else {
        for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
            if (kept[k + 1].start - kept[k].end > kWordGap) pause_after[k] = std::pair{kept[k].end, kept[k + 1].start};
        }
    }
    auto chars = [&](std::size_t a, std::size_t b) {  // of words a..b joined by spaces
        std::size_t n = b - a;
        for (std::size_t i = a; i <= b; ++i) n += utf8_code_points(kept[i].text).size();
        return n;
    };
    auto emit = [&](std::size_t a, std::size_t b, const std::optional<std::pair<double, double>>& before,
                    const std::optional<std::pair<double, double>>& after) {
        std::string text;
        for (std::size_t i = a; i <= b; ++i) text += (i > a ? " " : "") + kept[i].text;
        double start = kept[a].start, end = kept[b].end;
        // The speech's own edges where a pause borders the cue.
        if (before && std::abs(before->second - start) <= kPauseReach) start = before->second;
        if (after && std::abs(after->first - end) <= kPauseReach) end = after->first + 0.05;
        if (!cues.empty()) start = std::max(start, cues.back().end / time_scale);
        end = std::max(end, start + 0.3);
        cues.push_back(AsrCue{start * time_scale, end * time_scale, std::move(text)});
    };
    // Each stretch between pauses is one cue, or a few of even length when it is long.
    std::optional<std::pair<double, double>> before = lead;
    for (std::size_t a = 0; a < kept.size();) {
        std::size_t b = a;
        while (b + 1 < kept.size() && !pause_after[b]) ++b;
        const std::size_t total = chars(a, b);
        const double seconds = kept[b].end - kept[a].start;
        const auto parts = std::max<std::size_t>({1, (total + kMaxChars - 1) / kMaxChars,
                                                  static_cast<std::size_t>(std::ceil(seconds / kMaxSeconds))});
        const double target = static_cast<double>(total) / static_cast<double>(parts);
        std::size_t from = a;
        for (std::size_t k = a; k <= b; ++k) {
            bool end_here = k == b;
            if (!end_here) {
                const std::size_t now = chars(from, k), with_next = chars(from, k + 1);
                end_here = with_next > kMaxChars || kept[k + 1].end - kept[from].start > kMaxSeconds ||
                           std::abs(static_cast<double>(now) - target) < std::abs(static_cast<double>(with_next) - target);
            }
            if (!end_here) continue;
            emit(from, k, from == a ? before : std::nullopt, k == b ? pause_after[b] : std::nullopt);
            from = k + 1;
        }
        before = pause_after[b];
        a = b + 1;
    }
    return cues;
}

std::size_t frame_index(double t) {
    const double v = t * 100.0;
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

std::optional<SpeechEnvelope> speech_envelope_of_samples(std::string_view samples) {
    if (samples.size() < 32000) return std::nullopt;
    SpeechEnvelope env;
    const std::size_t n = samples.size() / 320;
    env.frames.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        float sum = 0;
        for (std::size_t m = 0; m < 160; ++m) {
            const auto* p = reinterpret_cast<const unsigned char*>(samples.data() + 320 * k + 2 * m);
            const auto s = static_cast<std::int16_t>(p[0] | (p[1] << 8));
            sum += std::abs(static_cast<float>(s)) / 32768.0f;
        }
        env.frames[k] = sum / 160.0f;
    }
    std::vector<float> sorted = env.frames;
    std::sort(sorted.begin(), sorted.end());
    const float q = sorted[static_cast<std::size_t>(0.2 * static_cast<double>(n - 1))];
    const float l = sorted[static_cast<std::size_t>(0.9 * static_cast<double>(n - 1))];
    env.threshold = q + std::max(l - q, 0.0001f) * 0.25f;
    return env;
}

std::optional<SpeechEnvelope> speech_envelope(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The samples are those of the "data" chunk, found by walking the RIFF chunks.
    const auto data = media_io::locate_wav_samples(bytes);
    if (!data) return std::nullopt;
    return speech_envelope_of_samples(std::string_view(bytes).substr(data->offset, data->size));
}

std::optional<std::size_t> find_onset(const SpeechEnvelope& env, std::size_t from, std::size_t limit, int run) {
    int counter = 0;
    for (std::size_t f = from; f < limit; ++f) {
        if (env.voiced(f)) {
            if (counter >= run - 1) return f - static_cast<std::size_t>(run - 1);
            ++counter;
        } else {
            counter = 0;
        }
    }
    return std::nullopt;
}

namespace {
bool start_on_voice(const SpeechEnvelope& env, std::size_t k) {
    int voiced = 0;
    for (std::size_t f = k; f < k + 30; ++f) voiced += env.voiced(f);
    return voiced > 7;
}
}  // namespace

void snap_starts_to_onset(std::vector<AsrCue>& cues, const SpeechEnvelope& env, double scale) {
    int moved = 0;
    for (auto& cue : cues) {
        const double s = cue.start / scale, e = cue.end / scale;
        const std::size_t k = frame_index(s);
        if (start_on_voice(env, k)) continue;
        const std::size_t limit = std::min({env.frames.size(), frame_index(e), k + 600});
        const auto onset = find_onset(env, k, limit, 5);
        if (!onset) continue;
        const double t = static_cast<double>(*onset) / 100.0 - 0.08;
        const double candidate = std::isnan(t) ? s : std::max(s, t);
        if (candidate > s + 0.15 && candidate < e - 0.2) {
            cue.start = candidate * scale;
            ++moved;
        }
    }
    if (moved > 0) asr_log()->info("[ASR] {} captions started in silence and were moved to the voice's start", moved);
}

void remove_silent_cues(std::vector<AsrCue>& cues, const SpeechEnvelope& env, double scale) {
    std::vector<AsrCue> kept;
    std::vector<std::string> notes;
    std::size_t removed = 0;
    for (auto& cue : cues) {
        const std::size_t a = frame_index(cue.start / scale);
        const std::size_t b = std::min(env.frames.size(), frame_index(cue.end / scale));
        bool keep = a >= b;
        for (std::size_t f = a; !keep && f < b; ++f) keep = env.voiced(f);
        if (keep) {
            kept.push_back(std::move(cue));
            continue;
        }
        if (++removed <= 12) notes.push_back(fmt::format("[{:.2f}-{:.2f}]{}", cue.start, cue.end, cue_text_head(cue.text, 24)));
    }
    cues = std::move(kept);
    if (removed > 0) {
        asr_log()->info("[ASR] {} invented captions over pure silence removed (whisper made up text for a gap): {}", removed, fmt::join(notes, " "));
    }
}

void merge_repeated_cues(std::vector<AsrCue>& cues) {
    std::size_t merged = 0;
    for (std::size_t j = 1; j < cues.size();) {
        if (cues[j].text == cues[j - 1].text && cues[j].start <= cues[j - 1].end + 2.0) {
            if (!std::isnan(cues[j].end)) cues[j - 1].end = std::max(cues[j - 1].end, cues[j].end);
            cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(j));
            ++merged;
        } else {
            ++j;
        }
    }
    if (merged > 0) asr_log()->info("[ASR] {} repeated captions of the same line merged", merged);
}

void report_early_starts(const std::vector<AsrCue>& cues, const SpeechEnvelope& env, double scale) {
    std::size_t early = 0;
    double largest = 0, sum = 0;
    for (const auto& cue : cues) {
        const double s = cue.start / scale;
        const std::size_t k = frame_index(s);
        if (start_on_voice(env, k)) continue;
        const auto onset = find_onset(env, k, std::min(env.frames.size(), k + 2000), 5);
        if (!onset) continue;
        const double lead = static_cast<double>(*onset) / 100.0 - s;
        if (lead > 1.0) ++early;
        largest = std::max(largest, lead);
        sum += std::max(lead, 0.0);
    }
    if (early > 0) {
        asr_log()->warn("[ASR] after moving, {}/{} captions still start over 1s before the voice (mean {:.2f}s, most {:.2f}s): their tokens have no DTW times, so they are interpolated within the segment",
                        early, cues.size(), sum / static_cast<double>(std::max<std::size_t>(cues.size(), 1)), largest);
    }
}

std::vector<std::pair<double, double>> normalize_asr_ranges(std::vector<std::pair<double, double>> ranges) {
    std::vector<std::pair<double, double>> kept;
    for (auto [s, e] : ranges) {
        if (!(e > s + 0.2)) continue;
        if (std::isnan(s) || s < 0) s = 0;
        kept.emplace_back(s, e);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<double, double>> out;
    for (const auto& r : kept) {
        if (!out.empty() && out.back().second + 0.5 >= r.first) {
            out.back().second = std::isnan(out.back().second) ? r.second : std::max(out.back().second, r.second);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

}  // namespace velkaro::voice
