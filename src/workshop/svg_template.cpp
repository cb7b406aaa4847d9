// Turning a designer's SVG into a colourable 32 x 32 template with everything unsafe
// removed.
#include "workshop/svg_template.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "util/text.h"

namespace velkaro::workshop {
namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) { return trim_unicode_white(s); }

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string xml_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

using Declarations = std::vector<std::pair<std::string, std::string>>;  // in text order

void read_class_rules(std::string_view content, std::vector<std::pair<std::string, Declarations>>& classes) {
    std::size_t q = 0;
    for (;;) {
        auto dot = content.find('.', q);
        if (dot == std::string_view::npos) return;
        auto open = content.find('{', dot + 1);
        if (open == std::string_view::npos) return;
        auto close = content.find('}', open + 1);
        if (close == std::string_view::npos) return;
        const std::string name(trim(content.substr(dot + 1, open - dot - 1)));
        std::string_view body = content.substr(open + 1, close - open - 1);
        Declarations decl;
        std::size_t start = 0;
        for (;;) {
            auto semi = body.find(';', start);
            std::string_view piece = body.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
            if (auto colon = piece.find(':'); colon != std::string_view::npos) {
                std::string prop(trim(piece.substr(0, colon)));
                std::string value(trim(piece.substr(colon + 1)));
                if (!prop.empty()) {
                    auto it = std::find_if(decl.begin(), decl.end(), [&](const auto& d) { return d.first == prop; });
                    if (it != decl.end()) it->second = value;
                    else decl.emplace_back(prop, value);
                }
            }
            if (semi == std::string_view::npos) break;
            start = semi + 1;
        }
        if (!decl.empty()) {
            auto it = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.first == name; });
            if (it != classes.end()) it->second = std::move(decl);
            else classes.emplace_back(name, std::move(decl));
        }
        q = close + 1;
    }
}

// A property name that may become an attribute: letters, digits and "-" only, and no
// event handler.
bool safe_property(std::string_view p) {
    if (p.empty() || lower(p).starts_with("on")) return false;
    return std::all_of(p.begin(), p.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}

// Removes <tag ...>...</tag> (and self-closed <tag .../>) for a tag name, any letter case.
std::string remove_element(std::string text, std::string_view tag) {
    const std::string open = "<" + lower(tag);
    for (;;) {
        const std::string low = lower(text);
        std::size_t at = std::string::npos;
        for (std::size_t p = low.find(open); p != std::string::npos; p = low.find(open, p + 1)) {
            const std::size_t after = p + open.size();
            if (after >= low.size() || !name_char(low[after])) {
                at = p;
                break;
            }
        }
        if (at == std::string::npos) return text;
        const auto gt = low.find('>', at);
        if (gt == std::string::npos) return text.substr(0, at);
        if (low[gt - 1] == '/') {
            text.erase(at, gt + 1 - at);
            continue;
        }
        const std::string close = "</" + lower(tag);
        auto end = low.find(close, gt);
        if (end == std::string::npos) return text.substr(0, at);
        auto end_gt = low.find('>', end);
        text.erase(at, (end_gt == std::string::npos ? low.size() : end_gt + 1) - at);
    }
}

}  // namespace

std::string normalize_color(std::string_view value) {
    std::string v = lower(trim(value));
    if (v.size() == 4 && v[0] == '#' &&
        std::all_of(v.begin() + 1, v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string{'#', v[1], v[1], v[2], v[2], v[3], v[3]};
    }
    return v;
}

std::vector<std::string> attr_values(std::string_view text, std::string_view name) {
    std::vector<std::string> out;
    const std::string pattern = std::string(name) + "=\"";
    std::size_t from = 0;
    for (;;) {
        auto at = text.find(pattern, from);
        if (at == std::string_view::npos) break;
        const std::size_t start = at + pattern.size();
        auto end = text.find('"', start);
        if (end != std::string_view::npos) out.emplace_back(trim(text.substr(start, end - start)));
        from = start + 1;
        if (end == std::string_view::npos) break;
    }
    return out;
}

std::optional<std::string> dominant_color(const std::vector<std::string>& values) {
    std::vector<std::pair<std::string, unsigned>> counts;  // first occurrence order
    for (const auto& v : values) {
        std::string n = normalize_color(v);
        if (n.empty() || n == "none" || n == "transparent" || n == "currentcolor" || n.starts_with("url(") || n.starts_with("{")) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == n; });
        if (it != counts.end()) ++it->second;
        else counts.emplace_back(n, 1);
    }
    if (counts.empty()) return std::nullopt;
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it->second > best->second) best = it;
    }
    return best->first;
}

