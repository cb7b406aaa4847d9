// Reading and writing the story-beat records: sheets, beats, stretches, lines, issues and
// placements.
#include "director/beat_story/records.h"

#include <cmath>

#include "util/record_reader.h"
#include "util/record_writer.h"

namespace velkaro::director {

using namespace records;

namespace {

// A record's array form: every element up to the last required field must stand; a
// shorter array names the number of elements it has.
ArrayForm needs_elements(std::size_t n) { return ArrayForm{.min_elements = n}; }

Result<SkillMark> read_skill_mark(const Json& v) { return read_pair<std::uint32_t, double>(v, &read_u32, &read_number); }
Result<TimedLabel> read_timed_label(const Json& v) { return read_pair<std::string, double>(v, &read_text, &read_number); }
Result<TimeSpan> read_time_span_pair(const Json& v) { return read_pair<double, double>(v, &read_number, &read_number); }
Result<TimedNote> read_timed_note(const Json& v) { return read_pair<double, std::string>(v, &read_number, &read_text); }
Result<std::vector<std::string>> read_texts(const Json& v) { return read_text_list(v); }

Json text_list(const std::vector<std::string>& xs) {
    Json a = Json::array();
    for (const auto& x : xs) a.push_back(x);
    return a;
}

template <typename T, typename F>
Json list_of(const std::vector<T>& xs, F&& write) {
    Json a = Json::array();
    for (const auto& x : xs) a.push_back(write(x));
    return a;
}

bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_activity(const std::optional<ActivitySpan>& a, const std::optional<ActivitySpan>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->spell == b->spell && same_number(a->first, b->first) && same_number(a->last, b->last) &&
           same_number(a->stop, b->stop) && same_number(a->gap_min, b->gap_min) && same_number(a->gap_max, b->gap_max);
}

}  // namespace

bool operator==(const Sheet& a, const Sheet& b) {
    return a.out_dur == b.out_dur && a.beats == b.beats && a.stretches == b.stretches && a.visible == b.visible &&
           a.skill_name == b.skill_name && a.skill == b.skill && a.catches == b.catches &&
           a.achievements == b.achievements && same_activity(a.activity, b.activity) && a.moving == b.moving &&
           a.ride_from == b.ride_from && a.ride_max == b.ride_max && a.fishing == b.fishing &&
           a.applicable == b.applicable && a.why == b.why && a.visual_notes == b.visual_notes;
}

Result<std::uint64_t> read_index_value(const Json& v) { return read_u64(v); }

Result<std::vector<std::uint32_t>> read_u32_list(const Json& v) { return read_list_of<std::uint32_t>(v, &read_u32); }
Result<std::vector<SkillMark>> read_skill_mark_list(const Json& v) { return read_list_of<SkillMark>(v, &read_skill_mark); }
Result<std::vector<TimedLabel>> read_timed_label_list(const Json& v) {
    return read_list_of<TimedLabel>(v, &read_timed_label);
}
Result<std::vector<TimeSpan>> read_time_span_list(const Json& v) { return read_list_of<TimeSpan>(v, &read_time_span_pair); }
Result<std::vector<TimedNote>> read_timed_note_list(const Json& v) { return read_list_of<TimedNote>(v, &read_timed_note); }

Result<Beat> read_beat(const Json& v) {
    static const std::vector<Field<Beat>> fields = {
        required("id", &Beat::id, &read_index_value),
        required("t", &Beat::t, &read_number),
        required("kinds", &Beat::kinds, &read_texts),
        required("facts", &Beat::facts, &read_texts),
        with_default("numbers", &Beat::numbers, &read_u32_list),
        with_default("items", &Beat::items, &read_texts),
    };
    return read_record<Beat>(v, "Beat", fields, needs_elements(4));
}

Result<Stretch> read_stretch(const Json& v) {
    static const std::vector<Field<Stretch>> fields = {
        required("id", &Stretch::id, &read_index_value),
        required("t0", &Stretch::t0, &read_number),
        required("t1", &Stretch::t1, &read_number),
        required("state", &Stretch::state, &read_text),
        required("linesMin", &Stretch::lines_min, &read_index_value),
        required("linesMax", &Stretch::lines_max, &read_index_value),
    };
    return read_record<Stretch>(v, "Stretch", fields, needs_elements(6));
}

Result<ActivitySpan> read_activity_span(const Json& v) {
    static const std::vector<Field<ActivitySpan>> fields = {
        required("spell", &ActivitySpan::spell, &read_text),
        required("first", &ActivitySpan::first, &read_number),
        required("last", &ActivitySpan::last, &read_number),
        required("stop", &ActivitySpan::stop, &read_number),
        required("gapMin", &ActivitySpan::gap_min, &read_number),
        required("gapMax", &ActivitySpan::gap_max, &read_number),
    };
    return read_record<ActivitySpan>(v, "ActivitySpan", fields, needs_elements(6));
}

Result<Line> read_line(const Json& v) {
    static const std::vector<Field<Line>> fields = {
        optional("beat", &Line::beat, &read_index_value),
        optional("stretch", &Line::stretch, &read_index_value),
        required("text", &Line::text, &read_text),
    };
    return read_record<Line>(v, "Line", fields, needs_elements(3));
}

Result<Issue> read_issue(const Json& v) {
    static const std::vector<Field<Issue>> fields = {
        optional("line", &Issue::line, &read_index_value),
        optional("stretch", &Issue::stretch, &read_index_value),
        required("kind", &Issue::kind, &read_text),
        required("msg", &Issue::msg, &read_text),
    };
    return read_record<Issue>(v, "Issue", fields, needs_elements(4));
}

Result<std::vector<Beat>> read_beat_list(const Json& v) { return read_list_of<Beat>(v, &read_beat); }
Result<std::vector<Stretch>> read_stretch_list(const Json& v) { return read_list_of<Stretch>(v, &read_stretch); }
Result<std::vector<Line>> read_line_list(const Json& v) { return read_list_of<Line>(v, &read_line); }
Result<std::vector<Issue>> read_issue_list(const Json& v) { return read_list_of<Issue>(v, &read_issue); }

Result<Sheet> read_sheet(const Json& v) {
    static const std::vector<Field<Sheet>> fields = {
        required("outDur", &Sheet::out_dur, &read_number),
        required("beats", &Sheet::beats, &read_beat_list),
        required("stretches", &Sheet::stretches, &read_stretch_list),
        required("visible", &Sheet::visible, &read_texts),
        with_default("skillName", &Sheet::skill_name, &read_text),
        with_default("skill", &Sheet::skill, &read_skill_mark_list),
        with_default("catches", &Sheet::catches, &read_timed_label_list),
        with_default("achievements", &Sheet::achievements, &read_timed_label_list),
        optional("activity", &Sheet::activity, &read_activity_span),
        with_default("moving", &Sheet::moving, &read_time_span_list),
        optional("rideFrom", &Sheet::ride_from, &read_number),
        with_default("rideMax", &Sheet::ride_max, &read_index_value),
        with_default("fishing", &Sheet::fishing, &read_flag),
        with_default("applicable", &Sheet::applicable, &read_flag),
        with_default("why", &Sheet::why, &read_text),
        with_default("visualNotes", &Sheet::visual_notes, &read_timed_note_list),
    };
    return read_record<Sheet>(v, "Sheet", fields, needs_elements(4));
}

Result<Sheet> parse_sheet_payload(const Json& payload) {
    static const Json null_value;
    const Json* sheet = &null_value;
    if (payload.is_object())
        if (const auto it = payload.find("sheet"); it != payload.end()) sheet = &*it;
    auto r = read_sheet(*sheet);
    if (!r) return std::unexpected(Error{"sheet: " + r.error().message});
    return r;
}

Json write_beat(const Beat& b) {
    Json o = Json::object();
    o["id"] = b.id;
    o["t"] = finite_or_null(b.t);
    o["kinds"] = text_list(b.kinds);
    o["facts"] = text_list(b.facts);
    o["numbers"] = list_of(b.numbers, [](std::uint32_t n) { return Json(n); });
    o["items"] = text_list(b.items);
    return o;
}

Json write_stretch(const Stretch& s) {
    Json o = Json::object();
    o["id"] = s.id;
    put_finite_fields(o, s, "t0", &Stretch::t0, "t1", &Stretch::t1);
    put_fields(o, s, "state", &Stretch::state, "linesMin", &Stretch::lines_min, "linesMax", &Stretch::lines_max);
    return o;
}

Json write_activity_span(const ActivitySpan& a) {
    using A = ActivitySpan;
    Json o = Json::object();
    o["spell"] = a.spell;
    put_finite_fields(o, a, "first", &A::first, "last", &A::last, "stop", &A::stop, "gapMin", &A::gap_min, "gapMax",
                      &A::gap_max);
    return o;
}

Json write_sheet(const Sheet& s) {
    Json o = Json::object();
    o["outDur"] = finite_or_null(s.out_dur);
    o["beats"] = list_of(s.beats, write_beat);
    o["stretches"] = list_of(s.stretches, write_stretch);
    o["visible"] = text_list(s.visible);
    o["skillName"] = s.skill_name;
    o["skill"] = list_of(s.skill, [](const SkillMark& m) { return Json::array({m.first, finite_or_null(m.second)}); });
    const auto label = [](const TimedLabel& l) { return Json::array({l.first, finite_or_null(l.second)}); };
    o["catches"] = list_of(s.catches, label);
    o["achievements"] = list_of(s.achievements, label);
    o["activity"] = s.activity ? write_activity_span(*s.activity) : Json();
    o["moving"] = list_of(s.moving, [](const TimeSpan& p) {
        return Json::array({finite_or_null(p.first), finite_or_null(p.second)});
    });
    o["rideFrom"] = s.ride_from ? finite_or_null(*s.ride_from) : Json();
    o["rideMax"] = s.ride_max;
    o["fishing"] = s.fishing;
    o["applicable"] = s.applicable;
    o["why"] = s.why;
    o["visualNotes"] = list_of(s.visual_notes, [](const TimedNote& n) { return Json::array({finite_or_null(n.first), n.second}); });
    return o;
}

Json write_line(const Line& l) {
    Json o = Json::object();
    if (l.beat) o["beat"] = *l.beat;
    if (l.stretch) o["stretch"] = *l.stretch;
    o["text"] = l.text;
    return o;
}

Json write_issue(const Issue& i) {
    Json o = Json::object();
    if (i.line) o["line"] = *i.line;
    if (i.stretch) o["stretch"] = *i.stretch;
    o["kind"] = i.kind;
    o["msg"] = i.msg;
    return o;
}

Json write_placed_line(const PlacedLine& p) {
    Json o = Json::object();
    o["idx"] = p.idx;
    o["t0"] = finite_or_null(p.t0);
    o["t1"] = finite_or_null(p.t1);
    o["text"] = p.text;
    if (p.beat) o["beat"] = *p.beat;
    o["stretch"] = p.stretch;
    o["dropped"] = p.dropped;
    o["opener"] = p.opener;
    return o;
}

}  // namespace velkaro::director
