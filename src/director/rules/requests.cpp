// Reading the director rule commands' request records.
#include "director/rules/requests.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "director/rules/numerals.h"
#include "util/record_reader.h"
#include "util/regex.h"

namespace velkaro::director {

namespace {

using namespace records;

Result<TimedText> read_timed_text(const Json& v) { return read_pair<double, std::string>(v, &read_number, &read_text); }
Result<TimeSpan> read_time_span(const Json& v) { return read_pair<double, double>(v, &read_number, &read_number); }
Result<TimedNames> read_timed_names(const Json& v) {
    return read_pair<double, std::vector<std::string>>(v, &read_number, &read_text_list);
}
Result<std::vector<TimedText>> read_timed_texts(const Json& v) { return read_list_of<TimedText>(v, &read_timed_text); }
Result<std::vector<TimeSpan>> read_time_spans(const Json& v) { return read_list_of<TimeSpan>(v, &read_time_span); }
Result<std::vector<TimedNames>> read_timed_names_list(const Json& v) {
    return read_list_of<TimedNames>(v, &read_timed_names);
}
}  // namespace

Result<std::vector<Json>> read_json_values(const Json& v) {
    return records::read_list_of<Json>(v, [](const Json& x) -> Result<Json> { return x; });
}

namespace {

Result<std::vector<DirSeg>> read_dir_segments(const Json& v) { return read_list_of<DirSeg>(v, &read_dir_seg); }
Result<std::vector<EvMark>> read_ev_marks(const Json& v) { return read_list_of<EvMark>(v, &read_ev_mark); }

constexpr Presence kRequired = Presence::Required;
constexpr Presence kDefaulted = Presence::Default;

using E = RuleEvidenceReq;

const std::vector<Field<E>>& evidence_fields() {
    static const std::vector<Field<E>> fields = {
        optional_field("killTimes", &E::kill_times, &read_number_list),
        optional_field("deathTimes", &E::death_times, &read_number_list),
        optional_field("flagTimes", &E::flag_times, &read_number_list),
        optional_field("ownCasts", &E::own_casts, &read_timed_texts),
        optional_field("flagHeld", &E::flag_held, &read_time_spans),
        optional_field("foeCasts", &E::foe_casts, &read_timed_texts),
        optional_field("ownFlagTimes", &E::own_flag_times, &read_number_list),
        optional_field("flagReturns", &E::flag_returns, &read_number_list),
        optional_field("themeText", &E::theme_text, &read_text),
        optional_field("capturesAny", &E::captures_any, &read_number_list),
        optional_field("duelEnds", &E::duel_ends, &read_number_list),
        optional_field("healTimes", &E::heal_times, &read_number_list),
        optional_field("typedTexts", &E::typed_texts, &read_text_list),
        optional_field("healWords", &E::heal_words, &read_text_list),
        optional_field("noRedNames", &E::no_red_names, &read_flag),
        optional_field("typedAt", &E::typed_at, &read_timed_texts),
        optional_field("duelFoes", &E::duel_foes, &read_timed_names_list),
        optional_field("raceEvidence", &E::race_evidence, &read_text_list),
        optional_field("moving", &E::moving, &read_time_spans),
        optional_field("outDur", &E::out_dur, &read_number),
        optional_field("reviewNotes", &E::review_notes, &read_timed_texts),
        optional_field("lootNotes", &E::loot_notes, &read_timed_texts),
        optional_field("daypart", &E::daypart, &read_text),
        field("brief", kDefaulted, &E::brief, &read_text),
    };
    return fields;
}

// The fields before the evidence, the evidence's, then those after it: one request's table.
template <typename Q>
std::vector<Field<Q>> around_evidence(std::vector<Field<Q>> fields, const std::vector<Field<Q>>& after) {
    for (const Field<E>& f : evidence_fields())
        fields.push_back({f.key, f.presence, f.array_may_omit,
                          [read = f.read](const Json& v, Q& q) { return read(v, static_cast<E&>(q)); }});
    fields.insert(fields.end(), after.begin(), after.end());
    return fields;
}

using PostReq = PostprocessReq;

const std::vector<Field<PostReq>>& postprocess_fields() {
    static const std::vector<Field<PostReq>> fields = around_evidence<PostReq>({
        field("segments", kRequired, &PostReq::segments, &read_dir_segments),
        field("minSlot", kRequired, &PostReq::min_slot, &read_number),
        field("scenesRaw", kDefaulted, &PostReq::scenes_raw, &parse_visible_scene_list),
        field("denseEvid", kDefaulted, &PostReq::dense_evid, &parse_visible_scene_list),
        field("resultClicks", kDefaulted, &PostReq::result_clicks, &read_number_list),
        field("questDialogTimes", kDefaulted, &PostReq::quest_dialog_times, &read_number_list),
        field("evIndex", kDefaulted, &PostReq::ev_index, &read_ev_marks),
        field("tolSec", kDefaulted, &PostReq::tol_sec, &read_number),
        field("proofWin", kDefaulted, &PostReq::proof_win, &read_number),
        field("holeWin", kDefaulted, &PostReq::hole_win, &read_number),
        field("style", kDefaulted, &PostReq::style, &read_text),
        field("title", kDefaulted, &PostReq::title, &read_text),
        field("lang", kDefaulted, &PostReq::lang, &read_text),
        field("cutscenes", kDefaulted, &PostReq::cutscenes, &read_time_spans),
    }, {
        field("opener", kDefaulted, &PostReq::opener, &read_text),
        field("openerKind", kDefaulted, &PostReq::opener_kind, &read_text),
        optional_field("hookAt", &PostReq::hook_at, &read_number),
        field("persona", kDefaulted, &PostReq::persona, &read_text),
        field("myClass", kDefaulted, &PostReq::my_class, &read_text),
        field("gameVer", kDefaulted, &PostReq::game_ver, &read_text),
    });
    return fields;
}

using TextReq = TextRulesReq;

const std::vector<Field<TextReq>>& text_rules_fields() {
    static const std::vector<Field<TextReq>> fields = around_evidence<TextReq>({
        field("segments", kRequired, &TextReq::segments, &read_dir_segments),
        field("style", kDefaulted, &TextReq::style, &read_text),
        field("lang", kDefaulted, &TextReq::lang, &read_text),
        field("persona", kDefaulted, &TextReq::persona, &read_text),
        field("myClass", kDefaulted, &TextReq::my_class, &read_text),
        field("gameVer", kDefaulted, &TextReq::game_ver, &read_text),
    }, {
        field("scenesRaw", kDefaulted, &TextReq::scenes_raw, &parse_visible_scene_list),
    });
    return fields;
}

}  // namespace

Result<TextRulesReq> read_text_rules_req(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct TextRulesReq"));
    return read_record<TextReq>(v, "TextRulesReq", text_rules_fields());
}

Result<TextRulesReq> read_text_rules_req_seq(const Json& v) {
    return read_record<TextReq>(v, "TextRulesReq", text_rules_fields(), ArrayForm{.min_elements = 1});
}

Result<EvMark> read_ev_mark(const Json& v) {
    static const std::vector<Field<EvMark>> fields = {
        field("t", kRequired, &EvMark::t, &read_number),
        field("label", kRequired, &EvMark::label, &read_text),
    };
    return read_record<EvMark>(v, "EvMark", fields, ArrayForm{.min_elements = 2});
}

Result<PostprocessReq> read_postprocess_req(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct PostprocessReq"));
    return read_record<PostReq>(v, "PostprocessReq", postprocess_fields());
}

Result<PostprocessReq> read_postprocess_req_seq(const Json& v) {
    return read_record<PostReq>(v, "PostprocessReq", postprocess_fields(), ArrayForm{.min_elements = 2});
}

// The phrase marks: the ASCII ones, and the full-width ones (EF BC 8C/9B/81/9F) and the
// ideographic full stop (E3 80 82). Byte by byte, as a mark may start at any byte.
static std::size_t phrase_mark_length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
        case ',': case '.': case ';': case '!': case '?': return 1;
        case 0xEF: {
            if (i + 3 > text.size() || static_cast<unsigned char>(text[i + 1]) != 0xBC) return 0;
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            return b2 == 0x8C || b2 == 0x9B || b2 == 0x81 || b2 == 0x9F ? 3 : 0;
        }
        case 0xE3:
            return i + 3 <= text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           static_cast<unsigned char>(text[i + 2]) == 0x82
                       ? 3
                       : 0;
        default: return 0;
    }
}

