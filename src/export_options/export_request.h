// The export request: the arguments of `zoom_export_selected` as one typed record, read
// once. Its fields come from the table the pages build the request from
// (web/src/lib/edit-model/export-fields.json, turned into export_request_fields.inc at
// build time), so the page and this reader cannot name different fields or kinds.
//
// Reading follows the command layer's rules: the fields are read in the table's order;
// absent and null mean not given; a value of another kind, an integer out of its range
// or a missing required field refuses the whole request with
// "invalid args `{key}` for command `zoom_export_selected`: {reason}", the reason being
// the record reader's text ("invalid type: string \"0.9\", expected f64"). Keys the
// table does not list are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "compositing/spotlight.h"
#include "export_options/export_options.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::export_options {

// What a value of each kind of the table is held as.
namespace field_kind {
using string = std::string;
using number = double;
using boolean = bool;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using number_list = std::vector<double>;
using number_lists = std::vector<std::vector<double>>;
using voiceover_takes = std::vector<VoiceoverTake>;
using text_configs = std::vector<TextExportConfig>;
using sticker_configs = std::vector<StickerExportConfig>;
using insert_configs = std::vector<InsertExportConfig>;
using transition_configs = std::vector<TransitionExportConfig>;
using cover_transition = CoverTransitionConfig;
using avatar_clips = std::vector<AvatarClip>;
using chapter_spans = std::vector<ChapterSpan>;
using pip_video_clips = std::vector<PipVideoClip>;
using spot_segs = std::vector<compositing::SpotSeg>;
using sfx_cues = std::vector<SfxCueCfg>;
}  // namespace field_kind

// One member per field of the table, named as its key in snake case (`userOffset` is
// `user_offset`): the value itself for a required field, else none when not given.
struct ExportRequest {
#define VELKARO_EXPORT_FIELD(member, key, kind, required) \
    std::conditional_t<required, field_kind::kind, std::optional<field_kind::kind>> member{};
#include "export_options/export_request_fields.inc"
#undef VELKARO_EXPORT_FIELD
};

// What a field left out of the request means, where the table gives a "default"
// (`export_defaults::reveal`, `export_defaults::cover_duration`).
namespace export_defaults {
#define VELKARO_EXPORT_DEFAULT(member, value) inline constexpr auto member = value;
#include "export_options/export_request_defaults.inc"
#undef VELKARO_EXPORT_DEFAULT
}  // namespace export_defaults

// The table as the reader was built from it, in its order.
struct ExportFieldInfo {
    std::string_view key;
    std::string_view kind;
    bool required = false;
};
std::span<const ExportFieldInfo> export_request_fields();

// The request read from the page's argument object (see the rules at the top), then
// checked as a whole by `check_export_request`.
Result<ExportRequest> read_export_request(const Json& args);

// The request the pages send for a project that holds nothing but its recording (the
// export dialog's for an untouched project, web/src/lib/edit-model/new-project-request.json),
// without where the film goes.
const Json& new_project_request();

// A field of a request that does not read as the table's kind: its key and the refusal
// read_export_request would give for it.
struct UnreadableField {
    std::string key;
    std::string text;
};
// The optional fields of `args` that do not read as their kinds, in the table's order. A
// request kept from an earlier version of the pages may hold a field in a form this
// reader no longer takes; a reader of such a request can leave those fields out by name
// and read the rest. Required fields are never listed (without them there is no request).
std::vector<UnreadableField> unreadable_export_fields(const Json& args);

// The bounds of an edit that can be made into a film. A clip (trim segment) is a start
// and an end in seconds of the recording; an end of `kOpenTrimEnd` or more runs to the
// recording's end. Cards are cut into the film by one FFmpeg run, two of its inputs each.
namespace export_limits {
inline constexpr double kOpenTrimEnd = 99998;
inline constexpr double kShortestClip = 0.01;        // s: less is not one frame at any rate
inline constexpr std::size_t kMostClips = 10000;     // as many as the editor's splits
inline constexpr double kLongestStillCard = 600;     // s: a picture card
inline constexpr double kLongestVideoCard = 14400;   // s: a clip card
inline constexpr std::size_t kMostCards = 200;
inline constexpr double kLongestFilm = 24 * 3600.0;  // s: the clips and the cards together
// A caption's or a card text's size, in pixels at 720 lines: past the largest, a line is
// taller than any picture; none of these is drawn small or left out without a word.
inline constexpr double kSmallestText = 1;
inline constexpr double kLargestText = 1000;
}  // namespace export_limits

// Whether a card's file is a video (by its extension: mp4, mov, mkv, m4v, avi, webm).
bool is_video_card_path(std::string_view path);

// The request's clips and cards against the bounds above: a clip that ends before its
// start or lasts no time, a card of a negative or absurd length, more clips or cards or a
// longer film than an export can make, a caption or card text of a size outside the
// bounds are refused with the field named
// ("invalid args `trimSegments` for command `zoom_export_selected`: clip 2 ends at 2 s,
// before its start at 5 s"). Nothing is clamped here.
Result<void> check_export_request(const ExportRequest& request);

// The request's clips against the recording they cut, `recording_length` seconds long at
// `fps` frames a second (0 where unknown): a clip that starts at or after its end ("clip 2
// starts at 50 s, after the recording's end at 6 s") or that is shorter than one of its
// frames (cut onto the recording's frames, it would hold none) is refused the same way.
Result<void> check_clips_within(const ExportRequest& request, double recording_length, double fps);

}  // namespace velkaro::export_options
