// Splitting a voiced run back into lines: silences found, the transcript's drift tested,
// split points estimated.
#include "director/beats/run_splits.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "director/beats/beats_log.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

std::size_t non_white_count(std::string_view text) {
    std::size_t n = 0;
    for (char32_t c : utf8_code_points(text)) n += !is_unicode_white_space(c);
    return n;
}

using Span = std::pair<double, double>;

// The voiced stretches: 0 .. duration without the silences, in order.
std::vector<Span> voiced_spans(const std::vector<Silence>& silences, double duration) {
    std::vector<Span> quiet;
    for (const auto& s : silences)
        if (s.len > 0) quiet.emplace_back(s.mid - s.len / 2, s.mid + s.len / 2);
    std::sort(quiet.begin(), quiet.end());
    std::vector<Span> out;
    double at = 0;
    for (const auto& [a, b] : quiet) {
        if (a > at) out.emplace_back(at, std::min(a, duration));
        at = std::max(at, b);
        if (at >= duration) break;
    }
    if (at < duration) out.emplace_back(at, duration);
    return out;
}

// The pieces' spans moved by `shift`, overlaps merged.
std::vector<Span> piece_spans(const std::vector<TranscriptPiece>& pieces, double shift) {
    std::vector<Span> spans;
    for (const auto& p : pieces)
        if (p.end > p.start) spans.emplace_back(p.start + shift, p.end + shift);
    std::sort(spans.begin(), spans.end());
    std::vector<Span> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }
    return merged;
}

double spans_total(const std::vector<Span>& spans) {
    double t = 0;
    for (const auto& [a, b] : spans) t += b - a;
    return t;
}

// Time that both sorted, disjoint span lists cover.
double overlap(const std::vector<Span>& x, const std::vector<Span>& y) {
    double t = 0;
    for (std::size_t i = 0, j = 0; i < x.size() && j < y.size();) {
        t += std::max(0.0, std::min(x[i].second, y[j].second) - std::max(x[i].first, y[j].first));
        if (x[i].second < y[j].second) ++i;
        else ++j;
    }
    return t;
}

}  // namespace

VoicingFit fit_to_voicing(const std::vector<TranscriptPiece>& transcript, const std::vector<Silence>& silences,
                          double duration) {
    VoicingFit fit{transcript, 0, false};
    if (transcript.empty() || silences.empty() || !(duration > 0)) return fit;
    const auto voiced = voiced_spans(silences, duration);
    const double voice = spans_total(voiced);
    if (!(voice > 0)) return fit;
    // Voice the pieces cover, less the pieces' time in silence or outside the audio.
    auto agreement = [&](double shift, double* outside_share) {
        const auto spans = piece_spans(transcript, shift);
        const double covered = overlap(spans, voiced), length = spans_total(spans);
        if (outside_share) *outside_share = length > 0 ? (length - covered) / length : 1;
        return covered - (length - covered);
    };
    const double as_given = agreement(0, nullptr);
    double best_shift = 0, best = as_given;
    for (int step = 1; step <= 200; ++step)  // ±4 s in 20 ms steps; on a tie the smaller shift stays
        for (const double shift : {step * 0.02, step * -0.02})
            if (const double a = agreement(shift, nullptr); a > best + 1e-9) {
                best = a;
                best_shift = shift;
            }
    if (best - as_given > std::max(0.5, 0.1 * voice) && std::abs(best_shift) >= 0.1) fit.shift = best_shift;
    double outside = 1;
    agreement(fit.shift, &outside);
    if (outside > 0.5) {
        fit.transcript.clear();
        fit.dropped = true;
        return fit;
    }
    std::vector<TranscriptPiece> kept;
    for (auto p : transcript) {
        p.start = std::clamp(p.start + fit.shift, 0.0, duration);
        p.end = std::clamp(p.end + fit.shift, 0.0, duration);
        if (p.end > p.start) kept.push_back(std::move(p));
    }
    fit.transcript = std::move(kept);
    return fit;
}

std::optional<double> read_log_number(std::string_view word) {
    if (word.empty()) return std::nullopt;
    if (word.front() == '+') word.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_number_after(std::string_view line, std::string_view marker) {
    auto p = line.find(marker);
    if (p == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim_ascii(line.substr(p + marker.size()));
    return read_log_number(rest.substr(0, rest.find_first_of(" \t")));
}

std::vector<Silence> parse_silence_log(std::string_view text) {
    std::vector<Silence> out;
    std::optional<double> pending;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto s = parse_number_after(line, "silence_start:")) {
            pending = s;
        } else if (auto e = parse_number_after(line, "silence_end:"); e && pending) {
            out.push_back({(*pending + *e) * 0.5, *e - *pending});
            pending.reset();
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    std::stable_sort(out.begin(), out.end(), [](const Silence& a, const Silence& b) { return a.mid < b.mid; });
    return out;
}

std::vector<Silence> find_silences(const std::string& ffmpeg, const std::string& audio_path) {
    auto input = media_io::ffmpeg_input_arg(audio_path);
    if (!input) return {};
    platform::Command cmd(ffmpeg, {"-hide_banner", "-nostats", "-i", *input, "-af", "silencedetect=noise=-32dB:d=0.05", "-f",
                                   "null", "-"});
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(std::move(cmd), std::chrono::minutes(10), "silences");
    if (!out) return {};
    return parse_silence_log(out->stderr_text());
}

bool run_drifted(const std::optional<std::string>& lang, const std::vector<TranscriptPiece>& transcript) {
    if (!lang || lang->size() < 2 || !(lang->starts_with("zh") || lang->starts_with("ja"))) return false;
    std::size_t alpha = 0, cjk = 0;
    for (const auto& t : transcript)
        for (char32_t c : utf8_code_points(t.text)) {
            if (!u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) continue;
            ++alpha;
            if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xF900 && c <= 0xFAFF)) ++cjk;
        }
    if (alpha <= 5) return false;
    return double(cjk) / double(alpha) < 0.5;
}

