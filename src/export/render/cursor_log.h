// The cursor data the editor page draws its preview cursor from: samples of the cursor
// position and kind, clicks with their element boxes, the raw events, pen strokes and the
// active cursor scheme's pictures.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "input/input_log_files.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::exporting {

// The input log of a video for the editor: the one beside it (input/input_log_files.h),
// else the pending export's log when it belongs to this video.
std::optional<std::string> find_cursor_log(const std::string& video_path);
// The input log beside `video` (input/input_log_files.h), each name it tries logged under
// `tag` ("[CursorLog]").
input::InputLogFile locate_input_log_told(const std::filesystem::path& video, std::string_view tag);

// The most entries the raw per-event lists carry: a longer log's moves are thinned
// evenly (its other events kept while they fit), so that the reply stays one a page can
// take (a log of 2.9 million events made a 93 MB reply).
inline constexpr std::size_t kCursorLogMaxRawEvents = 500000;

// `CursorLogData` with its 21 keys in order; the last, `effects`, is the highlight and
// click settings of the recording's effects file ({"highlight", "click"}), null without
// a file the export can read. Errors: "Mouse log not found", the log
// reader's text, "Empty mouse log", "Can't read video info".
Result<Json> load_cursor_log(const std::string& video_path, std::optional<bool> smooth);

// 0..11 from a `cursor` text; event codes from a `type` text.
int cursor_kind_code(const std::optional<std::string>& cursor);
int event_type_code(const std::string& type);

}  // namespace velkaro::exporting