std::vector<std::string_view> split_phrases(std::string_view text) {
    // The bytes a mark may begin with; the others are passed over without the mark test.
    static constexpr auto kLead = [] {
        std::array<bool, 256> lead{};
        for (const unsigned char b : {',', '.', ';', '!', '?'}) lead[b] = true;
        lead[0xEF] = lead[0xE3] = true;
        return lead;
    }();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::vector<std::string_view> out;
    out.reserve(8);
    std::size_t start = 0, i = 0;
    const std::size_t n = text.size();
    // Cuts after a mark at `at`, unless `at` lies inside the mark just cut.
    auto consider = [&](std::size_t at) {
        if (at < start) return;
        if (const std::size_t len = phrase_mark_length(text, at)) {
            out.push_back(text.substr(start, at + len - start));
            start = at + len;
        }
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time while they lie inside the text: the places of the lead bytes.
    const __m128i comma = _mm_set1_epi8(','), stop = _mm_set1_epi8('.'), semicolon = _mm_set1_epi8(';'),
                  bang = _mm_set1_epi8('!'), question = _mm_set1_epi8('?'),
                  wide = _mm_set1_epi8(static_cast<char>(0xEF)), ideographic = _mm_set1_epi8(static_cast<char>(0xE3));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i ascii = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, stop)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, semicolon), _mm_cmpeq_epi8(v, bang)));
        const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, question),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, wide), _mm_cmpeq_epi8(v, ideographic)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ascii, other))); bits != 0;
             bits &= bits - 1)
            consider(i + static_cast<std::size_t>(std::countr_zero(bits)));
    }
