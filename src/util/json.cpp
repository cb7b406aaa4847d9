// The strict JSON reader (depth, size and duplicate-key limits), the writer that refuses
// what JSON cannot carry, and the descriptions of values in error texts.
#include "util/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "util/user_file.h"

// The one home of the member functions that util/json.h declares extern.
template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace velkaro {
namespace {

// Builds the value like nlohmann's own DOM parser (whose SAX driver keeps its own stack,
// so reading never recurses), refusing nesting beyond the limit and, when asked, a key
// given twice in one object.
class LimitedDom {
public:
    LimitedDom(Json& root, std::string_view text, const JsonLimits& limits, bool messages)
        : dom_(root, /*allow_exceptions=*/false), text_(text), limits_(limits), messages_(messages) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) {
        if (!enter()) return false;
        if (limits_.refuse_duplicate_keys) keys_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(Json::string_t& k) {
        if (limits_.refuse_duplicate_keys && !keys_.empty() && !keys_.back().insert(k).second) {
            if (messages_) error = fmt::format("duplicate field `{}`", k);
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() {
        --depth_;
        if (limits_.refuse_duplicate_keys && !keys_.empty()) keys_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        error_position = position;
        if (messages_) error = syntax_error_text(e.what(), position);
        return dom_.parse_error(position, token, e);
    }

    std::string error;
    std::size_t error_position = SIZE_MAX;  // bytes read when the syntax failed

private:
    bool enter() {
        if (++depth_ <= limits_.max_depth) return true;
        if (messages_) error = fmt::format("{} nested deeper than {} levels", limits_.what, limits_.max_depth);
        return false;
    }

    // "invalid JSON: <what the parser says> at line L column C" (the library's own
    // "[json.exception…] parse error at line…: " prefix dropped).
    std::string syntax_error_text(std::string message, std::size_t position) const {
        if (message.starts_with("[json.exception.")) {
            if (auto close = message.find("] "); close != std::string::npos) message.erase(0, close + 2);
        }
        if (message.starts_with("parse error")) {
            if (auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
        }
        std::size_t line = 1, column = 1;
        const std::size_t upto = std::min(position > 0 ? position - 1 : 0, text_.size());
        for (std::size_t i = 0; i < upto; ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return fmt::format("invalid JSON: {} at line {} column {}", message, line, column);
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::string_view text_;
    const JsonLimits& limits_;
    bool messages_;
    std::size_t depth_ = 0;
    std::vector<std::set<std::string, std::less<>>> keys_;
};

struct Walk {
    std::size_t depth = 0;
    bool non_finite = false;
};

// Visits every value once with an explicit stack; stops early once `stop_depth` is passed.
Walk walk_json(const Json& value, std::size_t stop_depth) {
    Walk w;
    std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        auto [v, depth] = stack.back();
        stack.pop_back();
        switch (v->type()) {
            case Json::value_t::number_float:
                if (!std::isfinite(v->get<double>())) w.non_finite = true;
                break;
            case Json::value_t::array:
            case Json::value_t::object:
                w.depth = std::max(w.depth, depth + 1);
                if (w.depth > stop_depth) return w;
                for (const auto& item : *v) stack.emplace_back(&item, depth + 1);
                break;
            default:
                break;
        }
    }
    return w;
}

}  // namespace

Result<void> check_json_size(std::size_t size, const JsonLimits& limits) {
    if (size <= limits.max_bytes) return {};
    return fail("{} is {} bytes, over the limit of {} bytes", limits.what, size, limits.max_bytes);
}

namespace {

std::string nul_error(std::string_view text, std::size_t nul) {
    const auto before = text.substr(0, nul);
    const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto last_nl = before.rfind('\n');
    const auto column = nul - (last_nl == std::string_view::npos ? 0 : last_nl + 1) + 1;
    return fmt::format("invalid JSON: NUL byte at line {} column {}", line, column);
}

// The one reading behind parse_json and parse_json_value; `error` is filled only when
// it is given.
std::optional<Json> parse_limited(std::string_view text, const JsonLimits& limits, std::string* error) {
    if (auto size = check_json_size(text.size(), limits); !size) {
        if (error) *error = size.error().message;
        return std::nullopt;
    }
    Json value;
    LimitedDom dom(value, text, limits, error != nullptr);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &dom, nlohmann::detail::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        if (error) *error = fmt::format("invalid JSON: {}", e.what());
        return std::nullopt;
    }
    // The parser takes a NUL byte for the end of the text: "1\0garbage" reads as 1, and
    // "[1,\0" fails as a text that ends early. JSON text never holds one (a string
    // carries it escaped); looked for only here, so a text that fails early costs no
    // scan of its whole length.
    if (ok) {
        // The parser read up to the NUL, or the whole text: the scan costs no more.
        const auto nul = text.find('\0');
        if (nul == std::string_view::npos) return value;
        if (error) *error = nul_error(text, nul);
        return std::nullopt;
    }
    if (error) {
        // A syntax error at or after a NUL is the NUL's (a limit is passed before any).
        const bool syntax = dom.error_position != SIZE_MAX;
        const auto nul = syntax ? text.substr(0, std::min(dom.error_position, text.size())).find('\0') : std::string_view::npos;
        if (nul != std::string_view::npos) *error = nul_error(text, nul);
        else *error = dom.error.empty() ? std::string("invalid JSON") : std::move(dom.error);
    }
    return std::nullopt;
}

}  // namespace

Result<Json> parse_json(std::string_view text, const JsonLimits& limits) {
    std::string error;
    auto value = parse_limited(text, limits, &error);
    if (!value) return fail_text(std::move(error));
    return std::move(*value);
}

std::optional<Json> parse_json_value(std::string_view text, const JsonLimits& limits) {
    return parse_limited(text, limits, nullptr);
}

std::size_t json_depth(const Json& value) { return walk_json(value, SIZE_MAX).depth; }

bool json_has_non_finite(const Json& value) { return walk_json(value, SIZE_MAX).non_finite; }

Result<std::string> dump_json(const Json& value, int indent) {
    const Walk w = walk_json(value, kJsonMaxDepth);
    if (w.depth > kJsonMaxDepth) return fail("JSON value nested deeper than {} levels", kJsonMaxDepth);
    if (w.non_finite) return fail_text("JSON value holds a non-finite number");
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        default: return "value";
    }
}

Result<std::string> read_file_limited(const std::string& path, std::size_t max_bytes, std::string_view what) {
    // Never blocks on a FIFO and reads no device: only a regular file, held to the limit.
    auto file = open_regular_file(path);
    if (!file) return fail("cannot open {}", file.error().message);
    if (file->size > max_bytes)
        return fail("{}: {} is {} bytes, over the limit of {} bytes", path, what, file->size, max_bytes);
    auto text = read_up_to(file->fd.get(), static_cast<std::uint64_t>(max_bytes) + 1);
    if (!text) return fail("cannot read {}", path);
    // A file that grows while it is read is held to the limit too.
    if (text->size() > max_bytes) return fail("{}: {} is over the limit of {} bytes", path, what, max_bytes);
    return text;
}

Result<Json> read_json_file(const std::string& path, const JsonLimits& limits) {
    auto text = read_file_limited(path, limits.max_bytes, limits.what);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse_json(*text, limits);
    if (!parsed) return fail("{}: {}", path, parsed.error().message);
    return parsed;
}

std::optional<std::string> url_setting(const Json& settings, std::string_view key) {
    if (!settings.is_object()) return std::nullopt;
    const auto it = settings.find(std::string(key));
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    std::string v = it->get<std::string>();
    while (!v.empty() && v.back() == '/') v.pop_back();
    return v;
}

std::optional<std::string> web_url_setting(const Json& settings, std::string_view key) {
    auto v = url_setting(settings, key);
    if (!v || !(v->starts_with("https://") || v->starts_with("http://"))) return std::nullopt;
    return v;
}

}  // namespace velkaro
