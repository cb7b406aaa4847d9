// Typed text from text-field snapshots: what changed between them, one event per piece of
// entered text.
#include "input/typed_text.h"

#include <algorithm>

namespace velkaro::input {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one scalar at s[i]; returns its length in bytes (1 for an invalid byte).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto cb = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) { out = b0; return 1; }
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) { out = (char32_t(b0 & 0x1F) << 6) | cb(1); return 2; }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        out = (char32_t(b0 & 0x0F) << 12) | (cb(1) << 6) | cb(2);
        if (out >= 0x800 && (out < 0xD800 || out > 0xDFFF)) return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        out = (char32_t(b0 & 0x07) << 18) | (cb(1) << 12) | (cb(2) << 6) | cb(3);
        if (out >= 0x10000 && out <= 0x10FFFF) return 4;
    }
    out = 0xFFFD;
    return 1;
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    char32_t c;
    for (std::size_t i = 0; i < s.size(); i += decode_one(s, i, c)) ++n;
    return n;
}

std::size_t lcs_length(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
    for (char32_t ca : a) {
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = ca == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

}  // namespace

std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    char32_t c;
    for (std::size_t i = 0; i < s.size();) {
        i += decode_one(s, i, c);
        out.push_back(c);
    }
    return out;
}

std::string trim_unicode_space(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    char32_t c;
    while (begin < end) {
        const std::size_t n = decode_one(s, begin, c);
        if (!is_white_space(c)) break;
        begin += n;
    }
    // Walk forward to find the last non-space scalar's end.
    std::size_t last_end = begin;
    for (std::size_t i = begin; i < end;) {
        const std::size_t n = decode_one(s, i, c);
        i += n;
        if (!is_white_space(c)) last_end = i;
    }
    return std::string(s.substr(begin, last_end - begin));
}

bool is_blank_unicode(std::string_view s) { return trim_unicode_space(s).empty(); }

void commit_typed_text(std::vector<TypedEvent>& events, const TextSnapshot& source, std::string_view text,
                       std::uint64_t t) {
    std::string trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return;
    if (!events.empty()) {
        TypedEvent& last = events.back();
        const std::uint64_t gap = t > last.t ? t - last.t : 0;
        if (gap <= 60000) {
            bool continues = last.text.find(trimmed) != std::string::npos ||
                             trimmed.find(last.text) != std::string::npos;
            if (!continues) {
                const auto a = utf8_to_u32(last.text);
                const auto b = utf8_to_u32(trimmed);
                const std::size_t shorter = std::min(a.size(), b.size());
                continues = 4 * lcs_length(a, b) >= 3 * shorter;
            }
            if (continues) {
                if (scalar_count(trimmed) >= scalar_count(last.text)) {
                    last.text = std::move(trimmed);
                    last.t = t;
                    if (source.pos) last.pos = source.pos;
                }
                return;
            }
        }
    }
    events.push_back(TypedEvent{std::move(trimmed), source.win, source.app, t, source.pos});
}

namespace {

// The field texts at each Enter of one run of typing into a field that keeps what was
// entered (a terminal's line reader, a notes box): where the field then grows straight on
// from such a text, with no white space between, the Enter is the only thing that
// separated the two, and it is kept as a line break. A field that grows by " world" after
// "hello" was entered reads "hello world" as it stands.
class EnterMarks {
public:
    void entered(std::string_view text) {
        std::string field = trim_unicode_space(text);
        if (field.empty()) return;
        if (!texts_.empty() && !field.starts_with(texts_.back())) texts_.clear();
        if (texts_.empty() || field != texts_.back()) texts_.push_back(std::move(field));
    }

    std::string apply(std::string_view text) const {
        std::string field = trim_unicode_space(text);
        std::string out;
        std::size_t done = 0;
        for (const auto& before : texts_) {
            if (before.size() <= done || field.size() <= before.size() || !field.starts_with(before)) continue;
            char32_t next;
            decode_one(field, before.size(), next);
            if (is_white_space(next)) continue;
            out.append(field, done, before.size() - done);
            out += '\n';
            done = before.size();
        }
        out.append(field, done);
        return out;
    }

private:
    std::vector<std::string> texts_;
};

}  // namespace

