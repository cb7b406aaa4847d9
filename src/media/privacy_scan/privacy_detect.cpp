// The private-data detectors over one frame's text: keys, tokens, e-mail addresses, phone,
// identity and card numbers.
#include "media/privacy_scan/privacy_detect.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace velkaro::privacy_scan {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

struct StreamEntry {
    bool separator = true;
    std::string text;
    Box box;
    bool joinable = false;
};

std::string_view trim_to_alnum(std::string_view s) {
    while (!s.empty() && !is_ascii_alnum(s.front())) s.remove_prefix(1);
    while (!s.empty() && !is_ascii_alnum(s.back())) s.remove_suffix(1);
    return s;
}

// Pieces split at "-", U+2014 and U+FF0D, empty pieces kept.
std::vector<std::string_view> hyphen_pieces(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        if (s[i] == '-') len = 1;
        else if (s.substr(i, 3) == "\xE2\x80\x94" || s.substr(i, 3) == "\xEF\xBC\x8D") len = 3;
        if (len) {
            out.push_back(s.substr(start, i - start));
            i += len;
            start = i;
        } else {
            ++i;
        }
    }
    out.push_back(s.substr(start));
    return out;
}

bool digit_group_word(const std::vector<std::string_view>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view p = pieces[i];
        if (p.empty()) return false;
        if (all_digits(p)) continue;
        const bool last = i + 1 == pieces.size();
        if (last && p.size() >= 2 && (p.back() == 'X' || p.back() == 'x') && all_digits(p.substr(0, p.size() - 1))) continue;
        return false;
    }
    return true;
}

void add_number_tokens(const OcrWord& word, std::vector<StreamEntry>& stream) {
    const std::string_view trimmed = trim_to_alnum(word.text);
    if (!trimmed.empty()) {
        const auto pieces = hyphen_pieces(trimmed);
        if (digit_group_word(pieces)) {
            for (auto p : pieces) stream.push_back({false, std::string(p), word.box, true});
            return;
        }
    }
    stream.push_back({});
    std::string run;
    for (std::size_t i = 0; i <= trimmed.size(); ++i) {
        const char c = i < trimmed.size() ? trimmed[i] : '\0';
        if (i < trimmed.size() && (is_digit(c) || ((c == 'x' || c == 'X') && run.size() == 17))) {
            run.push_back(c);
            continue;
        }
        if (run.size() >= 11) {
            stream.push_back({false, run, word.box, false});
            stream.push_back({});
        }
        run.clear();
    }
}

void match_numbers(std::vector<StreamEntry>& stream, std::vector<PrivacyCandidate>& out) {
    static const std::vector<std::vector<std::size_t>> kPatterns = {{4, 4, 4, 4, 3}, {4, 4, 4, 4, 2}, {4, 4, 4, 4},
                                                                   {6, 8, 4},       {4, 6, 5},       {4, 6, 4},
                                                                   {3, 4, 4}};
    std::vector<bool> used(stream.size(), false);
    for (std::size_t p = 0; p < stream.size(); ++p) {
        if (used[p]) continue;
        for (const auto& pattern : kPatterns) {
            if (p + pattern.size() > stream.size()) continue;
            bool fits = true;
            for (std::size_t k = 0; k < pattern.size() && fits; ++k) {
                const auto& e = stream[p + k];
                fits = !e.separator && e.joinable && !used[p + k] && e.text.size() == pattern[k];
            }
            if (!fits) continue;
            std::string joined;
            Box box = stream[p].box;
            for (std::size_t k = 0; k < pattern.size(); ++k) {
                joined += stream[p + k].text;
                box = box_union(box, stream[p + k].box);
            }
            if (auto kind = classify_number(joined)) {
                out.push_back({joined, *kind, box});
                for (std::size_t k = 0; k < pattern.size(); ++k) used[p + k] = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i].separator || used[i]) continue;
        if (auto kind = classify_number(stream[i].text)) out.push_back({stream[i].text, *kind, stream[i].box});
    }
}

struct TokenForm {
    std::string_view prefix;
    std::size_t min_length;
    const char* kind;
};

// The prefixes the services publish for these token types; the last is the Base64 form
// of `{"`, the start of every JSON Web Token header.
constexpr std::array<TokenForm, 9> kTokenForms = {{
    {"sk-", 20, "api_key"},
    {"ghp_", 30, "api_key"},
    {"github_pat_", 30, "api_key"},
    {"gho_", 30, "api_key"},
    {"AKIA", 20, "api_key"},
    {"AIza", 30, "api_key"},
    {"xoxb-", 15, "api_key"},
    {"xoxp-", 15, "api_key"},
    {"eyJ", 30, "jwt"},
}};

bool token_chars(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.'; });
}

bool is_email(std::string_view s) {
    const auto at = s.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view after = s.substr(at + 1);
    if (after.find('.') == std::string_view::npos || after.size() < 4) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

}  // namespace

Box box_union(const Box& a, const Box& b) {
    const double l = std::min(a.cx - a.w / 2, b.cx - b.w / 2), t = std::min(a.cy - a.h / 2, b.cy - b.h / 2);
    const double r = std::max(a.cx + a.w / 2, b.cx + b.w / 2), bo = std::max(a.cy + a.h / 2, b.cy + b.h / 2);
    return {(l + r) / 2, (t + bo) / 2, r - l, bo - t};
}

std::optional<std::string> classify_number(std::string_view s) {
    if (s.size() == 18 && all_digits(s.substr(0, 17))) {
        static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
        static constexpr char kCheck[11] = {'1', '0', 'X', '9', '8', '7', '6', '5', '4', '3', '2'};
        int sum = 0;
        for (int i = 0; i < 17; ++i) sum += (s[i] - '0') * kWeights[i];
        const char last = s[17] == 'x' ? 'X' : s[17];
        if (kCheck[sum % 11] == last) return "id_card";
    } else if (s.size() == 11) {
        if (all_digits(s) && s[0] == '1' && s[1] >= '3' && s[1] <= '9') return "phone";
        return std::nullopt;
    }
    if (s.size() < 14 || s.size() > 19 || !all_digits(s) || s[0] < '2' || s[0] > '6') return std::nullopt;
    int sum = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int d = s[s.size() - 1 - i] - '0';
        if (i % 2 == 1) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
    }
    if (sum % 10 == 0) return "bank_card";
    return std::nullopt;
}

std::vector<PrivacyCandidate> detect_private_data(const std::vector<OcrLine>& lines) {
    std::vector<PrivacyCandidate> out;
    for (const auto& line : lines) {
        if (line.text.find("PRIVATE KEY") != std::string::npos) out.push_back({line.text, "private_key", line.box});
        std::vector<StreamEntry> stream;
        for (const auto& w : line.words) add_number_tokens(w, stream);
        match_numbers(stream, out);
        for (const auto& w : line.words) {
            std::string_view t = w.text;
            constexpr std::string_view kTrim = ",;()[]{}\"'<>";
            while (!t.empty() && kTrim.find(t.front()) != std::string_view::npos) t.remove_prefix(1);
            while (!t.empty() && kTrim.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
            if (t.size() < 6) continue;
            if (is_email(t)) {
                out.push_back({std::string(t), "email", w.box});
                continue;
            }
            for (const auto& form : kTokenForms)
                if (t.starts_with(form.prefix) && t.size() >= form.min_length && token_chars(t)) {
                    out.push_back({std::string(t), form.kind, w.box});
                    break;
                }
        }
    }
    return out;
}

}  // namespace velkaro::privacy_scan