std::string one_decimal_list(const std::vector<double>& values) {
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) s += ", ";
        s += fmt::format("{}", std::round(values[i] * 10.0) / 10.0);
    }
    return s + "]";
}

RunSplits estimate_run_splits(const std::vector<std::string>& texts, const std::vector<TranscriptPiece>& transcript,
                              const std::vector<Silence>& silences, double duration) {
    const double D = duration;
    const std::size_t n = texts.size();
    RunSplits out;
    out.splits.push_back(0);
    if (n < 2) {
        out.splits.push_back(D);
        return out;
    }
    std::vector<double> w;
    double W = 0;
    for (const auto& t : texts) {
        w.push_back(double(std::max<std::size_t>(non_white_count(t), 1)));
        W += w.back();
    }
    std::vector<std::size_t> tc;
    double E = 0;
    for (const auto& t : transcript) {
        tc.push_back(non_white_count(t.text));
        E += double(tc.back());
    }
    // 1. estimates
    std::vector<double> est;
    double sum = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        sum += w[k];
        const double target = sum / W * std::max(E, 1.0);
        if (E > 1 && !transcript.empty()) {
            double v = 0, e = D;
            for (std::size_t i = 0; i < transcript.size(); ++i) {
                const double c = double(tc[i]);
                if (c == 0) continue;
                if (v + c >= target) {
                    const double f = std::clamp((target - v) / c, 0.0, 1.0);
                    e = transcript[i].start + (transcript[i].end - transcript[i].start) * f;
                    e = std::isnan(e) ? D : std::min(e, D);
                    break;
                }
                v += c;
            }
            est.push_back(e);
        } else {
            est.push_back(sum / W * D);
        }
    }
    // 2. least-cost assignment of silences
    std::vector<Silence> cand;
    for (const auto& s : silences)
        if (s.mid > 0.15 && s.mid < D - 0.05) cand.push_back(s);
    const std::size_t m = cand.size();
    const double win = std::min(std::max(D / double(n) * 0.5, 1.0), 2.5);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::size_t rows = n;  // row 0 .. n-1
    std::vector<std::vector<double>> cost(rows, std::vector<double>(m + 1, kInf));
    std::vector<std::vector<long>> choice(rows, std::vector<long>(m + 1, -1));  // -1 none, else candidate j
    std::vector<std::vector<std::size_t>> from(rows, std::vector<std::size_t>(m + 1, 0));
    cost[0][0] = 0;
    for (std::size_t r = 1; r < rows; ++r) {
        const double M = est[r - 1];
        for (std::size_t s = 0; s <= m; ++s) {
            const double O = cost[r - 1][s];
            if (!std::isfinite(O)) continue;
            auto put = [&](std::size_t state, double c, long ch) {
                if (c < cost[r][state]) cost[r][state] = c, choice[r][state] = ch, from[r][state] = s;
            };
            put(s, O + 1.6, -1);
            for (std::size_t j = s; j < m; ++j) {
                if (cand[j].mid < M - win) continue;
                if (cand[j].mid > M + win) break;
                put(j + 1, std::abs(cand[j].mid - M) + O - std::min(cand[j].len, 0.8), long(j));
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t s = 1; s <= m; ++s)
        if (cost[rows - 1][s] < cost[rows - 1][best]) best = s;
    std::vector<long> assigned(n - 1, -1);
    for (std::size_t r = rows - 1, s = best; r >= 1; --r) {
        assigned[r - 1] = choice[r][s];
        s = from[r][s];
    }
    // 4. boundaries
    std::vector<double> snaps;
    for (const auto& t : transcript) snaps.push_back(t.start), snaps.push_back(t.end);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double lo = out.splits.back() + 0.15, hi = D - 0.05;
        double value;
        if (assigned[k] >= 0) {
            value = cand[std::size_t(assigned[k])].mid;
            out.labels.push_back("sil");
        } else {
            std::optional<double> p;
            for (double x : snaps)
                if (x > lo && std::abs(x - est[k]) < 0.3 && x < hi && (!p || std::abs(x - est[k]) < std::abs(*p - est[k]))) p = x;
            value = p ? *p : est[k];
            out.labels.push_back(p ? "wseg" : "est");
        }
        double split = std::isnan(value) ? lo : std::max(value, lo);
        split = std::min(split, hi);
        out.splits.push_back(split);
    }
    out.splits.push_back(D);
    std::string labels = "[";
    for (std::size_t i = 0; i < out.labels.size(); ++i) labels += (i ? ", " : "") + out.labels[i];
    ai_director_log()->info("[AI-Director] align(est): {} whisper segs, {} silences, win={:.1f}s, splits={}, src={}]",
                            transcript.size(), silences.size(), win, one_decimal_list(out.splits), labels);
    return out;
}

}  // namespace velkaro::director
