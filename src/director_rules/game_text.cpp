#include "director_rules/game_text.h"

#include <algorithm>

#include "director_rules/clauses.h"
#include "director_rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kCopulaMarkers, "就是", "算是", "成了", "变成");

bool neighbour(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t widened(char32_t c) {
    switch (c) {
        case '!': return U'！';
        case ',': return U'，';
        case ':': return U'：';
        case ';': return U'；';
        case '?': return U'？';
        default: return 0;
    }
}

}  // namespace

std::size_t widen_cjk_punct(std::vector<DirSeg>& segs) {
    std::size_t changed = 0;
    for (auto& s : segs) {
        if (extra_flag_true(s, "opener")) continue;
        // only these ASCII marks widen, and their bytes stand for nothing else
        if (std::none_of(s.narration.begin(), s.narration.end(),
                         [](char ch) { return ch == '!' || ch == ',' || ch == ':' || ch == ';' || ch == '?'; }))
            continue;
        const auto cps = utf8_code_points(s.narration);
        std::u32string out(cps.begin(), cps.end());
        bool any = false;
        for (std::size_t i = 0; i < cps.size(); ++i) {
            const char32_t w = widened(cps[i]);
            if (!w) continue;
            if ((i > 0 && neighbour(cps[i - 1])) || (i + 1 < cps.size() && neighbour(cps[i + 1]))) {
                out[i] = w;
                any = true;
            }
        }
        if (!any) continue;
        s.narration = utf8_from_code_points(out);
        ++changed;
    }
    return changed;
}

std::vector<std::string> copula_subjects(std::string_view text) {
    static constexpr std::u32string_view kMarks = U"，,。.；;！!？?";
    std::vector<std::string> out;
    std::vector<std::string> pieces(1);
    for (char32_t c : utf8_code_points(text)) {
        if (kMarks.find(c) != std::u32string_view::npos) pieces.emplace_back();
        else append_utf8(pieces.back(), c);
    }
    for (const auto& p : pieces) {
        std::optional<std::size_t> first;
        auto consider = [&](std::string_view m) {
            const auto at = p.find(m);
            if (!m.empty() && at != std::string::npos && (!first || at < *first)) first = at;
        };
        for (auto m : kCopulaMarkers.get()) consider(m);
        consider("是");
        consider("像");
        if (first) out.push_back(p.substr(0, *first));
    }
    return out;
}

}  // namespace velkaro::director
