// Reading a recorded day back: every input log of the day folder as one time-ordered list
// of events, the repeated-click filter, and two small services of the day tools (the
// FFmpeg job runner with its one-line failure text, and safe file-name stems).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::daily {

enum class DayEventKind : std::uint8_t {
    Move = 0,
    Click = 1,
    Key = 2,
    Scroll = 3,
    Focus = 4,
    Target = 5,
    FocusControl = 6,
    Clipboard = 7,
    PasswordField = 8,
    Mark = 9,
};

struct DayEvent {
    std::optional<std::string> win, proc, app, host, uin, uir;
    std::uint64_t t = 0;
    std::uint64_t n = 0;
    std::int32_t ct = 0;
    bool uia = false;
    DayEventKind kind = DayEventKind::Move;
    bool operator==(const DayEvent&) const = default;
};

// The entries of a folder whose extension is exactly "jsonl", sorted by path.
std::vector<std::filesystem::path> list_day_input_files(const std::filesystem::path& folder);
// One parsed line as an event, or nothing.
std::optional<DayEvent> day_event_from_json(const Json& line);
// The events of one file's text, in line order. Lines that are not whole JSON objects of
// valid UTF-8 are skipped alone (a line still being written, a character cut at the end).
void append_day_events(std::string_view text, std::vector<DayEvent>& out);
// Every input log of the day, stably sorted by t.
Result<std::vector<DayEvent>> load_day_events(const std::filesystem::path& root, std::string_view date);

// Keeps the first Click of each millisecond (looking back over the kept run of equal t).
std::vector<DayEvent> drop_repeated_clicks(const std::vector<DayEvent>& events);
// The same rule one event at a time, for walks that need no filtered copy.
class RepeatedClickFilter {
public:
    bool keep(const DayEvent& e);

private:
    std::uint64_t run_t_ = 0;
    bool run_has_click_ = false;
    bool any_ = false;
};

// Control characters and \ / : * ? " < > | become "_".
std::string replace_unsafe_chars(std::string_view text);
// A safe stem: unsafe characters replaced, white space and dots trimmed, "skill" when
// nothing is left, at most 60 characters.
std::string sanitize_file_name(std::string_view name);

// One FFmpeg job (standard input closed, output captured, time-limited): "ffmpeg 起不来: {}"
// when it cannot start, "ffmpeg 失败: {}" with the last line of its error output (or
// "(无输出)") when it fails or runs past the limit.
Result<void> run_ffmpeg_checked(const std::string& ffmpeg, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit = std::chrono::minutes(10));

}  // namespace velkaro::daily
