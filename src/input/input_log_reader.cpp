// The input log's reader: a byte-level strict read, a salvage read of damaged logs, the
// one-entry cache, and the records as JSON for those that pass them on (the pointer
// fields' own reader is in input_log_pointer_fields.cpp).
#include "input/input_log_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "input/input_log_files.h"
#include "util/json_sax.h"
#include "util/log.h"
#include "util/result_try.h"
#include "util/text.h"
#include "util/user_file.h"

namespace velkaro::input {

namespace {

constexpr int kMaxDepth = 128;

// A record key as the collector writes it, `name":`, packed into the low bytes of a
// little-endian word with the mask of its length; mask 0 for names too long for a word.
struct KeyWord {
    std::uint64_t word = 0;
    std::uint64_t mask = 0;
    std::size_t length = 0;
};
constexpr std::array<KeyWord, kMouseEventKeys.size()> make_key_words() {
    std::array<KeyWord, kMouseEventKeys.size()> out{};
    for (std::size_t k = 0; k < kMouseEventKeys.size(); ++k) {
        std::size_t n = 0;
        while (kMouseEventKeys[k][n] != '\0') ++n;
        if (n + 2 > 8) continue;
        KeyWord kw;
        kw.length = n + 2;
        for (std::size_t i = 0; i < kw.length; ++i) {
            const char c = i < n ? kMouseEventKeys[k][i] : (i == n ? '"' : ':');
            kw.word |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * i);
            kw.mask |= std::uint64_t{0xFF} << (8 * i);
        }
        out[k] = kw;
    }
    return out;
}
constexpr auto kKeyWords = make_key_words();
static_assert(std::endian::native == std::endian::little, "the key words are little-endian");

// A byte-level reader of the log text, built for speed on large logs: it reads the
// events straight into MouseEvent records without a generic JSON tree.
class LogReader {
public:
    LogReader(std::string_view text, bool lenient) : beg_(text.data()), p_(text.data()), end_(text.data() + text.size()), lenient_(lenient) { released_ = beg_; }

    const char* pos() const { return p_; }
    void seek(const char* p) { p_ = p; }
    bool at_end() const { return p_ >= end_; }
    const char* begin() const { return beg_; }
    const char* end() const { return end_; }

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    std::unexpected<Error> err(std::string msg) const { return err_at(std::move(msg), p_); }
    std::unexpected<Error> err_at(std::string msg, const char* at) const {
        std::size_t line = released_lines_, col = released_col_;
        for (const char* q = released_; q < at && q < end_; ++q) {
            if (*q == '\n') {
                ++line;
                col = 0;
            } else {
                ++col;
            }
        }
        return fail("{} at line {} column {}", msg, line, col);
    }

    // After an item of a list or an object: true on a comma (another item follows), false
    // on `close` (the end), both taken; an error on anything else or at the end of the text.
    Result<bool> next_item(char close, std::string_view what) {
        skip_ws();
        if (p_ >= end_) return err("EOF while parsing " + std::string(what));
        if (*p_ == ',') {
            ++p_;
            return true;
        }
        if (*p_ == close) {
            ++p_;
            return false;
        }
        return err(fmt::format("expected `,` or `{}`", close));
    }

    Result<void> expect(char c, const char* what) {
        skip_ws();
        if (p_ >= end_) return err("EOF while parsing " + std::string(what));
        if (*p_ != c) return err(fmt::format("expected `{}`", c));
        ++p_;
        return {};
    }

    // Reads one event (object or array form) at the current position into `e`, a
    // default record (the caller's slot in the list, so the record is never moved). Its
    // texts are shared with the events before it that hold the same ones.
    Result<void> event(MouseEvent& e) {
        auto r = read_event(e);
        if (r) {
            for (OptionalText* f : {&e.type.shared(), &e.cursor, &e.uin, &e.uir, &e.win, &e.label, &e.text, &e.proc}) keep_once(*f);
        }
        return r;
    }

    // Gives the memory of the text read so far back to the system, whole pages of it from
    // every `step` bytes on (they then read as zeros): for a text the caller owns and reads
    // no more. The lines and columns of the given part are counted first, for the messages.
    void release_behind(std::string_view owned, std::size_t step) {
        if (static_cast<std::size_t>(p_ - released_) < step) return;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto from = (reinterpret_cast<std::uintptr_t>(released_) + page - 1) / page * page;
        // A little before the position stays: a message may point at the character before it.
        const auto to = (reinterpret_cast<std::uintptr_t>(p_) - 256) / page * page;
        const auto* owned_end = owned.data() + owned.size();
        if (to <= from || released_ < owned.data() || p_ > owned_end) return;
        const char* upto = reinterpret_cast<const char*>(to);
        for (const char* q = released_; q < upto; ++q) {
            if (*q == '\n') {
                ++released_lines_;
                released_col_ = 0;
            } else {
                ++released_col_;
            }
        }
        released_ = upto;
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        released_any_ = true;
    }
    bool released_any() const { return released_any_; }

private:
    // The start of the text still held, and the line and column it starts at.
    const char* released_ = nullptr;
    std::size_t released_lines_ = 1, released_col_ = 0;
    bool released_any_ = false;

