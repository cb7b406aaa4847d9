// Reading the PvP coach add-on's saved variables (a subset of Lua) into JSON, and its
// tables as lists.
#include "game_parsers/wow_coach_lua.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "game_parsers/common/log_time.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' || c == 'x' ||
           c == 'X' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void skip_blanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            ++pos;
        } else if (c == '-' && pos + 1 < text.size() && text[pos + 1] == '-') {
            const auto nl = text.find('\n', pos);
            pos = nl == std::string_view::npos ? text.size() : nl;
        } else {
            return;
        }
    }
}

std::optional<std::int64_t> read_i64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

Json integer_json(std::int64_t v) { return v >= 0 ? Json(static_cast<std::uint64_t>(v)) : Json(v); }

Result<Json> parse_string(std::string_view text, std::size_t& pos) {
    const char quote = text[pos++];
    std::string bytes;
    while (true) {
        if (pos >= text.size()) return fail("a string is not closed");
        const char c = text[pos++];
        if (c == quote) break;
        if (c != '\\') {
            bytes.push_back(c);
            continue;
        }
        if (pos >= text.size()) return fail("an escape at the very end");
        const char e = text[pos++];
        if (e == 'n' || e == '\n') {
            bytes.push_back('\n');
        } else if (e == 'r') {
            bytes.push_back('\r');
        } else if (e == 't') {
            bytes.push_back('\t');
        } else if (e >= '0' && e <= '9') {
            unsigned v = static_cast<unsigned>(e - '0');
            for (int i = 0; i < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++i)
                v = v * 10 + static_cast<unsigned>(text[pos++] - '0');
            bytes.push_back(static_cast<char>(std::min(v, 255u)));
        } else {
            bytes.push_back(e);
        }
    }
    return Json(decode_utf8_lossy(bytes));
}

Result<Json> parse_value(std::string_view text, std::size_t& pos, std::size_t depth);

Result<Json> parse_table(std::string_view text, std::size_t& pos, std::size_t depth) {
    if (depth >= kMaxLuaNesting) return fail("at {}: tables nested deeper than {} levels", pos, kMaxLuaNesting);
    ++pos;  // "{"
    std::vector<Json> positional;
    Json keyed = Json::object();
    while (true) {
        skip_blanks(text, pos);
        if (pos >= text.size()) return fail("a table is not closed");
        const char c = text[pos];
        if (c == ',' || c == ';') {
            ++pos;
        } else if (c == '[') {
            ++pos;
            auto key = parse_value(text, pos, depth + 1);
            if (!key) return std::unexpected(key.error());
            if (auto r = expect_lua_char(text, pos, ']'); !r) return std::unexpected(r.error());
            if (auto r = expect_lua_char(text, pos, '='); !r) return std::unexpected(r.error());
            auto value = parse_value(text, pos, depth + 1);
            if (!value) return std::unexpected(value.error());
            keyed[key->is_string() ? key->get<std::string>() : key->dump()] = std::move(*value);
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            const std::size_t word_start = pos;
            const auto word = read_lua_name(text, pos);
            skip_blanks(text, pos);
            if (pos < text.size() && text[pos] == '=') {
                ++pos;
                auto value = parse_value(text, pos, depth + 1);
                if (!value) return std::unexpected(value.error());
                keyed[std::string(word)] = std::move(*value);
            } else {
                pos = word_start;
                auto value = parse_value(text, pos, depth + 1);
                if (!value) return std::unexpected(value.error());
                positional.push_back(std::move(*value));
            }
        } else if (c == '}') {
            ++pos;
            if (keyed.empty()) return Json(std::move(positional));
            for (std::size_t i = 0; i < positional.size(); ++i) keyed[std::to_string(i + 1)] = std::move(positional[i]);
            return keyed;
        } else {
            auto value = parse_value(text, pos, depth + 1);
            if (!value) return std::unexpected(value.error());
            positional.push_back(std::move(*value));
        }
    }
}

Result<Json> parse_value(std::string_view text, std::size_t& pos, std::size_t depth) {
    skip_blanks(text, pos);
    if (pos >= text.size()) return fail("a value is missing");
    const char c = text[pos];
    if (c == '"' || c == '\'') return parse_string(text, pos);
    if (c == '{') return parse_table(text, pos, depth);
    if (!(c >= '0' && c <= '9') && c != '-' && c != '.') {
        const auto word = read_lua_name(text, pos);
        if (word == "nil") return Json(nullptr);
        if (word == "true") return Json(true);
        if (word == "false") return Json(false);
        return fail("at {}: unknown value \"{}\"", pos, word);
    }
    const std::size_t start = pos;
    while (pos < text.size() && is_number_byte(text[pos])) ++pos;
    const auto run = text.substr(start, pos - start);
    if (const auto i = read_i64(run)) return integer_json(*i);
    if (const auto d = parse_float_exact(run)) return std::isinf(*d) ? Json(nullptr) : Json(*d);
    return fail("not a number: {}", run);
}

}  // namespace

std::string_view read_lua_name(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && is_name_byte(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

Result<void> expect_lua_char(std::string_view text, std::size_t& pos, char c) {
    skip_blanks(text, pos);
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return {};
    }
    return fail("at {}: '{}' expected", pos, c);
}

Result<Json> parse_lua_value(std::string_view text, std::size_t& pos) { return parse_value(text, pos, 0); }

Result<Json> read_lua_assignments(std::string_view text) {
    Json globals = Json::object();
    std::size_t pos = 0;
    while (true) {
        skip_blanks(text, pos);
        if (pos >= text.size()) return globals;
        const auto name = read_lua_name(text, pos);
        if (name.empty()) return fail("at {}: a variable name expected", pos);
        if (auto r = expect_lua_char(text, pos, '='); !r) return std::unexpected(r.error());
        auto value = parse_lua_value(text, pos);
        if (!value) return std::unexpected(value.error());
        globals[std::string(name)] = std::move(*value);
    }
}

std::vector<const Json*> coach_value_as_list(const Json& value) {
    std::vector<const Json*> out;
    if (value.is_array()) {
        for (const auto& item : value) out.push_back(&item);
        return out;
    }
    if (!value.is_object()) return out;
    std::vector<std::pair<std::int64_t, const Json*>> indexed;
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::string_view key = it.key();
        if (const auto i = read_i64(key)) indexed.emplace_back(*i, &it.value());
    }
    std::stable_sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [i, v] : indexed) out.push_back(v);
    return out;
}

}  // namespace velkaro::game_parsers
