// The export request's reader, built from the field table: one reader per kind, the
// fields read in the table's order with the command layer's refusal texts.
#include "export_options/export_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "kernel/command_names.h"
#include "kernel/commands.h"

namespace velkaro::export_options {

namespace {

constexpr std::string_view kCommand = cmd::zoom_export_selected;

#include "export_options/new_project_request.inc"

// How a JSON value of each kind is read.
namespace read_kind {
using namespace records;
template <typename T>
auto list(Result<T> (*element)(const Json&)) {
    return [element](const Json& v) { return read_list_of<T>(v, element); };
}
Result<field_kind::string> string(const Json& v) { return read_text(v); }
Result<field_kind::number> number(const Json& v) { return read_number(v); }
Result<field_kind::boolean> boolean(const Json& v) { return read_flag(v); }
Result<field_kind::u32> u32(const Json& v) { return read_u32(v); }
Result<field_kind::i32> i32(const Json& v) { return read_i32(v); }
Result<field_kind::i64> i64(const Json& v) { return read_i64(v); }
Result<field_kind::number_list> number_list(const Json& v) { return read_number_list(v); }
Result<field_kind::number_lists> number_lists(const Json& v) { return read_list_of<std::vector<double>>(v, &read_number_list); }
Result<field_kind::voiceover_takes> voiceover_takes(const Json& v) { return list(&read_voiceover_take)(v); }
Result<field_kind::text_configs> text_configs(const Json& v) { return list(&read_text_export_config)(v); }
Result<field_kind::sticker_configs> sticker_configs(const Json& v) { return list(&read_sticker_export_config)(v); }
Result<field_kind::insert_configs> insert_configs(const Json& v) { return list(&read_insert_export_config)(v); }
Result<field_kind::transition_configs> transition_configs(const Json& v) {
    return list(&read_transition_export_config)(v);
}
Result<field_kind::cover_transition> cover_transition(const Json& v) { return read_cover_transition_config(v); }
Result<field_kind::avatar_clips> avatar_clips(const Json& v) { return list(&read_avatar_clip)(v); }
Result<field_kind::chapter_spans> chapter_spans(const Json& v) { return list(&read_chapter_span)(v); }
Result<field_kind::pip_video_clips> pip_video_clips(const Json& v) { return list(&read_pip_video_clip)(v); }
Result<field_kind::spot_segs> spot_segs(const Json& v) { return compositing::read_spot_segs(v); }
Result<field_kind::sfx_cues> sfx_cues(const Json& v) { return list(&read_sfx_cue_cfg)(v); }
}  // namespace read_kind

// One field into its member: a required one must be there (null counts as there and is
// then refused by its kind), an optional one stays none when absent or null.
template <bool Required, typename Member, typename Reader>
Result<void> take(const app::CommandContext& ctx, const Json& args, std::string_view key, Member& member, Reader reader) {
    std::optional<Json> value;
    if constexpr (Required) {
        auto v = app::arg_value(ctx, args, key);
        if (!v) return std::unexpected(v.error());
        value = std::move(*v);
    } else {
        auto v = app::optional_arg_value(ctx, args, key);
        if (!v) return std::unexpected(v.error());
        if (!*v) return {};
        value = std::move(**v);
    }
    auto read = reader(*value);
    if (!read) return fail_text(app::invalid_args_text(key, ctx.command, read.error().message));
    member = std::move(*read);
    return {};
}

constexpr auto kFields = std::to_array<ExportFieldInfo>({
#define VELKARO_EXPORT_FIELD(member, key, kind, required) {key, #kind, required},
#include "export_options/export_request_fields.inc"
#undef VELKARO_EXPORT_FIELD
});

}  // namespace

std::span<const ExportFieldInfo> export_request_fields() { return kFields; }

Result<ExportRequest> read_export_request(const Json& args) {
    app::CommandContext ctx;
    ctx.command = std::string(kCommand);
    ExportRequest request;
#define VELKARO_EXPORT_FIELD(member, key, kind, required)                                          \
    if (auto r = take<required>(ctx, args, key, request.member, &read_kind::kind); !r) \
        return std::unexpected(r.error());
#include "export_options/export_request_fields.inc"
#undef VELKARO_EXPORT_FIELD
    if (auto checked = check_export_request(request); !checked) return std::unexpected(checked.error());
    return request;
}

const Json& new_project_request() {
    // not an input log: a table built into the program
    static const Json request = parse_json(kNewProjectRequestText).value_or(Json::object());
    return request;
}

std::vector<UnreadableField> unreadable_export_fields(const Json& args) {
    app::CommandContext ctx;
    ctx.command = std::string(kCommand);
    std::vector<UnreadableField> out;
    ExportRequest request;
#define VELKARO_EXPORT_FIELD(member, key, kind, required)                                              \
    if (!(required)) {                                                                                  \
        if (auto r = take<false>(ctx, args, key, request.member, &read_kind::kind); !r)                 \
            out.push_back({key, r.error().text()});                                                     \
    }
#include "export_options/export_request_fields.inc"
#undef VELKARO_EXPORT_FIELD
    return out;
}

bool is_video_card_path(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "mp4" || ext == "mov" || ext == "mkv" || ext == "m4v" || ext == "avi" || ext == "webm";
}

namespace {

// Seconds as a person reads them: "2 s", "0.00005 s", "1e+308 s".
std::string seconds(double s) { return fmt::format("{:g} s", s); }

Result<void> refuse(std::string_view key, const std::string& reason) {
    return fail_text(app::invalid_args_text(key, kCommand, reason));
}

// What is wrong with a text's size, or nothing.
std::optional<std::string> text_size_fault(double size) {
    using namespace export_limits;
    if (std::isfinite(size) && size >= kSmallestText && size <= kLargestText) return std::nullopt;
    return fmt::format("has a text size of {:g}; a text is {:g} to {:g} pixels high at 720 lines", size, kSmallestText, kLargestText);
}

}  // namespace

Result<void> check_export_request(const ExportRequest& r) {
    using namespace export_limits;
    double film = 0;
    if (r.trim_segments) {
        constexpr std::string_view key = "trimSegments";
        if (r.trim_segments->size() > kMostClips)
            return refuse(key, fmt::format("{} clips, more than the {} an export can make", r.trim_segments->size(), kMostClips));
        for (std::size_t i = 0; i < r.trim_segments->size(); ++i) {
            const auto& clip = (*r.trim_segments)[i];
            const std::size_t n = i + 1;
            if (clip.size() < 2) return refuse(key, fmt::format("clip {} needs a start and an end", n));
            const double start = clip[0], end = clip[1];
            if (!std::isfinite(start) || !std::isfinite(end)) return refuse(key, fmt::format("clip {} has a start or an end that is not a number", n));
            if (start < 0) return refuse(key, fmt::format("clip {} starts at {}, before the recording", n, seconds(start)));
            if (start >= kOpenTrimEnd) return refuse(key, fmt::format("clip {} starts at {}, past the end of any recording", n, seconds(start)));
            if (end >= kOpenTrimEnd) continue;  // to the recording's end
            if (end < start) return refuse(key, fmt::format("clip {} ends at {}, before its start at {}", n, seconds(end), seconds(start)));
            if (end == start) return refuse(key, fmt::format("clip {} is zero long (it starts and ends at {})", n, seconds(start)));
            if (end - start < kShortestClip)
                return refuse(key, fmt::format("clip {} lasts {}, less than the shortest clip of {}", n, seconds(end - start), seconds(kShortestClip)));
            film += end - start;
        }
    }
    if (r.user_texts) {
        for (std::size_t i = 0; i < r.user_texts->size(); ++i) {
            const auto& text = (*r.user_texts)[i];
            if (auto fault = text_size_fault(text.font_size))
                return refuse("userTexts", fmt::format("caption {} (at {}) {}", i + 1, seconds(text.start), *fault));
        }
    }
    if (r.inserts) {
        constexpr std::string_view key = "inserts";
        if (r.inserts->size() > kMostCards)
            return refuse(key, fmt::format("{} cards, more than the {} one film can take", r.inserts->size(), kMostCards));
        for (std::size_t i = 0; i < r.inserts->size(); ++i) {
            const auto& card = (*r.inserts)[i];
            const std::size_t n = i + 1;
            const double longest = is_video_card_path(card.image_path) ? kLongestVideoCard : kLongestStillCard;
            if (!std::isfinite(card.duration) || card.duration < 0)
                return refuse(key, fmt::format("card {} ({}) has a length of {}; a card lasts 0 to {}", n, card.image_path, seconds(card.duration),
                                               seconds(longest)));
            if (card.duration > longest)
                return refuse(key, fmt::format("card {} ({}) lasts {}, longer than the longest card of {}", n, card.image_path,
                                               seconds(card.duration), seconds(longest)));
            if (!std::isfinite(card.time) || card.time < 0)
                return refuse(key, fmt::format("card {} ({}) is placed at {}, outside the film", n, card.image_path, seconds(card.time)));
            for (std::size_t k = 0; k < card.texts.size(); ++k)
                if (auto fault = text_size_fault(card.texts[k].font_size))
                    return refuse(key, fmt::format("card {} ({}): its text {} {}", n, card.image_path, k + 1, *fault));
            film += card.duration;
        }
    }
    if (film > kLongestFilm)
        return refuse(r.inserts && !r.inserts->empty() ? "inserts" : "trimSegments",
                      fmt::format("the film would last {:.1f} hours, longer than the {:g} hours an export can make", film / 3600, kLongestFilm / 3600));
    return {};
}

Result<void> check_clips_within(const ExportRequest& r, double recording_length, double fps) {
    if (!r.trim_segments) return {};
    const bool known_length = std::isfinite(recording_length) && recording_length > 0;
    const double frame = fps >= 1 && fps <= 240 ? 1.0 / fps : 0;
    for (std::size_t i = 0; i < r.trim_segments->size(); ++i) {
        const auto& clip = (*r.trim_segments)[i];
        if (clip.size() < 2) continue;
        if (known_length && clip[0] >= recording_length)
            return refuse("trimSegments", fmt::format("clip {} starts at {}, after the recording's end at {}", i + 1, seconds(clip[0]),
                                                      seconds(std::round(recording_length * 1000) / 1000)));
        if (clip[1] < export_limits::kOpenTrimEnd && clip[1] - clip[0] < frame - 1e-9)
            return refuse("trimSegments", fmt::format("clip {} lasts {}, less than one frame of the recording ({})", i + 1,
                                                      seconds(clip[1] - clip[0]), seconds(std::round(frame * 1000) / 1000)));
    }
    return {};
}

}  // namespace velkaro::export_options