#endif
    for (; i < n; ++i)
        if (kLead[p[i]]) consider(i);
    if (start < n) out.push_back(text.substr(start));
    return out;
}

std::vector<std::string> format_first_items(const std::vector<std::string>& texts, std::size_t n) {
    std::vector<std::string> out;
    out.reserve(std::min(n, texts.size()));
    for (std::size_t i = 0; i < texts.size() && i < n; ++i) out.push_back("「" + texts[i] + "」");
    return out;
}

std::vector<std::string> capture_group_texts(const Regex& re, std::string_view text) {
    std::vector<std::string> out;
    for (const auto& m : re.find_all(text))
        if (auto g = m.group(1)) out.emplace_back(*g);
    return out;
}

std::vector<std::uint32_t> capture_group_counts(const Regex& re, std::string_view text) {
    std::vector<std::uint32_t> out;
    for (const auto& m : re.find_all(text))
        if (auto g = m.group(1))
            if (auto n = parse_chinese_number(*g); n && *n >= 2) out.push_back(*n);
    return out;
}

const Json& unwrap_payload(const Json& v) {
    if (v.is_object()) {
        auto it = v.find("payload");
        if (it != v.end()) return *it;
    }
    return v;
}

const Json& request_member(const Json& request, std::string_view key) {
    static const Json null_value;
    if (!request.is_object()) return null_value;
    auto it = request.find(key);
    return it == request.end() ? null_value : *it;
}

std::string string_member(const Json& object, std::string_view key) {
    const Json& v = request_member(object, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace velkaro::director
