// Lenient JSON reader and repairer.
//
// parse_json_loose tries, in order: the tail (from the first opening bracket) cut after
// its last closing bracket, parsed as it stands; the whole tail repaired; the tail
// repaired up to each of its last 120 closing brackets, the last first. Every repair of
// a cut is the repair of the whole tail read up to that cut and then finished (the
// look-ahead of a quote never passes a closing bracket), so one repair pass with a
// snapshot at each cut gives all of them. A small JSON prefix check runs on the
// repaired output: once the output can no longer begin a valid document, the cuts
// after that point cannot parse and the pass stops reading. Before that pass, a walk
// that steps over whole strings (a table built once per text says where the repair
// ends each one) tells when no candidate can parse at all. These shortcuts change no
// result; they keep find_json_with_key, which reads from many braces of one long text,
// close to linear.
#include "util/json_loose.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velkaro {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kMaxShorterCuts = 120;
constexpr std::uint32_t kNoEnd = 0xFFFFFFFF;  // a string that runs to the end of the text

// --- Unicode White_Space on UTF-8 bytes ---------------------------------------------
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.

// Byte length of the White_Space character that starts at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    const std::size_t left = s.size() - i;
    if (c == 0xC2) {
        if (left < 2) return 0;
        const auto d = static_cast<unsigned char>(s[i + 1]);
        return (d == 0x85 || d == 0xA0) ? 2 : 0;
    }
    if (left < 3 || c < 0xE1 || c > 0xE3) return 0;
    const auto d = static_cast<unsigned char>(s[i + 1]);
    const auto e = static_cast<unsigned char>(s[i + 2]);
    if (c == 0xE1) return (d == 0x9A && e == 0x80) ? 3 : 0;
    if (c == 0xE3) return (d == 0x80 && e == 0x80) ? 3 : 0;
    if (d == 0x80) return ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF) ? 3 : 0;
    if (d == 0x81) return e == 0x9F ? 3 : 0;
    return 0;
}

// Byte length of the White_Space character that ends just before s[end], or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    const std::string_view head = s.substr(0, end);
    if (end >= 1 && static_cast<unsigned char>(head[end - 1]) < 0x80) return white_space_at(head, end - 1);
    if (end >= 2 && white_space_at(head, end - 2) == 2) return 2;
    if (end >= 3 && white_space_at(head, end - 3) == 3) return 3;
    return 0;
}

// Byte length of the character at s[i]: a lead byte with its continuation bytes, or a
// single byte when it starts no such sequence. ASCII bytes always stand alone.
std::size_t char_length_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0xC2 || c > 0xF4) return 1;
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = white_space_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    s.remove_prefix(begin);
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t n = white_space_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(0, end);
}

// The strict parse: one RFC 8259 value with optional JSON white space around it, nested
// no deeper than kLooseJsonMaxDepth.
std::optional<Json> strict_parse(std::string_view s) {
    return parse_json_value(s, {.what = "model reply", .max_bytes = SIZE_MAX});
}

// --- Prefix check ------------------------------------------------------------------
// Fed the repaired output byte by byte; fails at the first byte after which no
// continuation can be valid JSON (RFC 8259). It only fails where the grammar leaves no
// way out (or nesting deeper than the strict parse accepts): number and literal
// spellings, escapes and UTF-8 inside strings are not checked, so it may pass bytes that
// the strict parse rejects, never the reverse.
class JsonPrefixCheck {
public:
    bool failed() const { return state_ == State::Failed; }