    // The texts met so far, each kept once; a log of ever new texts (typed words) stops
    // adding at the limit, its texts then kept by their events alone.
    static constexpr std::size_t kMaxKeptTexts = std::size_t{1} << 16;
    std::unordered_map<std::string_view, OptionalText> texts_;

    void keep_once(OptionalText& f) {
        if (!f) return;
        if (auto it = texts_.find(*std::as_const(f)); it != texts_.end()) {
            f.same_as(it->second);
        } else if (texts_.size() < kMaxKeptTexts) {
            const std::string& text = *std::as_const(f);
            texts_.emplace(std::string_view(text), f);
        }
    }

public:
    Result<void> read_event(MouseEvent& e) {
        skip_ws();
        if (p_ >= end_) return err("EOF while parsing a value");
        // Most records are in the collector's own form; read those in one go and leave
        // everything else (and every fault, with its message) to the general reader.
        if (const char* done = collector_form(e)) {
            p_ = done;
            return {};
        }
        e = MouseEvent{};
        if (*p_ == '{') {
            ++p_;
            std::uint32_t seen = 0;
            skip_ws();
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return err("missing field `t`");
            }
            while (true) {
                skip_ws();
                if (p_ >= end_) return err("EOF while parsing an object");
                if (*p_ != '"') return err("key must be a string");
                std::string_view key;
                std::string key_buf;
                if (auto r = string_token(key, key_buf); !r) return std::unexpected(r.error());
                if (auto r = expect(':', "an object"); !r) return std::unexpected(r.error());
                int k = key_index(key);
                if (k < 0) {
                    if (auto r = skip_value(0); !r) return r;
                } else {
                    if ((seen >> k) & 1u) {
                        if (!lenient_) return err(fmt::format("duplicate field `{}`", kMouseEventKeys[k]));
                    }
                    seen |= 1u << k;
                    if (auto r = field(e, k); !r) return r;
                }
                auto more = next_item('}', "an object");
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
            }
            for (int k = 0; k < 4; ++k)
                if (!((seen >> k) & 1u)) return err(fmt::format("missing field `{}`", kMouseEventKeys[k]));
            return {};
        }
        if (*p_ == '[') {
            ++p_;
            std::size_t n = 0;
            skip_ws();
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return err("invalid length 0, expected struct MouseEvent with 27 elements");
            }
            while (true) {
                if (n >= kMouseEventKeys.size()) return err("trailing characters: more than 27 values");
                if (auto r = field(e, static_cast<int>(n)); !r) return r;
                ++n;
                auto more = next_item(']', "a list");
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
            }
            if (n < 7) return err(fmt::format("invalid length {}, expected struct MouseEvent with 27 elements", n));
            return {};
        }
        auto start = p_;
        if (auto r = skip_value(0); !r) return r;
        return err_at("invalid type: expected struct MouseEvent", start);
    }

    // The collector's form of a record: an object without white space, every key known
    // and given once, the four required ones present, strings without escapes or control
    // characters, numbers in range, no null. Answers the end of the record, or null when
    // the record is in any other form (then `e` holds part of it and is to be reset).
    const char* collector_form(MouseEvent& e) const {
        const char* q = p_;
        if (*q != '{') return nullptr;
        ++q;
        std::uint32_t seen = 0;
        int last = -1;
        while (true) {
            if (q >= end_ || *q != '"') return nullptr;
            const char* key = ++q;
            // The collector writes the keys in table order: the key after the last one,
            // or the one after that, is tried first as one 8-byte compare of `name":`.
            int k = -1;
            if (end_ - key >= 8) {
                std::uint64_t w;
                std::memcpy(&w, key, 8);
                for (int c = last + 1; c <= last + 2 && c < static_cast<int>(kMouseEventKeys.size()); ++c) {
                    const KeyWord& kw = kKeyWords[static_cast<std::size_t>(c)];
                    if (kw.mask != 0 && (w & kw.mask) == kw.word) {
                        k = c;
                        q = key + kw.length;
                        break;
                    }
                }
            }
            if (k < 0) {
                while (q < end_ && *q != '"' && *q != '\\') ++q;
                if (q >= end_ || *q != '"') return nullptr;
                k = key_index(std::string_view(key, static_cast<std::size_t>(q - key)));
                if (k < 0) return nullptr;
                if (++q >= end_ || *q != ':') return nullptr;
                ++q;
            }
            if ((seen >> k) & 1u) return nullptr;
            seen |= 1u << k;
            last = k;
            if (q >= end_) return nullptr;
            if (!(q = collector_value(e, k, q))) return nullptr;
            if (q >= end_) return nullptr;
            if (*q == ',') {
                ++q;
                continue;
            }
            if (*q != '}') return nullptr;
            ++q;
            break;
        }
        return (seen & 0xFu) == 0xFu ? q : nullptr;
    }

    // One value of the collector's form for field `k` at `q`; answers its end or null.
    const char* collector_value(MouseEvent& e, int k, const char* q) const {
        switch (k) {
            case 0: return plain_int(q, e.t);
            case 1: return plain_int(q, e.x);
            case 2: return plain_int(q, e.y);
            case 3: return plain_string(q, e.type.own());
            case 4: return plain_string(q, e.cursor.emplace());
            case 5: return plain_float(q, e.cam_x.emplace());
            case 6: return plain_float(q, e.cam_y.emplace());
            case 7: return plain_int(q, e.key_class.emplace());
            case 8: return plain_int(q, e.key.emplace());
            case 9: return plain_int(q, e.mods.emplace());
            case 10: return plain_int(q, e.fx.emplace());
            case 11: return plain_int(q, e.fy.emplace());
            case 12: return plain_int(q, e.fw.emplace());
            case 13: return plain_int(q, e.fh.emplace());
            case 14: return plain_string(q, e.uin.emplace());
            case 15: return plain_string(q, e.uir.emplace());
            case 16: return plain_bool(q, e.uia);
            case 17: return plain_string(q, e.win.emplace());
            case 18: return plain_string(q, e.label.emplace());
            case 19: return plain_string(q, e.text.emplace());
            case 20: return plain_quad(q, e.ub.emplace());
            case 21: return plain_int(q, e.ubc.emplace());
            case 22: return plain_bool(q, e.pw);
            case 23: return plain_quad(q, e.fb.emplace());
            case 24: return plain_string(q, e.proc.emplace());
            case 25: return plain_int(q, e.ct.emplace());
            case 26: return plain_bool(q, e.pen);
            default: return nullptr;
        }
    }

    // An integer of at most 18 digits, no leading zero, not followed by a fraction or
    // exponent, that fits `T`.
    template <typename T>
    const char* plain_int(const char* q, T& out) const {
        bool negative = false;
        if (*q == '-') {
            if constexpr (std::is_unsigned_v<T>) return nullptr;
            negative = true;
            if (++q >= end_) return nullptr;
        }
        const char* d = q;
        std::uint64_t v = 0;
        while (q < end_ && *q >= '0' && *q <= '9') v = v * 10 + static_cast<std::uint64_t>(*q++ - '0');
        const auto n = q - d;
        if (n == 0 || n > 18 || (*d == '0' && n > 1)) return nullptr;
        if (q < end_ && (*q == '.' || *q == 'e' || *q == 'E')) return nullptr;
        if (negative) {
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return nullptr;
            out = static_cast<T>(-static_cast<std::int64_t>(v));
        } else {
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return nullptr;
            out = static_cast<T>(v);
        }
        return q;
    }

    // A number in JSON's grammar read as a finite double. A plain decimal of at most 15
    // digits and no exponent (the collector's camera points: "960.0", "1234.5") is its
    // digits as an integer divided by a power of ten: both are exact doubles and the
    // division rounds once, so the result is the correctly rounded value, the same bits
    // from_chars gives. Anything else goes through from_chars.
    const char* plain_float(const char* q, double& out) const {
        const char* b = q;
        const bool negative = *q == '-';
        if (negative) ++q;
        const char* d = q;
        std::uint64_t mantissa = 0;
        while (q < end_ && *q >= '0' && *q <= '9') mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q++ - '0');
        if (q == d || (*d == '0' && q - d > 1)) return nullptr;
        auto digits = q - d;
        std::ptrdiff_t fraction = 0;
        if (q < end_ && *q == '.') {
            const char* f = ++q;
            while (q < end_ && *q >= '0' && *q <= '9') mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q++ - '0');
            if (q == f) return nullptr;
            fraction = q - f;
            digits += fraction;
        }
        bool exponent = false;
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            exponent = true;
            ++q;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            const char* x = q;
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
            if (q == x) return nullptr;
        }
        if (!exponent && digits <= 15) {
            static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            const double v = static_cast<double>(mantissa) / kPow10[fraction];
            out = negative ? -v : v;
            return q;
        }
        const auto res = std::from_chars(b, q, out);
        if (res.ec != std::errc() || res.ptr != q || !std::isfinite(out)) return nullptr;
        return q;
    }

    // A string without escapes or control characters, valid UTF-8.
    const char* plain_string(const char* q, std::string& out) const {
        if (*q != '"') return nullptr;
        const char* b = ++q;
        bool high = false;
        while (q < end_) {
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') break;
            if (c == '\\' || c < 0x20) return nullptr;
            high = high || c >= 0x80;
            ++q;
        }
        if (q >= end_) return nullptr;
        const std::string_view s(b, static_cast<std::size_t>(q - b));
        if (high && !is_valid_utf8(s)) return nullptr;
        out.assign(s);
        return q + 1;
    }

    const char* plain_bool(const char* q, bool& out) const {
        if (end_ - q >= 4 && q[0] == 't' && q[1] == 'r' && q[2] == 'u' && q[3] == 'e') {
            out = true;
            return q + 4;
        }
        if (end_ - q >= 5 && q[0] == 'f' && q[1] == 'a' && q[2] == 'l' && q[3] == 's' && q[4] == 'e') {
            out = false;
            return q + 5;
        }
        return nullptr;
    }

    // Four integers between brackets, separated by bare commas.
    const char* plain_quad(const char* q, std::array<std::int32_t, 4>& out) const {
        if (*q != '[') return nullptr;
        for (std::size_t i = 0; i < 4; ++i) {
            if (++q >= end_ || !(q = plain_int(q, out[i])) || q >= end_) return nullptr;
            if (*q != (i == 3 ? ']' : ',')) return nullptr;
        }
        return q + 1;
    }

    // Skips any JSON value, checking its syntax.
    Result<void> skip_value(int depth) {
        if (depth > kMaxDepth) return err("recursion limit exceeded");
        skip_ws();
        if (p_ >= end_) return err("EOF while parsing a value");
        char c = *p_;
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++p_;
            skip_ws();
            if (p_ < end_ && *p_ == close) {
                ++p_;
                return {};
            }
            while (true) {
                if (c == '{') {
                    skip_ws();
                    if (p_ >= end_ || *p_ != '"') return err("key must be a string");
                    std::string_view k;
                    std::string kb;
                    if (auto r = string_token(k, kb); !r) return r;
                    if (auto r = expect(':', "an object"); !r) return r;
                }
                if (auto r = skip_value(depth + 1); !r) return r;
                auto more = next_item(close, "a value");
                if (!more) return std::unexpected(more.error());
                if (!*more) return {};
            }
        }
        if (c == '"') {
            std::string_view s;
            std::string b;
            return string_token(s, b);
        }
        if (literal("true") || literal("false") || literal("null")) return {};
        Number n;
        return number(n);
    }

