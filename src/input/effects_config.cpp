// The cursor-effect settings record read strictly from JSON (repeated keys refused),
// written back, and described for the logs.
#include "input/effects_config.h"

#include <cmath>
#include <memory>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace velkaro::input {
namespace {

struct Member;

// A JSON tree that keeps repeated keys, so that the reader can refuse them, and keeps
// how a number was written (integer or not).
struct Node {
    enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object } kind = Kind::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string s;
    std::vector<Node> items;
    std::vector<Member> members;
};

struct Member {
    std::string first;
    Node second;
};

class TreeBuilder : public nlohmann::json_sax<Json> {
public:
    Node root;
    std::string error;

    bool null() override { return put(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.kind = Node::Kind::Bool;
        n.b = v;
        return put(std::move(n));
    }
    bool number_integer(number_integer_t v) override {
        Node n;
        n.kind = Node::Kind::Int;
        n.i = v;
        return put(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.kind = Node::Kind::UInt;
        n.u = v;
        return put(std::move(n));
    }
    bool number_float(number_float_t v, const string_t&) override {
        Node n;
        n.kind = Node::Kind::Float;
        n.f = v;
        return put(std::move(n));
    }
    bool string(string_t& v) override {
        Node n;
        n.kind = Node::Kind::String;
        n.s = v;
        return put(std::move(n));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Node n;
        n.kind = Node::Kind::Object;
        return open(std::move(n));
    }
    bool key(string_t& k) override {
        stack_.back()->members.push_back(Member{k, Node{}});
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Node n;
        n.kind = Node::Kind::Array;
        return open(std::move(n));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    std::vector<Node*> stack_;
    bool started_ = false;

    Node* slot() {
        if (stack_.empty()) {
            started_ = true;
            return &root;
        }
        Node* top = stack_.back();
        if (top->kind == Node::Kind::Array) {
            top->items.emplace_back();
            return &top->items.back();
        }
        return &top->members.back().second;
    }
    bool put(Node n) {
        *slot() = std::move(n);
        return true;
    }
    bool open(Node n) {
        if (stack_.size() >= 128) {
            error = "recursion limit exceeded";
            return false;
        }
        Node* s = slot();
        *s = std::move(n);
        stack_.push_back(s);
        return true;
    }
};

std::string describe(const Node& n) {
    switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return fmt::format("boolean `{}`", n.b);
    case Node::Kind::Int: return fmt::format("integer `{}`", n.i);
    case Node::Kind::UInt: return fmt::format("integer `{}`", n.u);
    case Node::Kind::Float: return fmt::format("floating point `{}`", n.f);
    case Node::Kind::String: return fmt::format("string \"{}\"", n.s);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
    }
    return "value";
}

std::unexpected<Error> invalid_type(const Node& n, std::string_view expected) {
    return fail("invalid type: {}, expected {}", describe(n), expected);
}

Result<bool> get_bool(const Node& n) {
    if (n.kind != Node::Kind::Bool) return invalid_type(n, "a boolean");
    return n.b;
}
Result<double> get_f64(const Node& n) {
    switch (n.kind) {
    case Node::Kind::Int: return double(n.i);
    case Node::Kind::UInt: return double(n.u);
    case Node::Kind::Float: return n.f;
    default: return invalid_type(n, "f64");
    }
}
Result<std::uint64_t> get_u64(const Node& n) {
    if (n.kind == Node::Kind::UInt) return n.u;
    if (n.kind == Node::Kind::Int) {
        if (n.i < 0) return fail("invalid value: integer `{}`, expected u64", n.i);
        return static_cast<std::uint64_t>(n.i);
    }
    return invalid_type(n, "u64");
}
Result<std::uint32_t> get_u32(const Node& n) {
    auto v = get_u64(n);
    if (!v) {
        if (n.kind == Node::Kind::Int) return fail("invalid value: integer `{}`, expected u32", n.i);
        return invalid_type(n, "u32");
    }
    if (*v > 0xffffffffull) return fail("invalid value: integer `{}`, expected u32", *v);
    return static_cast<std::uint32_t>(*v);
}
Result<std::string> get_string(const Node& n) {
    if (n.kind != Node::Kind::String) return invalid_type(n, "a string");
    return n.s;
}

// One field of a sub-record: its name and how to store a node into the record.
template <typename R>
struct Field {
    const char* name;
    Result<void> (*set)(R&, const Node&);
};

#define VK_FIELD(R, name, getter)                                          \
    Field<R> {                                                             \
        #name, [](R& r, const Node& n) -> Result<void> {                   \
            auto v = getter(n);                                            \
            if (!v) return std::unexpected(v.error());                     \
            r.name = std::move(*v);                                        \
            return {};                                                     \
        }                                                                  \
    }

template <typename R, std::size_t N>
Result<R> read_record(const Node& n, const Field<R> (&fields)[N], std::string_view struct_name) {
    R rec;
    if (n.kind == Node::Kind::Object) {
        bool seen[N] = {};
        for (const auto& [key, value] : n.members) {
            std::size_t idx = N;
            for (std::size_t i = 0; i < N; ++i)
                if (key == fields[i].name) idx = i;
            if (idx == N) continue;
            if (seen[idx]) return fail("duplicate field `{}`", key);
            seen[idx] = true;
            if (auto r = fields[idx].set(rec, value); !r) return std::unexpected(r.error());
        }
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i]) return fail("missing field `{}`", fields[i].name);
        return rec;
    }
    if (n.kind == Node::Kind::Array) {
        if (n.items.size() < N)
            return fail("invalid length {}, expected struct {} with {} elements", n.items.size(), struct_name, N);
        if (n.items.size() > N) return fail("trailing characters: invalid length {}, expected {} elements", n.items.size(), N);
        for (std::size_t i = 0; i < N; ++i)
            if (auto r = fields[i].set(rec, n.items[i]); !r) return std::unexpected(r.error());
        return rec;
    }
    return invalid_type(n, fmt::format("struct {}", struct_name));
}

