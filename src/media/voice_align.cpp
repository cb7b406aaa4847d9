// Caption lines re-timed to generated speech by character bigrams and nearby pauses.
#include "media/voice_align.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace velkaro::media {

std::vector<char32_t> normalized_chars(std::string_view text) {
    std::vector<char32_t> out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) continue;
        if (!(u_isalpha(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) ||
              u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER))
            continue;
        // The full lower-case mapping (may be several characters).
        UChar in[2];
        std::int32_t len = 0;
        U16_APPEND_UNSAFE(in, len, c);
        UChar lower[8];
        UErrorCode err = U_ZERO_ERROR;
        const std::int32_t m = u_strToLower(lower, 8, in, len, "", &err);
        if (U_FAILURE(err)) {
            out.push_back(static_cast<char32_t>(u_tolower(c)));
            continue;
        }
        for (std::int32_t j = 0; j < m;) {
            UChar32 lc;
            U16_NEXT(lower, j, m, lc);
            out.push_back(static_cast<char32_t>(lc));
        }
    }
    return out;
}

BigramCounts char_bigrams(const std::vector<char32_t>& c) {
    BigramCounts m;
    if (c.size() == 1) m[{c[0], 0}] = 1;
    for (std::size_t i = 0; i + 1 < c.size(); ++i) ++m[{c[i], c[i + 1]}];
    return m;
}

void add_bigrams(BigramCounts& into, const BigramCounts& from) {
    for (const auto& [k, v] : from) into[k] += v;
}

double bigram_dice(const BigramCounts& a, const BigramCounts& b) {
    if (a.empty() || b.empty()) return 0;
    std::uint64_t inter = 0, sa = 0, sb = 0;
    for (const auto& [k, v] : a) {
        sa += v;
        if (auto it = b.find(k); it != b.end()) inter += std::min(v, it->second);
    }
    for (const auto& [k, v] : b) sb += v;
    return 2.0 * static_cast<double>(inter) / static_cast<double>(sa + sb);
}

std::vector<double> silence_cuts_in_segment(const std::vector<SilenceSpan>& pauses, const VoicePiece& seg) {
    std::vector<double> cuts;
    for (const auto& p : pauses)
        if (p.dur >= 0.25 && p.mid > seg.start + 0.3 && p.mid < seg.end - 0.3) cuts.push_back(p.mid);
    return cuts;
}

std::vector<double> line_match_scores(const std::vector<BigramCounts>& lines, const std::vector<BigramCounts>& pieces,
                                      const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
    std::vector<double> scores;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const auto [first, end] = runs[l];
        if (end <= first) {
            scores.push_back(0);
            continue;
        }
        BigramCounts run;
        for (std::size_t p = first; p < end; ++p) add_bigrams(run, pieces[p]);
        scores.push_back(bigram_dice(lines[l], run));
    }
    return scores;
}