std::string replace_attr_color(std::string_view text, std::string_view name, std::string_view color,
                               std::string_view placeholder) {
    const std::string pattern = std::string(name) + "=\"";
    std::string out;
    std::size_t at = 0;
    for (;;) {
        auto hit = text.find(pattern, at);
        if (hit == std::string_view::npos) break;
        const std::size_t start = hit + pattern.size();
        auto end = text.find('"', start);
        if (end == std::string_view::npos) break;
        out.append(text.substr(at, start - at));
        std::string_view value = text.substr(start, end - start);
        if (normalize_color(value) == color) out += placeholder;
        else out += value;
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

std::string sanitize_svg(std::string_view input) {
    std::string text(input);
    for (const char* tag : {"script", "foreignObject", "iframe", "object", "embed"}) text = remove_element(std::move(text), tag);
    // Attributes: drop on* handlers and references that are scripts or lie outside.
    std::string out;
    out.reserve(text.size());
    bool in_tag = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!in_tag) {
            out += c;
            if (c == '<') in_tag = true;
            ++i;
            continue;
        }
        if (c == '>') {
            in_tag = false;
            out += c;
            ++i;
            continue;
        }
        if (is_ws(static_cast<unsigned char>(c))) {
            // An attribute may start after white space.
            std::size_t n = i;
            while (n < text.size() && is_ws(static_cast<unsigned char>(text[n]))) ++n;
            std::size_t name_end = n;
            while (name_end < text.size() && name_char(text[name_end])) ++name_end;
            if (name_end > n && name_end < text.size() && text[name_end] == '=') {
                const std::string name = lower(text.substr(n, name_end - n));
                std::size_t v = name_end + 1;
                std::size_t value_end = v;
                std::string value;
                if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
                    const char q = text[v];
                    auto close = text.find(q, v + 1);
                    value_end = close == std::string::npos ? text.size() : close + 1;
                    value = text.substr(v + 1, (close == std::string::npos ? text.size() : close) - v - 1);
                } else {
                    while (value_end < text.size() && !is_ws(static_cast<unsigned char>(text[value_end])) && text[value_end] != '>') ++value_end;
                    value = text.substr(v, value_end - v);
                }
                std::string lv = lower(trim(value));
                lv.erase(std::remove_if(lv.begin(), lv.end(), [](unsigned char ch) { return is_ws(ch); }), lv.end());
                const bool handler = name.starts_with("on");
                const bool reference = name == "href" || name == "xlink:href" || name == "src";
                const bool bad_ref = reference && !lv.starts_with("#") && !lv.starts_with("data:image/");
                const bool script_value = lv.find("javascript:") != std::string::npos;
                if (!(handler || bad_ref || script_value)) out.append(text, i, value_end - i);
                i = value_end;
                continue;
            }
            out.append(text, i, n - i);
            i = n;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string prepare_svg_template(std::string_view input) {
    std::string text(input);
    // 1-4: style blocks, their class rules, and their removal ranges.
    std::vector<std::pair<std::string, Declarations>> classes;
    std::vector<std::pair<std::size_t, std::size_t>> removals;
    std::size_t p = 0;
    for (;;) {
        auto s = text.find("<style", p);
        if (s == std::string::npos) break;
        auto gt = text.find('>', s);
        if (gt == std::string::npos) {
            p = s + 1;
            continue;
        }
        auto end = text.find("</style>", gt + 1);
        if (end == std::string::npos) {
            p = s + 1;
            continue;
        }
        read_class_rules(std::string_view(text).substr(gt + 1, end - gt - 1), classes);
        const std::size_t after = end + 8;
        std::size_t from = s, to = after;
        if (auto d = text.rfind("<defs", s); d != std::string::npos) {
            std::string_view between = trim(std::string_view(text).substr(d, s - d));
            auto first_gt = between.find('>');
            if (first_gt != std::string_view::npos && trim(between.substr(first_gt + 1)).empty()) {
                std::size_t k = after;
                while (k < text.size() && is_ws(static_cast<unsigned char>(text[k]))) ++k;
                if (std::string_view(text).substr(k).starts_with("</defs>")) {
                    from = d;
                    to = text.find("</defs>", after) + 7;
                }
            }
        }
        removals.emplace_back(from, to);
        p = after;
    }
    for (auto it = removals.rbegin(); it != removals.rend(); ++it) text.erase(it->first, it->second - it->first);
    // 5: the XML declaration.
    if (trim(text).starts_with("<?xml")) {
        if (auto q = text.find("?>"); q != std::string::npos) {
            std::size_t k = q + 2;
            while (k < text.size() && is_ws(static_cast<unsigned char>(text[k]))) ++k;
            text = text.substr(k);
        }
    }
    // 6: class rules become attributes (values escaped, unsafe properties dropped).
    for (const auto& [name, decl] : classes) {
        std::string attrs;
        for (const auto& [prop, value] : decl) {
            if (!safe_property(prop)) continue;
            if (!attrs.empty()) attrs += ' ';
            attrs += prop + "=\"" + xml_escape(value) + "\"";
        }
        text = replace_every(text, "class=\"" + name + "\"", attrs);
    }
    // 7: colour placeholders.
    if (auto c = dominant_color(attr_values(text, "fill"))) text = replace_attr_color(text, "fill", *c, "{COLOR}");
    if (auto k = dominant_color(attr_values(text, "stroke"))) text = replace_attr_color(text, "stroke", *k, "{STROKE}");
    // 8: fit the canvas into 32 x 32, honouring the viewBox origin.
    if (auto vb = text.find("viewBox=\""); vb != std::string::npos) {
        const std::size_t start = vb + 9;
        if (auto q = text.find('"', start); q != std::string::npos) {
            const std::string value = text.substr(start, q - start);
            std::vector<double> nums;
            std::size_t i = 0;
            while (i < value.size()) {
                while (i < value.size() && is_ws(static_cast<unsigned char>(value[i]))) ++i;
                std::size_t j = i;
                while (j < value.size() && !is_ws(static_cast<unsigned char>(value[j]))) ++j;
                if (j > i) {
                    const std::string piece = value.substr(i, j - i);
                    char* endp = nullptr;
                    const double d = std::strtod(piece.c_str(), &endp);
                    if (endp == piece.c_str() + piece.size()) nums.push_back(d);
                }
                i = j;
            }
            if (nums.size() == 4) {
                const double x = nums[0], y = nums[1], w = nums[2], h = nums[3];
                const bool fits = !(std::fabs(w - 32) > 0.1) && !(std::fabs(h - 32) > 0.1);
                const bool usable = std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0;
                if (!fits && usable) {
                    text = replace_every(text, "viewBox=\"" + value + "\"", "viewBox=\"0 0 32 32\"");
                    const double sx = 32 / w, sy = 32 / h;
                    const double s = std::min(sx, sy);
                    double tx = 0, ty = 0;
                    if (sy > sx) ty = (32 - h * sx) * 0.5;
                    else tx = (32 - w * sy) * 0.5;
                    tx -= x * s;
                    ty -= y * s;
                    auto g = text.find('>');
                    auto c = text.rfind("</svg>");
                    if (g != std::string::npos && c != std::string::npos && g < c) {
                        text = text.substr(0, g + 1) + fmt::format("<g transform=\"translate({:.2f},{:.2f}) scale({:.4f})\">", tx, ty, s) +
                               text.substr(g + 1, c - g - 1) + "</g></svg>";
                    }
                }
            }
        }
    }
    return sanitize_svg(text);
}

}  // namespace velkaro::workshop
