// The program's regular-expression dialect translated onto RE2: Unicode white space and
// word classes, group names, matching and replacing.
#include "util/regex.h"

#include <re2/re2.h>

#include <array>
#include <utility>

namespace velkaro {
namespace {

struct CodeRange {
    char32_t lo, hi;
};

// The Unicode White_Space property.
constexpr std::array<CodeRange, 10> kWhiteSpace = {{
    {0x09, 0x0D}, {0x20, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
}};

void append_range(std::string& out, char32_t lo, char32_t hi) {
    out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(lo));
    if (hi != lo) out += fmt::format("-\\x{{{:X}}}", static_cast<std::uint32_t>(hi));
}

// Class members (without brackets) of the white-space set or of its complement.
std::string white_space_members(bool complement) {
    std::string out;
    if (!complement) {
        for (const auto& r : kWhiteSpace) append_range(out, r.lo, r.hi);
        return out;
    }
    char32_t next = 0;
    for (const auto& r : kWhiteSpace) {
        if (r.lo > next) append_range(out, next, r.lo - 1);
        next = r.hi + 1;
    }
    append_range(out, next, 0x10FFFF);
    return out;
}

constexpr std::string_view kWordMembers = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

// The byte after the character at `pos` (a lone or broken byte counts as one character).
std::size_t next_character(std::string_view text, std::size_t pos) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::string> translate_regex(std::string_view p) {
    static const std::string space_in = white_space_members(false);
    static const std::string non_space_in = white_space_members(true);

    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size()) {  // a trailing backslash: let the engine name the error
                out += c;
                ++i;
                continue;
            }
            const char d = p[i + 1];
            switch (d) {
                case 'd': out += "\\p{Nd}"; break;
                case 'D': out += "\\P{Nd}"; break;
                case 's': out += in_class ? space_in : "[" + space_in + "]"; break;
                case 'S': out += in_class ? non_space_in : "[^" + space_in + "]"; break;
                case 'w':
                    if (in_class) out += kWordMembers;
                    else out += fmt::format("[{}]", kWordMembers);
                    break;
                case 'W':
                    if (in_class)
                        return fail("\\W inside a character class is not supported (at byte {}); "
                                    "write the complement as [^...]", i);
                    out += fmt::format("[^{}]", kWordMembers);
                    break;
                case 'b':
                case 'B':
                    if (!in_class)
                        return fail("\\{} is not supported (at byte {}): word boundaries would "
                                    "be ASCII-only; match the neighbouring character instead",
                                    d, i);
                    out += c;
                    out += d;
                    break;
                case 'Q': {  // quoted text up to \E stays as it is
                    const auto e = p.find("\\E", i + 2);
                    const std::size_t stop = e == std::string_view::npos ? p.size() : e + 2;
                    out.append(p.substr(i, stop - i));
                    i = stop;
                    continue;
                }
                default:
                    out += c;
                    out += d;
                    break;
            }
            i += 2;
            continue;
        }
        if (in_class) {
            if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:]
                const auto e = p.find(":]", i + 2);
                const std::size_t stop = e == std::string_view::npos ? p.size() : e + 2;
                out.append(p.substr(i, stop - i));
                i = stop;
                continue;
            }
            if (c == ']') in_class = false;
            out += c;
            ++i;
            continue;
        }
        out += c;
        ++i;
        if (c == '[') {
            in_class = true;
            if (i < p.size() && p[i] == '^') out += p[i++];
            if (i < p.size() && p[i] == ']') out += p[i++];  // a leading "]" is a member
        }
    }
    return out;
}

Regex::Regex(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
    auto translated = translate_regex(pattern);
    if (!translated) return std::unexpected(translated.error());
    re2::RE2::Options options;  // UTF-8, leftmost-first, case-sensitive
    options.set_log_errors(false);
    auto re = std::make_unique<re2::RE2>(*translated, options);
    if (!re->ok()) return fail("invalid regular expression: {}", re->error());
    return Regex(std::move(re));
}

bool Regex::is_match(std::string_view text) const {
    // PartialMatch without arguments, less its wrappers: an unanchored search for no groups
    return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

int Regex::group_count() const { return re_->NumberOfCapturingGroups(); }

std::optional<int> Regex::group_index(std::string_view name) const {
    const auto& names = re_->NamedCapturingGroups();
    const auto it = names.find(std::string(name));
    if (it == names.end()) return std::nullopt;
    return it->second;
}

namespace {

// The submatches of one search: on the stack for the usual few groups.
class Submatches {
public:
    explicit Submatches(int n) : n_(n) {
        if (n > static_cast<int>(kInline)) heap_.resize(static_cast<std::size_t>(n));
    }
    re2::StringPiece* data() { return heap_.empty() ? inline_.data() : heap_.data(); }
    const re2::StringPiece& operator[](int i) const {
        return heap_.empty() ? inline_[static_cast<std::size_t>(i)] : heap_[static_cast<std::size_t>(i)];
    }
    int size() const { return n_; }

private:
    static constexpr std::size_t kInline = 12;
    int n_;
    std::array<re2::StringPiece, kInline> inline_{};
    std::vector<re2::StringPiece> heap_;
};

// The leftmost match at or after `from` into `sub` (sub[0] the whole match).
bool search(const re2::RE2& re, std::string_view text, std::size_t from, Submatches& sub) {
    if (from > text.size()) return false;
    return re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), re2::RE2::UNANCHORED, sub.data(),
                    sub.size());
}