std::vector<TypedEvent> build_typed_events(const std::vector<TextSnapshot>& snapshots,
                                           const std::vector<std::uint64_t>& commit_times) {
    struct Entry {
        std::uint64_t t;
        int kind;  // 0 snapshot, 1 commit point
        std::size_t index;
    };
    std::vector<Entry> timeline;
    timeline.reserve(snapshots.size() + commit_times.size());
    for (std::size_t i = 0; i < snapshots.size(); ++i) timeline.push_back({snapshots[i].t, 0, i});
    for (std::uint64_t c : commit_times) timeline.push_back({c, 1, 0});
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const Entry& a, const Entry& b) { return a.t != b.t ? a.t < b.t : a.kind < b.kind; });

    std::vector<TypedEvent> events;
    EnterMarks enters;
    const auto commit = [&](const TextSnapshot& source, std::string_view text, std::uint64_t t) {
        commit_typed_text(events, source, enters.apply(text), t);
    };
    const TextSnapshot* pending = nullptr;
    for (const Entry& e : timeline) {
        if (e.kind == 1) {
            if (pending && e.t > pending->t) {
                commit(*pending, pending->text, pending->t);
                pending = nullptr;
            }
            continue;
        }
        const TextSnapshot& s = snapshots[e.index];
        if (!s.commit) {
            if (!is_blank_unicode(s.text)) pending = &s;
            continue;
        }
        if (!is_blank_unicode(s.text)) {
            commit(s, s.text, s.t);
            enters.entered(s.text);
        } else if (pending) {
            commit(*pending, pending->text, s.t);
            enters = EnterMarks{};  // the field was emptied by its Enter: it keeps nothing
        }
        pending = nullptr;
    }
    if (pending) commit(*pending, pending->text, pending->t);
    return events;
}

namespace {

// The character of a key code as the collector writes it (scan-code numbering for letters,
// digits and space; the virtual-key code for the punctuation keys), plain and shifted.
std::pair<char, char> key_chars(std::uint32_t code) {
    static constexpr std::string_view kRow1 = "qwertyuiop", kRow2 = "asdfghjkl", kRow3 = "zxcvbnm";
    static constexpr std::string_view kDigits = "1234567890", kShiftedDigits = "!@#$%^&*()";
    if (code >= 2 && code <= 11) return {kDigits[code - 2], kShiftedDigits[code - 2]};
    const auto letter = [](char c) { return std::pair<char, char>{c, char(c - 'a' + 'A')}; };
    if (code >= 16 && code <= 25) return letter(kRow1[code - 16]);
    if (code >= 30 && code <= 38) return letter(kRow2[code - 30]);
    if (code >= 44 && code <= 50) return letter(kRow3[code - 44]);
    if (code >= 96 && code <= 105) return {char('0' + code - 96), char('0' + code - 96)};
    switch (code) {
        case 57: return {' ', ' '};
        case 186: return {';', ':'};
        case 187: return {'=', '+'};
        case 188: return {',', '<'};
        case 189: return {'-', '_'};
        case 190: return {'.', '>'};
        case 191: return {'/', '?'};
        case 192: return {'`', '~'};
        case 219: return {'[', '{'};
        case 220: return {'\\', '|'};
        case 221: return {']', '}'};
        case 222: return {'\'', '"'};
        default: return {0, 0};
    }
}

}  // namespace

std::vector<TypedEvent> typed_runs_from_keys(const MouseLog& log) {
    constexpr std::uint64_t kPauseMs = 4000;
    std::vector<TypedEvent> out;
    TypedEvent run;
    std::uint64_t last = 0;
    bool open = false;
    const auto close = [&] {
        if (open) {
            run.text = trim_unicode_space(run.text);
            if (!run.text.empty()) out.push_back(std::move(run));
        }
        run = TypedEvent{};
        open = false;
    };
    for (const auto& e : log) {
        const bool key = e.type == "keydown" || e.type == "keyrep";
        if (!key) {
            if (e.type == "click" || e.type == "rclick" || e.type == "mclick" || e.type == "pwfield") close();
            continue;
        }
        if (open && e.t > last + kPauseMs) close();
        const std::uint32_t code = e.key.value_or(0);
        if (code == 28 || code == 15 || code == 1) {
            close();
            continue;
        }
        if (e.mods.value_or(0) & (1 | 4 | 8)) continue;
        if (code == 14) {
            if (open && !run.text.empty()) run.text.pop_back();
            last = e.t;
            continue;
        }
        const auto [plain, shifted] = key_chars(code);
        if (!plain) continue;
        if (!open) {
            open = true;
            run.t = e.t;
        }
        if (!run.win && e.win) run.win = std::string(*e.win);
        if (!run.app && e.proc) run.app = std::string(*e.proc);
        run.text += (e.mods.value_or(0) & 2) ? shifted : plain;
        last = e.t;
    }
    close();
    return out;
}

}  // namespace velkaro::input