    bool feed(unsigned char c) {
        switch (state_) {
            case State::Failed: return false;
            case State::String:
                if (c == '"') {
                    state_ = in_key_ ? State::Colon : after_value();
                } else if (c == '\\') {
                    state_ = State::StringEscape;
                } else if (c < 0x20) {
                    return fail();
                }
                return true;
            case State::StringEscape: state_ = State::String; return true;
            case State::Scalar:
                if (is_scalar_char(c)) return true;
                state_ = after_value();
                break;  // the byte ends the number or literal; read it in the new state
            default: break;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
        switch (state_) {
            case State::ValueOrClose:
                if (c == ']') return close(false);
                [[fallthrough]];
            case State::Value:
                if (c == '{') return open(true);
                if (c == '[') return open(false);
                if (c == '"') return string(false);
                if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
                    state_ = State::Scalar;
                    return true;
                }
                return fail();
            case State::KeyOrClose:
                if (c == '}') return close(true);
                [[fallthrough]];
            case State::Key:
                if (c == '"') return string(true);
                return fail();
            case State::Colon:
                if (c != ':') return fail();
                state_ = State::Value;
                return true;
            case State::CommaOrClose:
                if (c == ',') {
                    state_ = stack_.back() ? State::Key : State::Value;
                    return true;
                }
                if (c == '}' || c == ']') return close(c == '}');
                return fail();
            default:  // Done: only white space may follow the value
                return fail();
        }
    }

private:
    enum class State { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose, Scalar, String, StringEscape, Done, Failed };

    static bool is_scalar_char(unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
               c == '-';
    }
    State after_value() const { return stack_.empty() ? State::Done : State::CommaOrClose; }
    bool fail() {
        state_ = State::Failed;
        return false;
    }
    bool open(bool object) {
        if (stack_.size() >= kLooseJsonMaxDepth) return fail();  // the strict parse refuses it
        stack_.push_back(object);
        state_ = object ? State::KeyOrClose : State::ValueOrClose;
        return true;
    }
    bool close(bool object) {
        if (stack_.empty() || stack_.back() != object) return fail();
        stack_.pop_back();
        state_ = after_value();
        return true;
    }
    bool string(bool key) {
        in_key_ = key;
        state_ = State::String;
        return true;
    }

    State state_ = State::Value;
    bool in_key_ = false;
    std::vector<bool> stack_;  // true: object
};

// --- Repair pass --------------------------------------------------------------------

// The repaired text of a cut: output[0, length), a closing quote when a string was
// open, then the brackets left open, innermost first (`open` is the top node).
struct Finish {
    std::size_t length = 0;
    bool in_string = false;
    std::size_t open = kNone;

    bool operator==(const Finish&) const = default;
};

class RepairPass {
public:
    // `string_end`, when given, tells for each position of the input where a string whose
    // text starts there ends (see LooseText).
    RepairPass(std::string_view input, bool check_prefix, const std::uint32_t* string_end)
        : in_(input), check_(check_prefix), string_end_(string_end) {
        out_.reserve(input.size() + 8);
    }

    enum class Stop { End, Closed, Hopeless };

    // Reads to the end of the input, to the close of the top-level value, or (with the
    // prefix check) until no later cut can parse. After the character that holds each
    // position of `cuts` (ascending), appends the state of that cut to `finishes`.
    Stop run(const std::size_t* cuts, std::size_t cut_count, std::vector<Finish>& finishes) {
        std::size_t k = 0;
        while (pos_ < in_.size()) {
            const bool more = step();
            while (k < cut_count && cuts[k] < pos_) {
                finishes.push_back(finish());
                ++k;
            }
            if (!more) return Stop::Closed;
            if (hopeless_) return Stop::Hopeless;
        }
        return Stop::End;
    }

    // How the output read so far would be finished (closing quote, dangling "," or ":"
    // with the white space after it cut off, brackets closed).
    Finish finish() const {
        Finish f;
        f.in_string = in_string_;
        f.length = (in_string_ || run_separator_ == kNone) ? out_.size() : run_separator_;
        f.open = top_;
        return f;
    }

    std::string text(const Finish& f) const {
        std::string s;
        s.reserve(f.length + 1 + depth_hint_);
        s.append(out_, 0, f.length);
        if (f.in_string) s += '"';
        for (std::size_t n = f.open; n != kNone; n = nodes_[n].below) s += nodes_[n].close;
        return s;
    }

