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

// The value after "=" or ":" in a word ("STRIPE_KEY=sk-live-…", "token:ghp_…"), as a
// shell's, a configuration file's or a header's line shows a key; empty when none.
std::vector<std::string_view> assigned_values(std::string_view t) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] == '=' || t[i] == ':') out.push_back(t.substr(i + 1));
    return out;
}

std::optional<const char*> token_kind(std::string_view t) {
    for (const auto& form : kTokenForms)
        if (t.starts_with(form.prefix) && t.size() >= form.min_length && token_chars(t)) return form.kind;
    return std::nullopt;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Letters to change, put in or take out to make one text the other.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The separators between a label and its value: ":", "=" and the full-width colon.
std::size_t separator_at_end(std::string_view t) {
    if (t.ends_with("\xEF\xBC\x9A")) return 3;
    return !t.empty() && (t.back() == ':' || t.back() == '=') ? 1 : 0;
}

// Whether a label (without its separator) names a password. A recogniser may get one or
// two letters of a long label wrong at terminal size ("prsswors:"); with its separator
// written after it and the "ssw" of its middle, such a word is the label still.
bool password_label(std::string_view label, bool separated) {
    const std::string l = lower_ascii(label);
    for (std::string_view name : {"password", "passwd", "passphrase", "pwd", "passcode", "pin", "密码", "口令"})
        if (l == name) return true;
    return separated && l.size() >= 7 && l.size() <= 9 && l.find("ssw") != std::string::npos &&
           edit_distance(l, "password") <= 2;
}

// A value shown after a password label: not a placeholder of mask signs.
bool password_value(std::string_view v) {
    if (v.size() < 4) return false;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c >= 0x80) {
            // "•", "●" and "·" mask a password; other signs of other scripts are text.
            const std::string_view rest = v.substr(i);
            if (rest.starts_with("\xE2\x80\xA2") || rest.starts_with("\xE2\x97\x8F")) {
                i += 2;
                continue;
            }
            if (rest.starts_with("\xC2\xB7")) {
                i += 1;
                continue;
            }
            ++shown;
        } else if (c != '*' && c != '.' && c != '#') {
            ++shown;
        }
    }
    return shown > 0 && v != "required" && v != "hidden";
}

// "password: Hunter2Secret!", "PASSWORD=Hunter2", "密码：Hunter2": the value after a label
// that names a password, as a candidate with the value's box.
void match_passwords(const OcrLine& line, std::vector<PrivacyCandidate>& out) {
    const auto& words = line.words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view t = words[i].text;
        // The label and its value in one word.
        for (std::size_t k = 0; k + 1 < t.size(); ++k) {
            std::size_t sep = t[k] == ':' || t[k] == '=' ? 1 : t.substr(k).starts_with("\xEF\xBC\x9A") ? 3 : 0;
            if (!sep || k == 0) continue;
            const std::string_view value = t.substr(k + sep);
            if (!value.empty() && password_label(t.substr(0, k), true) && password_value(value))
                out.push_back({std::string(value), "password", words[i].box});
            break;
        }
        if (i + 1 >= words.size()) continue;
        // The label, its separator on it or on a word of its own, then the value.
        const std::size_t sep = separator_at_end(t);
        std::size_t next = i + 1;
        bool separated = sep > 0;
        if (!separated && separator_at_end(words[next].text) == words[next].text.size()) {
            separated = true;
            ++next;
        }
        if (!separated || next >= words.size()) continue;
        if (!password_label(t.substr(0, t.size() - sep), true)) continue;
        const std::string& value = words[next].text;
        if (password_value(value)) out.push_back({value, "password", words[next].box});
    }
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
            if (auto kind = token_kind(t)) {
                out.push_back({std::string(t), *kind, w.box});
                continue;
            }
            for (const auto value : assigned_values(t))
                if (auto kind = token_kind(value)) {
                    out.push_back({std::string(value), *kind, w.box});
                    break;
                }
        }
        match_passwords(line, out);
    }
    return out;
}

}  // namespace velkaro::privacy_scan
