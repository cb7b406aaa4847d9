// The export request's reader, built from the field table: one reader per kind, the
// fields read in the table's order with the command layer's refusal texts.
#include "auto_zoom/export_options/export_request.h"

#include <array>

#include "kernel/command_names.h"
#include "kernel/commands.h"

namespace velkaro::export_options {

namespace {

constexpr std::string_view kCommand = cmd::zoom_export_selected;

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
#include "auto_zoom/export_options/export_request_fields.inc"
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
#include "auto_zoom/export_options/export_request_fields.inc"
#undef VELKARO_EXPORT_FIELD
    return request;
}

}  // namespace velkaro::export_options