    // True when the finished text of `f` holds the byte at which the prefix check failed.
    bool cannot_parse(const Finish& f) const { return failed_at_ != kNone && f.length > failed_at_; }

    // Processes one character; false when the top-level value has closed.
    bool step() {
        const std::size_t i = pos_;
        const std::size_t n = char_length_at(in_, i);
        const std::string_view ch = in_.substr(i, n);
        pos_ += n;
        const char c = in_[i];
        if (!in_string_) {
            if (c == '"') {
                emit(ch);
                in_string_ = true;
                if (check_ && string_end_ && string_end_[pos_] == kNoEnd) doom_if_unclosable();
            } else if (c == '[' || c == '{') {
                emit(ch);
                push(c == '[' ? ']' : '}');
            } else if (c == ']' || c == '}') {
                if (top_ != kNone && nodes_[top_].close == c) {
                    pop();
                    emit(ch);
                } else if ((c == ']' ? open_square_ : open_curly_) > 0) {
                    while (nodes_[top_].close != c) {
                        emit(std::string_view(&nodes_[top_].close, 1));
                        pop();
                    }
                    pop();
                    emit(ch);
                }  // else: matches nothing open, dropped
                if (top_ == kNone) return false;
            } else {
                emit(ch);
            }
            return true;
        }
        if (escape_) {
            emit(ch);
            escape_ = false;
        } else if (c == '\\') {
            emit(ch);
            escape_ = true;
        } else if (c == '\n') {
            emit("\\n");
        } else if (c == '\r') {
            // dropped
        } else if (c == '"') {
            std::size_t j = pos_;
            while (j < in_.size()) {
                const std::size_t w = white_space_at(in_, j);
                if (w == 0) break;
                j += w;
            }
            if (j == in_.size() || in_[j] == ',' || in_[j] == ':' || in_[j] == ']' || in_[j] == '}') {
                emit(ch);
                in_string_ = false;
            } else {
                emit("\\\"");
            }
        } else {
            emit(ch);
        }
        return true;
    }

    bool at_end() const { return pos_ >= in_.size(); }

private:
    struct Node {
        char close;
        std::size_t below;
    };

    void push(char close) {
        nodes_.push_back(Node{close, top_});
        top_ = nodes_.size() - 1;
        ++(close == ']' ? open_square_ : open_curly_);
        ++depth_;
        depth_hint_ = std::max(depth_hint_, depth_);
    }
    void pop() {
        --(nodes_[top_].close == ']' ? open_square_ : open_curly_);
        top_ = nodes_[top_].below;
        --depth_;
    }

    // The string just opened runs to the end of the input, so every later cut, and the
    // whole input, is finished by closing this string and then the open brackets. When
    // that cannot be valid JSON (a member name closed by "}"), none of them can parse.
    void doom_if_unclosable() {
        JsonPrefixCheck probe = prefix_;
        bool ok = probe.feed('"');
        for (std::size_t n = top_; ok && n != kNone; n = nodes_[n].below)
            ok = probe.feed(static_cast<unsigned char>(nodes_[n].close));
        if (!ok) hopeless_ = true;
    }

    // Appends one character (or an escape) and keeps the bookkeeping of the output:
    // where the trailing run of white space, "," and ":" has its first "," or ":", and
    // the prefix check.
    void emit(std::string_view chunk) {
        const std::size_t at = out_.size();
        bool hard = true;
        if (chunk.size() == 1) {
            const char c = chunk[0];
            out_.push_back(c);
            if (c == ',' || c == ':') {
                hard = false;
                if (run_separator_ == kNone) run_separator_ = at;
            } else if ((c >= 0x09 && c <= 0x0D) || c == ' ') {
                hard = false;
            }
        } else {
            out_.append(chunk);
            hard = white_space_at(chunk, 0) != chunk.size();
        }
        if (hard) run_separator_ = kNone;
        if (!check_) return;
        if (failed_at_ == kNone) {
            for (std::size_t k = 0; k < chunk.size(); ++k) {
                if (!prefix_.feed(static_cast<unsigned char>(chunk[k]))) {
                    failed_at_ = at + k;
                    break;
                }
            }
        }
        // A character that no finishing can cut off, at or after the failure: every
        // later cut keeps the failed byte.
        if (failed_at_ != kNone && hard) hopeless_ = true;
    }