private:
    struct Number {
        const char* begin = nullptr;
        const char* end = nullptr;
        bool negative = false;
        bool integral = true;
    };

    template <std::size_t N>
    bool literal(const char (&word)[N]) {
        constexpr std::size_t n = N - 1;
        if (static_cast<std::size_t>(end_ - p_) < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (p_[i] != word[i]) return false;
        p_ += n;
        return true;
    }

    Result<void> number(Number& n) {
        n.begin = p_;
        const char* q = p_;
        if (q < end_ && *q == '-') {
            n.negative = true;
            ++q;
        }
        if (q >= end_) return err("EOF while parsing a value");
        if (*q == '0') {
            ++q;
        } else if (*q >= '1' && *q <= '9') {
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        } else {
            return err("expected value");
        }
        if (q < end_ && *q == '.') {
            n.integral = false;
            ++q;
            if (q >= end_ || *q < '0' || *q > '9') return err_at("invalid number", q);
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            n.integral = false;
            ++q;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            if (q >= end_ || *q < '0' || *q > '9') return err_at("invalid number", q);
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        }
        n.end = q;
        p_ = q;
        return {};
    }

    static int hexval(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads a string token at p_ (which is '"'). Without escapes `out` views the text
    // itself; with escapes it views `buf`.
    Result<void> string_token(std::string_view& out, std::string& buf) {
        ++p_;
        const char* start = p_;
        bool high = false;
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                if (high && !is_valid_utf8(out)) return err("invalid unicode in string");
                return {};
            }
            if (c == '\\') break;
            if (c < 0x20) return err("control character found while parsing a string");
            if (c >= 0x80) high = true;
            ++p_;
        }
        if (p_ >= end_) return err("EOF while parsing a string");
        // Slow path with escapes.
        buf.assign(start, static_cast<std::size_t>(p_ - start));
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                if (!is_valid_utf8(buf)) return err("invalid unicode in string");
                out = buf;
                return {};
            }
            if (c < 0x20) return err("control character found while parsing a string");
            if (c != '\\') {
                buf.push_back(static_cast<char>(c));
                ++p_;
                continue;
            }
            ++p_;
            if (p_ >= end_) return err("EOF while parsing a string");
            char e = *p_++;
            switch (e) {
                case '"': buf.push_back('"'); break;
                case '\\': buf.push_back('\\'); break;
                case '/': buf.push_back('/'); break;
                case 'b': buf.push_back('\b'); break;
                case 'f': buf.push_back('\f'); break;
                case 'n': buf.push_back('\n'); break;
                case 'r': buf.push_back('\r'); break;
                case 't': buf.push_back('\t'); break;
                case 'u': {
                    auto u = hex4();
                    if (!u) return std::unexpected(u.error());
                    std::uint32_t cp = *u;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return err("lone leading surrogate in hex escape");
                        p_ += 2;
                        auto lo = hex4();
                        if (!lo) return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return err("unexpected end of hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return err("lone trailing surrogate in hex escape");
                    }
                    append_utf8(buf, cp);
                    break;
                }
                default: return err("invalid escape");
            }
        }
        return err("EOF while parsing a string");
    }

    Result<std::uint32_t> hex4() {
        if (end_ - p_ < 4) return err("EOF while parsing a string");
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexval(p_[i]);
            if (h < 0) return err("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return v;
    }

    static void append_utf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // The record key's index, found by length and first letter before comparing.
    static int key_index(std::string_view k) {
        // The length already matched: compare the name's own bytes, a fixed count.
        auto is = [&]<std::size_t N>(const char (&name)[N], int idx) {
            for (std::size_t i = 0; i < N - 1; ++i)
                if (k[i] != name[i]) return -1;
            return idx;
        };
        switch (k.size()) {
            case 1:
                switch (k[0]) {
                    case 't': return 0;
                    case 'x': return 1;
                    case 'y': return 2;
                    default: return -1;
                }
            case 2:
                switch (k[0]) {
                    case 'f':
                        switch (k[1]) {
                            case 'x': return 10;
                            case 'y': return 11;
                            case 'w': return 12;
                            case 'h': return 13;
                            case 'b': return 23;
                            default: return -1;
                        }
                    case 'u': return is("ub", 20);
                    case 'p': return is("pw", 22);
                    case 'c': return is("ct", 25);
                    default: return -1;
                }
            case 3:
                switch (k[0]) {
                    case 'k': return is("key", 8);
                    case 'u': return k[2] == 'n' ? is("uin", 14) : k[2] == 'r' ? is("uir", 15) : k[2] == 'a' ? is("uia", 16) : k[2] == 'c' ? is("ubc", 21) : -1;
                    case 'w': return is("win", 17);
                    case 'p': return is("pen", 26);
                    default: return -1;
                }
            case 4:
                switch (k[0]) {
                    case 't': return k[1] == 'y' ? is("type", 3) : is("text", 19);
                    case 'm': return is("mods", 9);
                    case 'p': return is("proc", 24);
                    default: return -1;
                }
            case 5:
                switch (k[0]) {
                    case 'c': return k[4] == 'x' ? is("cam_x", 5) : is("cam_y", 6);
                    case 'l': return is("label", 18);
                    default: return -1;
                }
            case 6: return is("cursor", 4);
            case 9: return is("key_class", 7);
            default: return -1;
        }
    }

    // Type error for the value at p_, naming what it is.
    std::unexpected<Error> type_error(const char* expected) {
        const char* at = p_;
        std::string what = "value";
        if (p_ < end_) {
            switch (*p_) {
                case '"': what = "string"; break;
                case '{': what = "map"; break;
                case '[': what = "sequence"; break;
                case 't': case 'f': what = "boolean"; break;
                case 'n': what = "null"; break;
                default: what = "number"; break;
            }
        }
        auto r = skip_value(0);
        if (!r) return std::unexpected(r.error());
        return err_at(fmt::format("invalid type: {}, expected {}", what, expected), at);
    }

    bool is_null() {
        skip_ws();
        return literal("null");
    }

    template <typename T>
    Result<T> integer(const char* expected) {
        skip_ws();
        if (p_ >= end_) return err("EOF while parsing a value");
        if (!(*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return type_error(expected);
        const char* at = p_;
        Number n;
        if (auto r = number(n); !r) return std::unexpected(r.error());
        std::string_view tok(n.begin, static_cast<std::size_t>(n.end - n.begin));
        if (!n.integral) return err_at(fmt::format("invalid type: floating point `{}`, expected {}", tok, expected), at);
        // The digits, at most 19 of them read by hand (they cannot overflow 64 bits);
        // longer ones go through from_chars, which knows where 64 bits end.
        const char* digits = n.begin + (n.negative ? 1 : 0);
        std::uint64_t mag = 0;
        bool fits = true;
        if (n.end - digits <= 19) {
            for (const char* q = digits; q < n.end; ++q) mag = mag * 10 + static_cast<std::uint64_t>(*q - '0');
        } else {
            fits = std::from_chars(digits, n.end, mag).ec == std::errc();
        }
        if (n.negative) {
            if constexpr (std::is_unsigned_v<T>) {
                return err_at(fmt::format("invalid value: integer `{}`, expected {}", tok, expected), at);
            } else {
                const std::uint64_t limit = static_cast<std::uint64_t>(-(std::numeric_limits<T>::min() + 1)) + 1;
                if (!fits || mag > limit)
                    return err_at(fmt::format("invalid value: integer `{}`, expected {}", tok, expected), at);
                return static_cast<T>(-static_cast<std::int64_t>(mag - 1) - 1);
            }
        }
        if (!fits || mag > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return err_at(fmt::format("invalid value: integer `{}`, expected {}", tok, expected), at);
        return static_cast<T>(mag);
    }

    template <typename T>
    Result<std::optional<T>> opt_integer(const char* expected) {
        if (is_null()) return std::optional<T>{};
        auto r = integer<T>(expected);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>{*r};
    }

    Result<std::optional<double>> opt_float() {
        if (is_null()) return std::optional<double>{};
        skip_ws();
        if (p_ >= end_) return err("EOF while parsing a value");
        if (!(*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return type_error("f64");
        const char* at = p_;
        Number n;
        if (auto r = number(n); !r) return std::unexpected(r.error());
        double v = 0;
        auto res = std::from_chars(n.begin, n.end, v);
        if (res.ec != std::errc() || !std::isfinite(v)) return err_at("number out of range", at);
        return std::optional<double>{v};
    }

    Result<std::string> str() {
        skip_ws();
        if (p_ >= end_) return err("EOF while parsing a value");
        if (*p_ != '"') return type_error("a string");
        std::string_view s;
        std::string buf;
        if (auto r = string_token(s, buf); !r) return std::unexpected(r.error());
        return std::string(s);
    }

    Result<std::optional<std::string>> opt_str() {
        if (is_null()) return std::optional<std::string>{};
        auto r = str();
        if (!r) return std::unexpected(r.error());
        return std::optional<std::string>{std::move(*r)};
    }

    Result<bool> boolean() {
        skip_ws();
        if (literal("true")) return true;
        if (literal("false")) return false;
        return type_error("a boolean");
    }

    Result<std::optional<std::array<std::int32_t, 4>>> opt_quad() {
        if (is_null()) return std::optional<std::array<std::int32_t, 4>>{};
        skip_ws();
        if (p_ >= end_) return err("EOF while parsing a value");
        if (*p_ != '[') return type_error("an array of length 4");
        const char* at = p_;
        ++p_;
        std::array<std::int32_t, 4> q{};
        std::size_t n = 0;
        skip_ws();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return err_at("invalid length 0, expected an array of length 4", at);
        }
        while (true) {
            if (n >= 4) {
                // Count the rest for the message.
                while (true) {
                    if (auto r = skip_value(0); !r) return std::unexpected(r.error());
                    ++n;
                    skip_ws();
                    if (p_ < end_ && *p_ == ',') { ++p_; continue; }
                    if (p_ < end_ && *p_ == ']') { ++p_; break; }
                    return err("expected `,` or `]`");
                }
                return err_at(fmt::format("invalid length {}, expected an array of length 4", n), at);
            }
            auto v = integer<std::int32_t>("i32");
            if (!v) return std::unexpected(v.error());
            q[n++] = *v;
            auto more = next_item(']', "a list");
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
        }
        if (n != 4) return err_at(fmt::format("invalid length {}, expected an array of length 4", n), at);
        return std::optional<std::array<std::int32_t, 4>>{q};
    }

    Result<void> field(MouseEvent& e, int k) {
        switch (k) {
            case 0: VELKARO_TRY_SET(e.t, integer<std::uint64_t>("u64")); break;
            case 1: VELKARO_TRY_SET(e.x, integer<std::int32_t>("i32")); break;
            case 2: VELKARO_TRY_SET(e.y, integer<std::int32_t>("i32")); break;
            case 3: VELKARO_TRY_SET(e.type, str()); break;
            case 4: VELKARO_TRY_SET(e.cursor, opt_str()); break;
            case 5: VELKARO_TRY_SET(e.cam_x, opt_float()); break;
            case 6: VELKARO_TRY_SET(e.cam_y, opt_float()); break;
            case 7: VELKARO_TRY_SET(e.key_class, opt_integer<std::uint8_t>("u8")); break;
            case 8: VELKARO_TRY_SET(e.key, opt_integer<std::uint32_t>("u32")); break;
            case 9: VELKARO_TRY_SET(e.mods, opt_integer<std::uint8_t>("u8")); break;
            case 10: VELKARO_TRY_SET(e.fx, opt_integer<std::int32_t>("i32")); break;
            case 11: VELKARO_TRY_SET(e.fy, opt_integer<std::int32_t>("i32")); break;
            case 12: VELKARO_TRY_SET(e.fw, opt_integer<std::int32_t>("i32")); break;
            case 13: VELKARO_TRY_SET(e.fh, opt_integer<std::int32_t>("i32")); break;
            case 14: VELKARO_TRY_SET(e.uin, opt_str()); break;
            case 15: VELKARO_TRY_SET(e.uir, opt_str()); break;
            case 16: VELKARO_TRY_SET(e.uia, boolean()); break;
            case 17: VELKARO_TRY_SET(e.win, opt_str()); break;
            case 18: VELKARO_TRY_SET(e.label, opt_str()); break;
            case 19: VELKARO_TRY_SET(e.text, opt_str()); break;
            case 20: VELKARO_TRY_SET(e.ub, opt_quad()); break;
            case 21: VELKARO_TRY_SET(e.ubc, opt_integer<std::uint8_t>("u8")); break;
            case 22: VELKARO_TRY_SET(e.pw, boolean()); break;
            case 23: VELKARO_TRY_SET(e.fb, opt_quad()); break;
            case 24: VELKARO_TRY_SET(e.proc, opt_str()); break;
            case 25: VELKARO_TRY_SET(e.ct, opt_integer<std::uint32_t>("u32")); break;
            case 26: VELKARO_TRY_SET(e.pen, boolean()); break;
            default: break;
        }
        return {};
    }

    const char* beg_;
    const char* p_;
    const char* end_;
    bool lenient_;
};

// The start of the next array element after a damaged stretch: a '{' or '[' that
// follows a ',' (white space aside). Strings are not tracked: the damage may have cut
// one open, so quote characters after it say nothing reliable.
const char* resync(const char* p, const char* end) {
    bool after_comma = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == ',') {
            after_comma = true;
        } else if ((c == '{' || c == '[') && after_comma) {
            return p;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            after_comma = false;
        }
    }
    return end;
}

}  // namespace

namespace {

// How much of a long log's text is read before its memory is given back.
constexpr std::size_t kReleaseStep = std::size_t{4} << 20;

std::unexpected<Error> too_many_events(std::size_t count, std::size_t limit) {
    return fail("{}: input log holds {} events, over the limit of {}", kTooLargeCode, count, limit);
}

}  // namespace

namespace {

// The strict read; `owned`: the text is the caller's to give up as it is read (see
// LogReader::release_behind), and nothing reads it afterwards but a read of its file again.
Result<MouseLog> read_strict(std::string_view text, std::size_t max_events, bool owned, bool* released) {
    LogReader r(text, false);
    struct Tell {
        LogReader& r;
        bool* released;
        ~Tell() {
            if (released) *released = r.released_any();
        }
    } tell{r, released};
    MouseLog out;
    // A rough size guess saves re-allocations on large logs.
    out.reserve(std::min(text.size() / 90 + 1, max_events));
    // Events past the limit are read into one spare record: counted, never kept.
    MouseEvent spare;
    std::size_t count = 0;
    auto slot = [&]() -> MouseEvent& {
        if (out.size() < max_events) return out.emplace_back();
        spare = MouseEvent{};
        return spare;
    };
    if (auto e = r.expect('[', "a list"); !e) {
        r.skip_ws();
        if (r.at_end()) return r.err("EOF while parsing a value");
        return std::unexpected(e.error());
    }
    r.skip_ws();
    if (!r.at_end() && *r.pos() == ']') {
        r.seek(r.pos() + 1);
    } else {
        while (true) {
            if (auto ev = r.event(slot()); !ev) return std::unexpected(ev.error());
            ++count;
            if (owned) r.release_behind(text, kReleaseStep);
            r.skip_ws();
            if (r.at_end()) return r.err("EOF while parsing a list");
            char c = *r.pos();
            r.seek(r.pos() + 1);
            if (c == ',') continue;
            if (c == ']') break;
            return r.err_at("expected `,` or `]`", r.pos() - 1);
        }
    }
    r.skip_ws();
    if (!r.at_end()) return r.err("trailing characters");
    if (count > max_events) return too_many_events(count, max_events);
    return out;
}

}  // namespace

Result<MouseLog> parse_input_log_strict(std::string_view text, std::size_t max_events) {
    return read_strict(text, max_events, false, nullptr);
}

Result<SalvageResult> parse_input_log_salvage(std::string_view text, std::size_t max_events) {
    LogReader r(text, true);
    SalvageResult out;
    std::size_t count = 0;  // events that read (those past the limit are not kept)
    auto check = [&]() -> Result<SalvageResult> {
        if (count > max_events) return too_many_events(count, max_events);
        return std::move(out);
    };
    r.skip_ws();
    if (r.at_end()) return r.err("EOF while parsing a value");
    if (*r.pos() != '[') {
        // Say what stands there, like a generic reader would.
        char c = *r.pos();
        if (c == '{') return r.err("invalid type: map, expected a sequence");
        return r.err("expected value");
    }
    r.seek(r.pos() + 1);
    r.skip_ws();
    if (!r.at_end() && *r.pos() == ']') return out;
    MouseEvent spare;
    while (!r.at_end()) {
        const char* start = r.pos();
        ++out.elements;
        const bool keep = out.events.size() < max_events;
        MouseEvent* target = &spare;
        if (keep) target = &out.events.emplace_back();
        else spare = MouseEvent{};
        auto ev = r.event(*target);
        if (!ev && keep) out.events.pop_back();
        if (ev) {
            ++count;
            r.skip_ws();
            if (r.at_end()) break;  // truncated after a whole element
            char c = *r.pos();
            if (c == ',') {
                r.seek(r.pos() + 1);
                r.skip_ws();
                continue;
            }
            if (c == ']') break;
            // Garbage after an element: find the next element.
            r.seek(resync(r.pos(), r.end()));
            continue;
        }
        // An unreadable element that is still well-formed JSON is passed over whole;
        // a malformed stretch is skipped up to the next element start.
        r.seek(start);
        if (r.skip_value(0)) {
            r.skip_ws();
            if (r.at_end()) break;
            const char c = *r.pos();
            if (c == ',') {
                r.seek(r.pos() + 1);
                r.skip_ws();
                continue;
            }
            if (c == ']') break;
        }
        r.seek(resync(std::max(r.pos(), start + 1), r.end()));
    }
    return check();
}

namespace {

// The one cached log is kept as its bytes, not as its events: a list of events is
// several times the size of its text, so copying it for the cache cost as much as
// reading it, and reading the kept bytes again gives the same list at least as fast.
// A log larger than this is not kept: its reader holds its events, several times its
// size, and reading it again from the system's file cache costs little next to parsing it.
constexpr std::uint64_t kCachedLogMaxBytes = std::uint64_t{32} << 20;

struct CacheEntry {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::shared_ptr<const std::string> bytes;
    bool salvaged = false;  // the strict read failed and the salvage read gave the events
    std::size_t events = 0;
};

std::mutex& load_lock() {
    static std::mutex m;
    return m;
}
std::mutex& cache_lock() {
    static std::mutex m;
    return m;
}
std::optional<CacheEntry>& cache_slot() {
    static std::optional<CacheEntry> slot;
    return slot;
}

}  // namespace

void forget_cached_input_log() {
    std::optional<CacheEntry> gone;
    {
        std::lock_guard g(cache_lock());
        gone.swap(cache_slot());
    }
}

Result<MouseLog> load_input_log(const std::string& path) {
    auto log = log_for("auto_zoom");
    std::lock_guard load_guard(load_lock());

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("Metadata: {}", std::strerror(errno));
    // The cache key is the size plus the full-resolution modification time, so a log
    // rewritten within the same second is read again.
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    std::optional<CacheEntry> hit;
    {
        std::lock_guard g(cache_lock());
        auto& slot = cache_slot();
        if (slot && slot->path == path && slot->size == size && slot->mtime_ns == mtime_ns) hit = slot;
    }
    if (hit) {
        log->info("[MouseCache] Cache HIT for {} ({} events)", path, hit->events);
        if (!hit->salvaged) {
            if (auto strict = parse_input_log_strict(*hit->bytes)) return std::move(*strict);
        } else if (auto salvage = parse_input_log_salvage(*hit->bytes)) {
            return std::move(salvage->events);
        }
        // Not reached: the kept bytes read the same as when they were cached.
    }

    if (S_ISDIR(st.st_mode)) return fail("Read: {}", std::strerror(EISDIR));
    if (auto fits = check_json_size(size, kInputLogJsonLimits); !fits) return fail("{}: {}", kTooLargeCode, fits.error().message);
    const auto t0 = std::chrono::steady_clock::now();
    auto bytes = std::make_shared<std::string>();
    {
        // A regular file only: a FIFO named as a log would hold the reader forever.
        auto read = read_regular_file(path, kInputLogJsonLimits.max_bytes, "input log");
        if (!read) return fail("Read: {}", read.error().message);
        *bytes = std::move(*read);
    }
    const double read_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    MouseLog events;
    bool salvaged = false;
    // A log too long to be kept gives its text back as it is read: the text and its events
    // are not held in full together.
    const bool kept = size <= kCachedLogMaxBytes;
    bool released = false;
    auto strict = read_strict(*bytes, kInputLogMaxEvents, !kept, &released);
    auto over_limit = [](const Error& e) { return e.message.starts_with(kTooLargeCode); };
    if (strict) {
        events = std::move(*strict);
    } else if (over_limit(strict.error())) {
        // A log too large to read is not read again event by event.
        return std::unexpected(strict.error());
    } else {
        if (released) {
            // The salvage pass reads the whole text: read it again.
            bytes->clear();
            bytes->shrink_to_fit();
            auto again = read_regular_file(path, kInputLogJsonLimits.max_bytes, "input log");
            if (!again) return fail("Read: {}", again.error().message);
            *bytes = std::move(*again);
        }
        auto salvage = parse_input_log_salvage(*bytes);
        if (!salvage && over_limit(salvage.error())) return std::unexpected(salvage.error());
        if (!salvage) return fail("Parse: {}", salvage.error().message);
        const std::size_t skipped = salvage->elements - std::min(salvage->elements, salvage->events.size());
        log->warn("[MouseCache] {}: {} of {} events skipped, {} kept (the first that does not read: {})", path, skipped,
                  salvage->elements, salvage->events.size(), strict.error().message);
        if (salvage->events.empty()) {
            if (salvage->elements == 1) return fail("Parse: its one event could not be read ({})", strict.error().message);
            return fail("Parse: none of its {} events could be read (the first: {})", salvage->elements, strict.error().message);
        }
        events = std::move(salvage->events);
        salvaged = true;
    }
    const double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    log->info("[MouseCache] Cache MISS for {} — read {:.1f}s, parse {:.1f}s, {} events, {:.1f}MB", path, read_s, total_s,
              events.size(), static_cast<double>(size) / 1048576.0);
    if (kept) {
        std::lock_guard g(cache_lock());
        cache_slot() = CacheEntry{path, size, mtime_ns, std::move(bytes), salvaged, events.size()};
    }
    return events;
}

Result<Json> read_input_log_records(const std::filesystem::path& path, bool events_member) {
    auto doc = read_json_file(path.string(), kInputLogJsonLimits);
    if (!doc) return std::unexpected(doc.error());
    if (doc->is_array()) return std::move(*doc);
    if (events_member && doc->is_object()) {
        auto it = doc->find("events");
        if (it != doc->end() && it->is_array()) return std::move(*it);
    }
    return fail("not a JSON array ({})", path.string());
}

std::optional<Json> parse_input_log_line(std::string_view line) {
    return parse_json_value(line, {.what = "input log line", .max_bytes = kInputLogJsonLimits.max_bytes});
}

MouseLog load_input_log_for_video(const std::string& video_path) {
    const auto log = locate_input_log(std::filesystem::path(video_path));
    if (!log) return {};
    auto events = load_input_log(log.path.string());
    if (!events) return {};
    return std::move(*events);
}

}  // namespace velkaro::input
