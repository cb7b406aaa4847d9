// Game events written as compact JSON and read back from the lists the pages send, with
// repeated keys refused.
#include "game_parsers/common/game_event.h"

#include <algorithm>
#include <limits>
#include <set>

#include "util/record_writer.h"

namespace velkaro::game_parsers {
namespace {

constexpr const char* kFields[8] = {"t_ms", "event_type", "description", "score",
                                    "source_name", "is_opponent", "spell_id", "dur_ms"};

Result<std::uint64_t> read_uint(const Json& v, std::uint64_t hi, const char* type) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > hi) return fail("invalid value: integer `{}`, expected {}", u, type);
        return u;
    }
    if (v.is_number_integer()) {
        return fail("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), type);
    }
    return fail("invalid type: {}, expected {}", describe_json_value(v), type);
}

Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return fail("invalid type: {}, expected a string", describe_json_value(v));
    return v.get<std::string>();
}

// Sets field `index` from `v` (null allowed for the optional ones).
Result<void> set_field(GameHighlightEvent& e, std::size_t index, const Json& v) {
    if (index >= 4 && v.is_null()) return {};
    switch (index) {
        case 0: {
            auto u = read_uint(v, std::numeric_limits<std::uint64_t>::max(), "u64");
            if (!u) return std::unexpected(u.error());
            e.t_ms = *u;
            return {};
        }
        case 1:
        case 2: {
            auto s = read_string(v);
            if (!s) return std::unexpected(s.error());
            (index == 1 ? e.event_type : e.description) = std::move(*s);
            return {};
        }
        case 3: {
            auto u = read_uint(v, std::numeric_limits<std::uint32_t>::max(), "u32");
            if (!u) return std::unexpected(u.error());
            e.score = static_cast<std::uint32_t>(*u);
            return {};
        }
        case 4: {
            auto s = read_string(v);
            if (!s) return std::unexpected(s.error());
            e.source_name = std::move(*s);
            return {};
        }
        case 5:
            if (!v.is_boolean()) return fail("invalid type: {}, expected a boolean", describe_json_value(v));
            e.is_opponent = v.get<bool>();
            return {};
        case 6: {
            auto u = read_uint(v, std::numeric_limits<std::uint32_t>::max(), "u32");
            if (!u) return std::unexpected(u.error());
            e.spell_id = static_cast<std::uint32_t>(*u);
            return {};
        }
        default: {
            auto u = read_uint(v, std::numeric_limits<std::uint64_t>::max(), "u64");
            if (!u) return std::unexpected(u.error());
            e.dur_ms = *u;
            return {};
        }
    }
}

Result<GameHighlightEvent> read_one(const Json& v) {
    GameHighlightEvent e;
    if (v.is_array()) {
        if (v.size() < 8) {
            return fail("invalid length {}, expected struct GameHighlightEvent with 8 elements", v.size());
        }
        if (v.size() > 8) return fail("invalid length {}, expected fewer elements in array", v.size());
        for (std::size_t i = 0; i < 8; ++i) {
            if (auto r = set_field(e, i, v[i]); !r) return std::unexpected(r.error());
        }
        return e;
    }
    if (!v.is_object()) {
        return fail("invalid type: {}, expected struct GameHighlightEvent", describe_json_value(v));
    }
    bool seen[4] = {false, false, false, false};
    for (auto it = v.begin(); it != v.end(); ++it) {
        for (std::size_t i = 0; i < 8; ++i) {
            if (it.key() != kFields[i]) continue;
            if (auto r = set_field(e, i, it.value()); !r) return std::unexpected(r.error());
            if (i < 4) seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (!seen[i]) return fail("missing field `{}`", kFields[i]);
    }
    return e;
}

// Finds a key repeated inside one object at depth 2 (an event of the top-level array).
class DuplicateFinder : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> duplicate;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        // Only the members of an event (an object directly inside the top-level array).
        if (depth_of_objects_in_arrays() && !keys_.back().insert(k).second && !duplicate) duplicate = k;
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        arrays_.push_back(keys_.size());
        return true;
    }
    bool end_array() override {
        arrays_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool depth_of_objects_in_arrays() const { return arrays_.size() == 1 && keys_.size() == 1 && arrays_[0] == 0; }
    std::vector<std::set<std::string>> keys_;
    std::vector<std::size_t> arrays_;
};

}  // namespace

Json write_game_highlight_event(const GameHighlightEvent& e) {
    using E = GameHighlightEvent;
    Json o = records::write_fields(e, "t_ms", &E::t_ms, "event_type", &E::event_type, "description", &E::description,
                                   "score", &E::score);
    records::put_given_fields(o, e, "source_name", &E::source_name, "is_opponent", &E::is_opponent, "spell_id",
                              &E::spell_id, "dur_ms", &E::dur_ms);
    return o;
}

Json game_highlight_events_to_json(const std::vector<GameHighlightEvent>& events) {
    Json a = Json::array();
    for (const auto& e : events) a.push_back(write_game_highlight_event(e));
    return a;
}

Result<std::vector<GameHighlightEvent>> read_game_highlight_events(const Json& value) {
    if (!value.is_array()) return fail("invalid type: {}, expected a sequence", describe_json_value(value));
    std::vector<GameHighlightEvent> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto e = read_one(element);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
    }
    return out;
}

Result<std::vector<GameHighlightEvent>> read_game_highlight_events_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    DuplicateFinder finder;
    Json::sax_parse(text, &finder);
    if (finder.duplicate && parsed->is_array()) return fail("duplicate field `{}`", *finder.duplicate);
    return read_game_highlight_events(*parsed);
}

}  // namespace velkaro::game_parsers
