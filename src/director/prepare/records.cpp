// Reading the preparation and fitting requests and writing their results.
#include "director/prepare/records.h"

#include <array>
#include <charconv>
#include <cmath>

#include "util/record_reader.h"
#include "util/record_writer.h"

namespace velkaro::director {

using namespace records;

namespace {

Result<std::optional<double>> read_optional_number(const Json& v) {
    if (v.is_null()) return std::optional<double>{};
    auto d = read_number(v);
    if (!d) return std::unexpected(d.error());
    return std::optional<double>(*d);
}

// A positive speaking rate: zero, negative or non-finite rates would divide by zero.
Result<double> read_rate(const Json& v) {
    auto d = read_number(v);
    if (!d) return d;
    if (!(*d > 0)) return std::unexpected(invalid_value(v, "a positive f64"));
    return d;
}

}  // namespace

Result<Scene> read_scene(const Json& v) {
    static const std::vector<Field<Scene>> fields = {
        required("t", &Scene::t, &read_number),
        optional("text", &Scene::text, &read_text),
        optional("src", &Scene::src, &read_text),
    };
    return read_record<Scene>(v, "Scene", fields, ArrayForm{.min_elements = 1});
}
Result<std::vector<Scene>> parse_scene_list(const Json& v) { return read_list_of<Scene>(v, &read_scene); }

Result<QuestPanelIn> read_quest_panel_in(const Json& v) {
    static const std::vector<Field<QuestPanelIn>> fields = {
        required("t", &QuestPanelIn::t, &read_number),
        with_default("kind", &QuestPanelIn::kind, &read_text),
        with_default("text", &QuestPanelIn::text, &read_text),
    };
    return read_record<QuestPanelIn>(v, "QuestPanelIn", fields, ArrayForm{.min_elements = 1});
}
Result<std::vector<QuestPanelIn>> parse_quest_panel_list(const Json& v) {
    return read_list_of<QuestPanelIn>(v, &read_quest_panel_in);
}

Result<RawGameEvent> read_raw_game_event(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ArbiterEvent"));
    RawGameEvent e;
    bool seen_t = false, seen_type = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        const Json& x = it.value();
        if (k == "t") {
            auto d = read_number(x);
            if (!d) return std::unexpected(d.error());
            e.t = *d;
            seen_t = true;
        } else if (k == "type" || k == "desc") {
            auto s = read_text(x);
            if (!s) return std::unexpected(s.error());
            (k == "type" ? e.type : e.desc) = std::move(*s);
            seen_type |= k == "type";
        } else if (k == "self") {
            auto s = read_u8(x);
            if (!s) return std::unexpected(s.error());
            e.self = *s;
        } else if (k == "score") {
            auto s = read_optional_number(x);
            if (!s) return std::unexpected(s.error());
            e.score = *s;
        } else {
            e.extra.emplace_back(k, x);
        }
    }
    if (!seen_t) return std::unexpected(missing_field("t"));
    if (!seen_type) return std::unexpected(missing_field("type"));
    return e;
}
Result<std::vector<RawGameEvent>> read_raw_game_events(const Json& v) {
    return read_list_of<RawGameEvent>(v, &read_raw_game_event);
}

Result<PrepareReq> read_prepare_req(const Json& v) {
    static const std::vector<Field<PrepareReq>> fields = {
        with_default("trackerSamples", &PrepareReq::tracker_samples, &parse_scene_list),
        with_default("scenes", &PrepareReq::scenes, &parse_scene_list),
        with_default("clickCounterSamples", &PrepareReq::click_counter_samples, &parse_scene_list),
        with_default("gameEventsRaw", &PrepareReq::game_events_raw, &read_raw_game_events),
        with_default("zoneScenes", &PrepareReq::zone_scenes, &parse_visible_scene_list),
        required("beatSec", &PrepareReq::beat_sec, &read_number),
        required("outDuration", &PrepareReq::out_duration, &read_number),
        with_default("questPanels", &PrepareReq::quest_panels, &parse_quest_panel_list),
    };
    return read_record<PrepareReq>(v, "PrepareReq", fields);
}

