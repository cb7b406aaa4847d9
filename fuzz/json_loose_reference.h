// A plain, slow model of the lenient JSON reader, written step by step from its rules:
// every cut is repaired on its own and parsed as a whole, and find_json_with_key reads
// every occurrence. The fuzz target and the unit tests compare the real reader with it;
// the real one takes shortcuts that must never change a result.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkaro::reference {

using Json = nlohmann::ordered_json;

struct Char {
    std::string_view bytes;
    char32_t code = 0xFFFFFFFF;  // no code point: a byte outside well-formed UTF-8
};

// Splits text into characters; bytes that are not well-formed UTF-8 stand alone.
inline std::vector<Char> characters(std::string_view s) {
    std::vector<Char> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 1;
        char32_t code = c;
        char32_t min = 0;
        if (c >= 0x80) {
            if (c >= 0xC2 && c <= 0xDF) n = 2, code = c & 0x1F, min = 0x80;
            else if (c >= 0xE0 && c <= 0xEF) n = 3, code = c & 0x0F, min = 0x800;
            else if (c >= 0xF0 && c <= 0xF4) n = 4, code = c & 0x07, min = 0x10000;
            else n = 0;
            if (n != 0 && i + n <= s.size()) {
                for (std::size_t k = 1; k < n; ++k) {
                    const auto d = static_cast<unsigned char>(s[i + k]);
                    if ((d & 0xC0) != 0x80) {
                        n = 0;
                        break;
                    }
                    code = (code << 6) | (d & 0x3F);
                }
            } else {
                n = 0;
            }
            if (n == 0 || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                n = 1;
                code = 0xFFFFFFFF;
            }
        }
        out.push_back(Char{s.substr(i, n), code});
        i += n;
    }
    return out;
}

inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline bool is(const Char& c, char ascii) { return c.code == static_cast<char32_t>(ascii); }

struct Repaired {
    std::string text;
    bool closed_open_string = false;
};

inline Repaired repair(std::string_view input) {
    const std::vector<Char> chars = characters(input);
    std::string out;
    bool in_string = false;
    bool escape = false;
    std::vector<char> stack;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const Char& c = chars[i];
        if (!in_string) {
            if (is(c, '"')) {
                out += '"';
                in_string = true;
            } else if (is(c, '[') || is(c, '{')) {
                out += static_cast<char>(c.code);
                stack.push_back(is(c, '[') ? ']' : '}');
            } else if (is(c, ']') || is(c, '}')) {
                const char b = static_cast<char>(c.code);
                if (!stack.empty() && stack.back() == b) {
                    stack.pop_back();
                    out += b;
                } else {
                    bool deeper = false;
                    for (char s : stack) deeper = deeper || s == b;
                    if (deeper) {
                        while (stack.back() != b) {
                            out += stack.back();
                            stack.pop_back();
                        }
                        stack.pop_back();
                        out += b;
                    }
                }
                if (stack.empty()) break;
            } else {
                out.append(c.bytes);
            }
            continue;
        }
        if (escape) {
            out.append(c.bytes);
            escape = false;
        } else if (is(c, '\\')) {
            out += '\\';
            escape = true;
        } else if (is(c, '\n')) {
            out += "\\n";
        } else if (is(c, '\r')) {
        } else if (is(c, '"')) {
            std::size_t j = i + 1;
            while (j < chars.size() && is_white_space(chars[j].code)) ++j;
            if (j == chars.size() || is(chars[j], ',') || is(chars[j], ':') || is(chars[j], ']') || is(chars[j], '}')) {
                out += '"';
                in_string = false;
            } else {
                out += "\\\"";
            }
        } else {
            out.append(c.bytes);
        }
    }
    Repaired r;
    if (in_string) {
        out += '"';
        r.closed_open_string = true;
    }
    for (;;) {
        const std::vector<Char> o = characters(out);
        std::size_t end = o.size();
        while (end > 0 && is_white_space(o[end - 1].code)) --end;
        if (end == 0 || !(is(o[end - 1], ',') || is(o[end - 1], ':'))) break;
        std::size_t bytes = 0;
        for (std::size_t k = 0; k + 1 < end; ++k) bytes += o[k].bytes.size();
        out.resize(bytes);
    }
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) out += *it;
    r.text = std::move(out);
    return r;
}

// Nesting depth of a valid JSON text: brackets outside strings.
inline std::size_t depth(std::string_view s) {
    std::size_t d = 0, most = 0;
    bool in_string = false, escape = false;
    for (char c : s) {
        if (in_string) {
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            most = std::max(most, ++d);
        } else if (c == ']' || c == '}') {
            --d;
        }
    }
    return most;
}

inline std::optional<Json> strict(std::string_view s) {
    Json v = Json::parse(s.begin(), s.end(), nullptr, false);
    if (v.is_discarded() || depth(s) > 512) return std::nullopt;
    return v;
}

inline std::optional<Json> parse_loose(std::string_view text) {
    const std::vector<Char> chars = characters(text);
    std::size_t b = 0, e = chars.size();
    while (b < e && is_white_space(chars[b].code)) ++b;
    while (e > b && is_white_space(chars[e - 1].code)) --e;
    std::string trimmed;
    for (std::size_t k = b; k < e; ++k) trimmed.append(chars[k].bytes);
    const std::size_t start = trimmed.find_first_of("[{");
    if (start == std::string::npos) return std::nullopt;
    const std::string tail = trimmed.substr(start);
    const std::size_t last = tail.find_last_of("]}");
    if (last != std::string::npos) {
        if (auto v = strict(tail.substr(0, last + 1))) return v;
    }
    std::optional<Json> fallback;
    {
        const Repaired r = repair(tail);
        auto v = strict(r.text);
        if (v && !r.closed_open_string) return v;
        fallback = v;
    }
    std::size_t tried = 0;
    for (std::size_t k = tail.size(); k-- > 0 && tried < 120;) {
        if (tail[k] != ']' && tail[k] != '}') continue;
        ++tried;
        if (auto v = strict(repair(tail.substr(0, k + 1)).text)) return v;
    }
    return fallback;
}

inline std::optional<Json> find_with_key(std::string_view text, std::string_view key) {
    const std::string needle = "\"" + std::string(key) + "\"";
    const std::string k(key);
    auto holds = [&](const std::optional<Json>& v) { return v && v->is_object() && v->contains(k); };
    for (std::size_t at = text.rfind(needle); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : text.rfind(needle, at - 1)) {
        if (at == 0) break;
        const std::size_t brace = text.rfind('{', at - 1);
        if (brace == std::string_view::npos) continue;
        if (auto v = parse_loose(text.substr(brace)); holds(v)) return v;
    }
    if (auto v = parse_loose(text); holds(v)) return v;
    return std::nullopt;
}

}  // namespace velkaro::reference