const Field<HighlightConfig> kHighlight[] = {
    VK_FIELD(HighlightConfig, enabled, get_bool),   VK_FIELD(HighlightConfig, color, get_string),
    VK_FIELD(HighlightConfig, radius, get_f64),     VK_FIELD(HighlightConfig, thickness, get_f64),
    VK_FIELD(HighlightConfig, glow_spread, get_f64), VK_FIELD(HighlightConfig, opacity, get_f64),
};
const Field<ClickConfig> kClick[] = {
    VK_FIELD(ClickConfig, enabled, get_bool),  VK_FIELD(ClickConfig, style, get_string),
    VK_FIELD(ClickConfig, color, get_string),  VK_FIELD(ClickConfig, max_radius, get_f64),
    VK_FIELD(ClickConfig, duration_ms, get_u64),
};
const Field<TrailConfig> kTrail[] = {
    VK_FIELD(TrailConfig, enabled, get_bool),  VK_FIELD(TrailConfig, style, get_string),
    VK_FIELD(TrailConfig, length, get_u32),    VK_FIELD(TrailConfig, opacity, get_f64),
    VK_FIELD(TrailConfig, particle_size, get_f64), VK_FIELD(TrailConfig, color, get_string),
};
const Field<CursorVisualConfig> kCursor[] = {
    VK_FIELD(CursorVisualConfig, color, get_string),
    VK_FIELD(CursorVisualConfig, size, get_f64),
    VK_FIELD(CursorVisualConfig, opacity, get_f64),
};

Result<std::optional<bool>> get_flag(const Node& n) {
    if (n.kind == Node::Kind::Null) return std::optional<bool>{};
    if (n.kind == Node::Kind::Bool) return std::optional<bool>{n.b};
    return invalid_type(n, "a boolean");
}

// Top-level field i of EffectsConfig, in declaration order.
Result<void> set_top(EffectsConfig& c, std::size_t i, const Node& n) {
    auto store = [](auto& dst, auto r) -> Result<void> {
        if (!r) return std::unexpected(r.error());
        dst = std::move(*r);
        return {};
    };
    switch (i) {
    case 0: return store(c.highlight, read_record(n, kHighlight, "HighlightConfig"));
    case 1: return store(c.click, read_record(n, kClick, "ClickConfig"));
    case 2: return store(c.trail, read_record(n, kTrail, "TrailConfig"));
    case 3: return store(c.cursor, read_record(n, kCursor, "CursorVisualConfig"));
    case 4: return store(c.cursor_baked, get_flag(n));
    default: return store(c.pen_captured, get_flag(n));
    }
}