    std::string_view in_;
    bool check_;
    const std::uint32_t* string_end_;
    std::size_t pos_ = 0;
    std::string out_;
    bool in_string_ = false;
    bool escape_ = false;
    std::vector<Node> nodes_;  // persistent stack: a node is never changed once pushed
    std::size_t top_ = kNone;
    std::size_t open_square_ = 0;
    std::size_t open_curly_ = 0;
    std::size_t depth_ = 0;
    std::size_t depth_hint_ = 0;
    std::size_t run_separator_ = kNone;
    JsonPrefixCheck prefix_;
    std::size_t failed_at_ = kNone;
    bool hopeless_ = false;
};

// A trimmed text with the positions of its last closing brackets (ascending). Only the
// last kMaxShorterCuts of any tail are ever cut at, and a tail's closing brackets are
// a suffix of the text's, so these are all the cuts any tail needs.
//
// string_end[p]: where the repair ends a string whose text starts at p (no escape
// pending): the first quote from p on that is not escaped and is followed, past white
// space, by ",", ":", "]", "}" or the end of the text; kNoEnd when the string runs to
// the end. It depends only on the text from p on, so one table serves every tail.
struct LooseText {
    std::string_view text;
    std::vector<std::size_t> last_closers;
    std::vector<std::uint32_t> string_end;  // empty for texts of 4 GiB and more
};

// True when the quote at s[q] ends a string: past white space comes the end or one of , : ] }.
bool quote_ends_string(std::string_view s, std::size_t q) {
    std::size_t j = q + 1;
    while (j < s.size()) {
        const std::size_t w = white_space_at(s, j);
        if (w == 0) break;
        j += w;
    }
    return j == s.size() || s[j] == ',' || s[j] == ':' || s[j] == ']' || s[j] == '}';
}

LooseText index_text(std::string_view raw) {
    LooseText t;
    t.text = trim_white_space(raw);
    const std::string_view s = t.text;
    for (std::size_t i = s.size(); i > 0 && t.last_closers.size() < kMaxShorterCuts; --i) {
        const char c = s[i - 1];
        if (c == ']' || c == '}') t.last_closers.push_back(i - 1);
    }
    std::reverse(t.last_closers.begin(), t.last_closers.end());

    if (s.size() >= kNoEnd) return t;
    t.string_end.assign(s.size() + 1, kNoEnd);
    auto end_from = [&](std::size_t p) { return p < s.size() ? t.string_end[p] : kNoEnd; };
    for (std::size_t p = s.size(); p-- > 0;) {
        if (s[p] == '"') {
            t.string_end[p] = quote_ends_string(s, p) ? static_cast<std::uint32_t>(p) : end_from(p + 1);
        } else if (s[p] == '\\') {
            const std::size_t next = p + 1;  // the escaped character, taken whole
            t.string_end[p] = next < s.size() ? end_from(next + char_length_at(s, next)) : kNoEnd;
        } else {
            t.string_end[p] = end_from(p + char_length_at(s, p));
        }
    }
    return t;
}