RegexMatch to_match(std::string_view text, const Submatches& sub) {
    RegexMatch m;
    m.start = static_cast<std::size_t>(sub[0].data() - text.data());
    m.end = m.start + sub[0].size();
    m.groups.reserve(static_cast<std::size_t>(sub.size()));
    for (int i = 0; i < sub.size(); ++i) {
        if (sub[i].data() == nullptr) m.groups.emplace_back(std::nullopt);
        else m.groups.emplace_back(std::string_view(sub[i].data(), sub[i].size()));
    }
    return m;
}

// Walks every match of find_all, left to right, handing each one's submatches to `each`.
template <class Each>
void for_each_match(const re2::RE2& re, std::string_view text, Submatches& sub, Each&& each) {
    std::size_t pos = 0;
    std::size_t last_end = std::string_view::npos;
    while (pos <= text.size()) {
        if (!search(re, text, pos, sub)) break;
        const auto start = static_cast<std::size_t>(sub[0].data() - text.data());
        const std::size_t end = start + sub[0].size();
        if (start == end && start == last_end) {
            // An empty match where the previous one ended: step over one character.
            if (start >= text.size()) break;
            pos = next_character(text, start);
            continue;
        }
        last_end = end;
        pos = end;
        each(start, end);
    }
}

// One run of an expanded replacement text: literal bytes, or a group's text.
struct ReplacementRun {
    std::string_view literal;
    int group = -1;  // -1: the literal; otherwise the group to insert
};

}  // namespace

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t from) const {
    Submatches sub(1 + re_->NumberOfCapturingGroups());
    if (!search(*re_, text, from, sub)) return std::nullopt;
    return to_match(text, sub);
}

std::vector<RegexMatch> Regex::find_all(std::string_view text) const {
    std::vector<RegexMatch> out;
    Submatches sub(1 + re_->NumberOfCapturingGroups());
    for_each_match(*re_, text, sub, [&](std::size_t, std::size_t) { out.push_back(to_match(text, sub)); });
    return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    std::string out;
    if (replace_all_into(text, replacement, out) == 0) return std::string(text);
    return out;
}

std::size_t Regex::replace_all_into(std::string_view text, std::string_view replacement, std::string& result) const {
    Submatches sub(1 + re_->NumberOfCapturingGroups());
    // The replacement is read once into runs; a reference to a group the pattern does not
    // have inserts nothing, as does a group that did not take part.
    std::vector<ReplacementRun> runs;
    bool parsed = false;
    auto parse = [&] {
        const std::string_view r = replacement;
        const int groups = sub.size();
        auto literal = [&](std::string_view t) {
            if (!runs.empty() && runs.back().group < 0 &&
                runs.back().literal.data() + runs.back().literal.size() == t.data()) {
                std::string_view& last = runs.back().literal;
                last = std::string_view(last.data(), last.size() + t.size());
            } else {
                runs.push_back({t, -1});
            }
        };
        auto group = [&](std::size_t index) {
            if (index < static_cast<std::size_t>(groups)) runs.push_back({{}, static_cast<int>(index)});
        };
        std::size_t i = 0;
        while (i < r.size()) {
            if (r[i] != '$' || i + 1 >= r.size()) {
                literal(r.substr(i, 1));
                ++i;
                continue;
            }
            const char d = r[i + 1];
            if (d == '$') {
                literal(r.substr(i + 1, 1));
                i += 2;
            } else if (is_digit(d)) {
                std::size_t j = i + 1, index = 0;
                while (j < r.size() && is_digit(r[j])) {
                    if (index < 100000) index = index * 10 + static_cast<std::size_t>(r[j] - '0');
                    ++j;
                }
                group(index);
                i = j;
            } else if (is_name_start(d)) {
                std::size_t j = i + 1;
                while (j < r.size() && is_name_char(r[j])) ++j;
                if (const auto idx = group_index(r.substr(i + 1, j - i - 1))) group(static_cast<std::size_t>(*idx));
                i = j;
            } else if (d == '{') {
                const auto close = r.find('}', i + 2);
                const std::string_view ref =
                    close == std::string_view::npos ? std::string_view{} : r.substr(i + 2, close - i - 2);
                bool all_digits = !ref.empty(), name = !ref.empty() && is_name_start(ref[0]);
                for (char ch : ref) {
                    all_digits = all_digits && is_digit(ch);
                    name = name && is_name_char(ch);
                }
                if (all_digits && ref.size() <= 6) {
                    group(static_cast<std::size_t>(std::stoul(std::string(ref))));
                    i = close + 1;
                } else if (name) {
                    if (const auto idx = group_index(ref)) group(static_cast<std::size_t>(*idx));
                    i = close + 1;
                } else {
                    literal(r.substr(i, 1));  // not a reference: keep the text
                    ++i;
                }
            } else {
                literal(r.substr(i, 1));
                ++i;
            }
        }
        parsed = true;
    };

    std::string out;
    std::size_t copied = 0, matches = 0;
    for_each_match(*re_, text, sub, [&](std::size_t start, std::size_t end) {
        ++matches;
        if (!parsed) {
            parse();
            out.reserve(text.size());
        }
        out.append(text.substr(copied, start - copied));
        for (const auto& p : runs) {
            if (p.group < 0) out.append(p.literal);
            else if (sub[p.group].data() != nullptr) out.append(sub[p.group].data(), sub[p.group].size());
        }
        copied = end;
    });
    if (matches == 0) return 0;
    out.append(text.substr(copied));
    result = std::move(out);
    return matches;
}

}  // namespace velkaro