constexpr const char* kTopFields[] = {"highlight", "click", "trail", "cursor", "cursor_baked", "pen_captured"};

std::string float_text(double v) {
    std::string s = fmt::format("{}", v);
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string quoted(const std::string& s) { return Json(s).dump(); }

std::string flag_text(const std::optional<bool>& f) {
    if (!f) return "None";
    return *f ? "Some(true)" : "Some(false)";
}

}  // namespace

Result<EffectsConfig> read_effects_config(std::string_view text) {
    // The parser would take a NUL byte for the end of the text.
    if (text.find('\0') != std::string_view::npos) return fail_text("invalid JSON: NUL byte in the text");
    TreeBuilder builder;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok) return fail_text(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    const Node& root = builder.root;
    EffectsConfig c;
    if (root.kind == Node::Kind::Object) {
        bool seen[6] = {};
        for (const auto& [key, value] : root.members) {
            std::size_t idx = 6;
            for (std::size_t i = 0; i < 6; ++i)
                if (key == kTopFields[i]) idx = i;
            if (idx == 6) continue;
            if (seen[idx]) return fail("duplicate field `{}`", key);
            seen[idx] = true;
            if (auto r = set_top(c, idx, value); !r) return std::unexpected(r.error());
        }
        return c;
    }
    if (root.kind == Node::Kind::Array) {
        if (root.items.size() > 6) return fail("trailing characters: invalid length {}, expected 6 elements", root.items.size());
        for (std::size_t i = 0; i < root.items.size(); ++i)
            if (auto r = set_top(c, i, root.items[i]); !r) return std::unexpected(r.error());
        return c;
    }
    return invalid_type(root, "struct EffectsConfig");
}

Json effects_config_to_json(const EffectsConfig& c) {
    Json j = Json::object();
    j["highlight"] = {{"enabled", c.highlight.enabled}, {"color", c.highlight.color},
                      {"radius", c.highlight.radius},   {"thickness", c.highlight.thickness},
                      {"glow_spread", c.highlight.glow_spread}, {"opacity", c.highlight.opacity}};
    j["click"] = {{"enabled", c.click.enabled},       {"style", c.click.style},
                  {"color", c.click.color},           {"max_radius", c.click.max_radius},
                  {"duration_ms", c.click.duration_ms}};
    j["trail"] = {{"enabled", c.trail.enabled}, {"style", c.trail.style},
                  {"length", c.trail.length},   {"opacity", c.trail.opacity},
                  {"particle_size", c.trail.particle_size}, {"color", c.trail.color}};
    j["cursor"] = {{"color", c.cursor.color}, {"size", c.cursor.size}, {"opacity", c.cursor.opacity}};
    if (c.cursor_baked) j["cursor_baked"] = *c.cursor_baked;
    if (c.pen_captured) j["pen_captured"] = *c.pen_captured;
    return j;
}

std::string write_effects_config(const EffectsConfig& c) { return effects_config_to_json(c).dump(2); }

std::string effects_config_text(const EffectsConfig& c) {
    const auto& h = c.highlight;
    const auto& k = c.click;
    const auto& t = c.trail;
    const auto& v = c.cursor;
    return fmt::format(
        "EffectsConfig {{ highlight: HighlightConfig {{ enabled: {}, color: {}, radius: {}, thickness: {}, "
        "glow_spread: {}, opacity: {} }}, click: ClickConfig {{ enabled: {}, style: {}, color: {}, max_radius: {}, "
        "duration_ms: {} }}, trail: TrailConfig {{ enabled: {}, style: {}, length: {}, opacity: {}, particle_size: {}, "
        "color: {} }}, cursor: CursorVisualConfig {{ color: {}, size: {}, opacity: {} }}, cursor_baked: {}, "
        "pen_captured: {} }}",
        h.enabled, quoted(h.color), float_text(h.radius), float_text(h.thickness), float_text(h.glow_spread),
        float_text(h.opacity), k.enabled, quoted(k.style), quoted(k.color), float_text(k.max_radius), k.duration_ms,
        t.enabled, quoted(t.style), t.length, float_text(t.opacity), float_text(t.particle_size), quoted(t.color),
        quoted(v.color), float_text(v.size), float_text(v.opacity), flag_text(c.cursor_baked),
        flag_text(c.pen_captured));
}

}  // namespace velkaro::input