// A quick structural walk of the repair of the tail at `begin` that answers true only
// when neither the whole tail nor any of its `cuts` (relative, ascending) can parse once
// repaired. It follows the repair's rules for brackets, feeds the prefix check the
// output without the text of strings (whose end the table gives, so a string costs one
// step; its text could only make a parse fail), and holds back a trailing run of ",",
// ":" and white space, which the finish of a cut drops. Each candidate is judged by the
// state it ends in plus the quote and brackets that would close it.
bool repairs_cannot_parse(const LooseText& t, std::size_t begin, const std::vector<std::size_t>& cuts) {
    const std::string_view s = t.text.substr(begin);
    const std::uint32_t* string_end = t.string_end.data() + begin;
    JsonPrefixCheck check;
    std::string stack;  // closing brackets expected, innermost last
    std::size_t open_square = 0, open_curly = 0;
    std::string held;   // trailing "," ":" and white space not yet fed
    std::size_t k = 0;  // next cut

    auto feed = [&](std::string_view bytes) {
        for (char c : held) check.feed(static_cast<unsigned char>(c));
        held.clear();
        for (char c : bytes) check.feed(static_cast<unsigned char>(c));
    };
    // Whether the output so far, finished (`quote`: an open string closed), may parse.
    auto may_parse = [&](bool quote) {
        JsonPrefixCheck probe = check;
        bool ok = !quote || probe.feed('"');
        for (std::size_t n = stack.size(); ok && n-- > 0;) ok = probe.feed(static_cast<unsigned char>(stack[n]));
        return ok;
    };
    auto pop = [&] {
        --(stack.back() == ']' ? open_square : open_curly);
        stack.pop_back();
    };

    std::size_t p = 0;
    while (p < s.size()) {
        if (check.failed()) return true;  // failed on output that no finish drops
        const char c = s[p];
        std::size_t next = p + char_length_at(s, p);
        if (c == '"') {
            feed("\"");
            const std::uint32_t end = string_end[p + 1];
            const std::size_t stop = end == kNoEnd ? s.size() : end - begin;  // the table holds text positions
            // Cuts inside the string finish by closing it.
            if (k < cuts.size() && cuts[k] < stop) {
                if (may_parse(true)) return false;
                while (k < cuts.size() && cuts[k] < stop) ++k;
            }
            if (end == kNoEnd) return !may_parse(true);  // the whole tail ends inside it
            check.feed('"');
            next = end - begin + 1;
        } else if (c == '[' || c == '{') {
            feed(std::string_view(&c, 1));
            stack += c == '[' ? ']' : '}';
            ++(c == '[' ? open_square : open_curly);
        } else if (c == ']' || c == '}') {
            if (!stack.empty() && ((c == ']' ? open_square : open_curly) > 0)) {
                while (stack.back() != c) {
                    feed(std::string_view(&stack.back(), 1));
                    pop();
                }
                pop();
                feed(std::string_view(&c, 1));
            }
            if (stack.empty()) {
                // The value closed: every later cut repairs to this same text.
                return !may_parse(false);
            }
        } else if (c == ',' || c == ':' || white_space_at(s, p) == next - p) {
            held.append(s.substr(p, next - p));
        } else {
            feed(s.substr(p, next - p));
        }
        p = next;
        if (k < cuts.size() && cuts[k] < p) {
            if (may_parse(false)) return false;
            while (k < cuts.size() && cuts[k] < p) ++k;
        }
    }
    if (check.failed()) return true;
    return !may_parse(false);
}