Result<CounterTick> read_counter_tick(const Json& v) {
    static const std::vector<Field<CounterTick>> fields = {
        required("key", &CounterTick::key, &read_text),
        required("label", &CounterTick::label, &read_text),
        required("cur", &CounterTick::cur, &read_u32),
        required("total", &CounterTick::total, &read_u32),
        required("t", &CounterTick::t, &read_number),
        with_default("fromTracker", &CounterTick::from_tracker, &read_flag),
    };
    return read_record<CounterTick>(v, "CounterTick", fields);
}
Result<std::vector<CounterTick>> parse_counter_tick_list(const Json& v) {
    return read_list_of<CounterTick>(v, &read_counter_tick);
}

Json number_or_null(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

Json write_counter_tick(const CounterTick& tick) {
    using C = CounterTick;
    Json o = records::write_fields(tick, "key", &C::key, "label", &C::label, "cur", &C::cur, "total", &C::total);
    o["t"] = number_or_null(tick.t);
    o["fromTracker"] = tick.from_tracker;
    return o;
}

Result<TurnInCue> read_turn_in_cue(const Json& v) {
    static const std::vector<Field<TurnInCue>> fields = {
        required("t", &TurnInCue::t, &read_number),
        required("near", &TurnInCue::near, &read_text),
    };
    return read_record<TurnInCue>(v, "TurnInCue", fields);
}
Result<std::vector<TurnInCue>> parse_turn_in_cue_list(const Json& v) {
    return read_list_of<TurnInCue>(v, &read_turn_in_cue);
}

Json write_turn_in_cue(const TurnInCue& cue) {
    Json o = Json::object();
    o["t"] = number_or_null(cue.t);
    o["near"] = cue.near;
    return o;
}

Result<std::vector<double>> parse_f64_list(const Json& v) { return read_number_list(v); }

Result<std::vector<DirSeg>> parse_dir_seg_list(const Json& v) { return read_list_of<DirSeg>(v, &read_dir_seg); }

Result<FitReq> read_fit_req(const Json& v) {
    static const std::vector<Field<FitReq>> fields = {
        required("segments", &FitReq::segments, &parse_dir_seg_list),
        required("outDur", &FitReq::out_dur, &read_number),
        required("cpsCjk", &FitReq::cps_cjk, &read_rate),
        required("cpsLatin", &FitReq::cps_latin, &read_rate),
        with_default("onlyOverlong", &FitReq::only_overlong, &read_flag),
        with_default("seams", &FitReq::seams, &parse_f64_list),
    };
    return read_record<FitReq>(v, "FitReq", fields);
}

namespace {
Result<std::vector<std::uint64_t>> read_index_list(const Json& v) { return read_list_of<std::uint64_t>(v, &read_u64); }
}  // namespace

Result<OverlongReq> read_overlong_req(const Json& v) {
    static const std::vector<Field<OverlongReq>> fields = {
        required("segments", &OverlongReq::segments, &parse_dir_seg_list),
        required("idxs", &OverlongReq::idxs, &read_index_list),
        required("outDur", &OverlongReq::out_dur, &read_number),
        required("cpsCjk", &OverlongReq::cps_cjk, &read_rate),
        required("cpsLatin", &OverlongReq::cps_latin, &read_rate),
        required("unit", &OverlongReq::unit, &read_text),
        with_default("keepWords", &OverlongReq::keep_words, &read_text_list),
    };
    return read_record<OverlongReq>(v, "OverlongReq", fields);
}

std::string plain_number(double x) {
    if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x > 0 ? "inf" : "-inf");
    if (x == 0) return "0";
    std::array<char, 400> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
    return std::string(buf.data(), r.ptr);
}

}  // namespace velkaro::director