namespace {

// Splits a text into its UTF-8 characters (all of them).
std::vector<std::string> utf8_chars(std::string_view s) {
    std::vector<std::string> out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(s.size());
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    while (i < n) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(b, i, n, c);
        out.emplace_back(s.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
    return out;
}

}  // namespace

std::optional<CaptionRetime> align_captions_to_voice(const std::vector<std::string>& lines, const std::vector<VoicePiece>& segments,
                                                     const std::vector<SilenceSpan>& pauses, double d) {
    const std::size_t a = lines.size();
    if (a < 2 || segments.empty() || !(d > 0.3)) return std::nullopt;
    std::vector<VoicePiece> pieces;
    for (const auto& seg : segments) {
        auto cuts = silence_cuts_in_segment(pauses, seg);
        if (seg.end - seg.start <= 0.6 || cuts.empty()) {
            pieces.push_back(seg);
            continue;
        }
        const auto chars = utf8_chars(seg.text);
        const std::size_t o = chars.size();
        if (o == 0) continue;
        std::size_t p = 0;
        double h = seg.start;
        auto join = [&](std::size_t from, std::size_t to) {
            std::string t;
            for (std::size_t i = from; i < to; ++i) t += chars[i];
            return t;
        };
        for (double E : cuts) {
            double g = std::round((E - seg.start) / (seg.end - seg.start) * static_cast<double>(o));
            if (!(g >= 0)) g = 0;
            std::size_t G = std::clamp(static_cast<std::size_t>(g), p, o);
            if (G > p) {
                pieces.push_back({join(p, G), h, E});
                p = G;
                h = E;
            }
        }
        if (p < o) pieces.push_back({join(p, o), h, seg.end});
    }
    const std::size_t w = pieces.size();
    std::vector<BigramCounts> lb, pb;
    std::vector<double> weights;
    for (const auto& l : lines) {
        auto chars = normalized_chars(l);
        weights.push_back(std::max<double>(1, static_cast<double>(chars.size())));
        lb.push_back(char_bigrams(chars));
    }
    for (const auto& p : pieces) pb.push_back(char_bigrams(normalized_chars(p.text)));

    const double NEG = -std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> S(a + 1, std::vector<double>(w + 1, NEG));
    std::vector<std::vector<std::size_t>> B(a + 1, std::vector<std::size_t>(w + 1, 0));
    S[0][0] = 0;
    for (std::size_t E = 1; E <= a; ++E) {
        for (std::size_t j = 0; j <= w; ++j) {
            if (!std::isfinite(S[E - 1][j])) continue;
            if (S[E - 1][j] - 0.4 > S[E][j]) {
                S[E][j] = S[E - 1][j] - 0.4;
                B[E][j] = j;
            }
            BigramCounts uni;
            for (std::size_t k = j + 1; k <= w; ++k) {
                add_bigrams(uni, pb[k - 1]);
                const double s = bigram_dice(lb[E - 1], uni);
                if (S[E - 1][j] + s > S[E][k]) {
                    S[E][k] = S[E - 1][j] + s;
                    B[E][k] = j;
                }
            }
        }
    }
    if (!std::isfinite(S[a][w])) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> runs(a);
    for (std::size_t E = a, k = w; E >= 1; --E) {
        const std::size_t j = B[E][k];
        runs[E - 1] = {j, k};
        k = j;
    }
    CaptionRetime r;
    r.scores = line_match_scores(lb, pb, runs);
    double sum = 0;
    std::size_t H = 0;
    for (double s : r.scores)
        if (s > 0) {
            sum += s;
            ++H;
        }
    if (H == 0 || 2 * H < a) return std::nullopt;
    r.mean = sum / static_cast<double>(H);
    if (r.mean < 0.25) return std::nullopt;

    std::vector<std::optional<double>> tb(a - 1);
    for (std::size_t l = 0; l + 1 < a; ++l) {
        const bool has = runs[l].second > runs[l].first, next = runs[l + 1].second > runs[l + 1].first;
        if (has) {
            const double h = pieces[runs[l].second - 1].end;
            if (next) {
                const double n = pieces[runs[l + 1].first].start;
                tb[l] = n >= h ? (h + n) / 2 : n;
            } else {
                tb[l] = h;
            }
        } else if (next) {
            tb[l] = pieces[runs[l + 1].first].start;
        }
    }
    r.bounds.push_back(0);
    const double O = d - 0.05;
    for (std::size_t m = 0; m + 1 < a; ++m) {
        const double prev = r.bounds.back();
        double Q;
        std::string method;
        if (tb[m]) {
            const double R = *tb[m];
            if (pauses.empty()) {
                method = "txt";
                Q = R;
            } else {
                const SilenceSpan* near = nullptr;
                double best = 0;
                for (const auto& p : pauses) {
                    if (!(O > p.mid && p.mid > 0.15 && std::abs(p.mid - R) <= 0.6)) continue;
                    const double v = p.dur - 0.3 * std::abs(p.mid - R);
                    if (!near || v >= best) {
                        near = &p;
                        best = v;
                    }
                }
                if (near) {
                    method = "txt+sil";
                    Q = near->mid;
                } else {
                    const SilenceSpan* far = nullptr;
                    for (const auto& p : pauses) {
                        if (!(p.dur >= 0.3 && p.mid < O && p.mid > prev + 0.15 && std::abs(p.mid - R) <= 1.0)) continue;
                        if (!far || std::abs(p.mid - R) < std::abs(far->mid - R)) far = &p;
                    }
                    if (far) {
                        method = "txt+sil-far";
                        Q = far->mid;
                    } else {
                        method = "txt";
                        Q = R;
                    }
                }
            }
        } else {
            method = "est";
            std::size_t Ri = a - 1;
            double T = d;
            for (std::size_t n = m + 1; n + 1 < a; ++n)
                if (tb[n]) {
                    Ri = n;
                    T = *tb[n];
                    break;
                }
            double wsum = 0;
            for (std::size_t n = m; n <= Ri; ++n) wsum += weights[n];
            Q = prev + (T - prev) * weights[m] / std::max(1.0, wsum);
        }
        const double lo = std::isnan(Q) ? prev + 0.15 : std::max(Q, prev + 0.15);
        r.bounds.push_back(std::min(lo, O));
        r.methods.push_back(method);
    }
    r.bounds.push_back(d);
    return r;
}

}  // namespace velkaro::media