// Reads the tail of `t` that begins with the opening bracket at `begin`.
std::optional<Json> parse_tail(const LooseText& t, std::size_t begin, bool* cut_in_string = nullptr) {
    const std::string_view tail = t.text.substr(begin);
    const auto first_cut = std::lower_bound(t.last_closers.begin(), t.last_closers.end(), begin);
    std::vector<std::size_t> cuts;
    cuts.reserve(static_cast<std::size_t>(t.last_closers.end() - first_cut));
    for (auto it = first_cut; it != t.last_closers.end(); ++it) cuts.push_back(*it - begin);

    // The tail up to its last closing bracket, as it stands.
    if (!cuts.empty()) {
        if (auto value = strict_parse(tail.substr(0, cuts.back() + 1))) return value;
    }

    if (!t.string_end.empty() && repairs_cannot_parse(t, begin, cuts)) return std::nullopt;

    RepairPass pass(tail, /*check_prefix=*/true, t.string_end.empty() ? nullptr : t.string_end.data() + begin);
    std::vector<Finish> finishes;
    finishes.reserve(cuts.size());
    const RepairPass::Stop stop = pass.run(cuts.data(), cuts.size(), finishes);

    // The whole tail repaired. A pass that stopped early read the whole tail as far as
    // it matters: what follows a closed top-level value is discarded anyway.
    std::optional<Finish> tried;
    std::optional<Json> tried_value;
    std::optional<Json> fallback;
    if (stop != RepairPass::Stop::Hopeless) {
        const Finish whole = pass.finish();
        if (!pass.cannot_parse(whole)) {
            tried = whole;
            tried_value = strict_parse(pass.text(whole));
            if (tried_value && !whole.in_string) return tried_value;
            fallback = tried_value;
        }
    }

    // Shorter cuts, the last first. A cut past the point where the pass stopped gives
    // the whole tail's text again (closed value: it failed above) or cannot parse.
    for (std::size_t k = cuts.size(); k-- > 0;) {
        if (k >= finishes.size()) continue;
        const Finish& f = finishes[k];
        if (pass.cannot_parse(f)) continue;
        if (!(tried && *tried == f)) {
            tried = f;
            tried_value = strict_parse(pass.text(f));
        }
        if (tried_value) return tried_value;
    }
    if (fallback && cut_in_string) *cut_in_string = true;
    return fallback;
}

bool holds_key(const std::optional<Json>& value, const std::string& key) {
    return value && value->is_object() && value->contains(key);
}

}  // namespace

RepairedJson repair_json_text(std::string_view text) {
    RepairPass pass(text, /*check_prefix=*/false, /*string_end=*/nullptr);
    while (!pass.at_end() && pass.step()) {
    }
    const Finish f = pass.finish();
    return RepairedJson{pass.text(f), f.in_string};
}

LooseJson read_json_loose(std::string_view text) {
    const LooseText t = index_text(text);
    const std::size_t begin = t.text.find_first_of("[{");
    if (begin == std::string_view::npos) return {};
    LooseJson out;
    out.value = parse_tail(t, begin, &out.cut_in_string);
    return out;
}

std::optional<Json> parse_json_loose(std::string_view text) { return read_json_loose(text).value; }

std::optional<Json> find_json_with_key(std::string_view text, std::string_view key) {
    // Trimming cuts off no occurrence: the quoted key begins and ends with a quote.
    const LooseText t = index_text(text);
    const std::string_view s = t.text;
    std::string needle;
    needle.reserve(key.size() + 2);
    needle.append(1, '"').append(key).append(1, '"');
    const std::string key_text(key);

    // Occurrences are visited from the last backwards, so the brace before each never
    // moves right. An occurrence after the brace last read shares that brace (nothing
    // between them holds a "{"): the same tail, the same answer, so it is not read again.
    std::size_t last_brace = kNone;
    for (std::size_t at = s.rfind(needle); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : s.rfind(needle, at - 1)) {
        if (last_brace != kNone && at > last_brace) continue;
        const std::size_t brace = at == 0 ? std::string_view::npos : s.rfind('{', at - 1);
        if (brace == std::string_view::npos) break;  // no "{" before this one or any earlier one
        last_brace = brace;
        if (auto value = parse_tail(t, brace); holds_key(value, key_text)) return value;
    }

    const std::size_t begin = s.find_first_of("[{");
    if (begin == std::string_view::npos || begin == last_brace) return std::nullopt;
    if (auto value = parse_tail(t, begin); holds_key(value, key_text)) return value;
    return std::nullopt;
}

}  // namespace velkaro
