// The input log's file names and the locator that picks a video's log by them.
#include "input/input_log_files.h"

#include <fmt/format.h>

#include "util/file_stem.h"

namespace velkaro::input {

namespace fs = std::filesystem;

namespace {

std::string_view suffix_of(InputLogKind kind) {
    switch (kind) {
        case InputLogKind::ScreenInput: return kScreenInputLogSuffix;
        case InputLogKind::GameTelemetry: return kGameTelemetryLogSuffix;
        case InputLogKind::None: break;
    }
    return {};
}

bool is_log_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::string input_log_stem_of_video(const fs::path& video) { return video_file_stem(video); }

fs::path input_log_path(const fs::path& folder, std::string_view stem, InputLogKind kind) {
    if (kind == InputLogKind::None) return {};
    return folder / (std::string(stem) + std::string(suffix_of(kind)));
}

fs::path input_log_path(const fs::path& video, InputLogKind kind) {
    return input_log_path(video.parent_path(), input_log_stem_of_video(video), kind);
}

std::array<InputLogFile, 2> input_log_candidates(const fs::path& folder, std::string_view stem) {
    return {InputLogFile{InputLogKind::GameTelemetry, input_log_path(folder, stem, InputLogKind::GameTelemetry)},
            InputLogFile{InputLogKind::ScreenInput, input_log_path(folder, stem, InputLogKind::ScreenInput)}};
}

namespace {

InputLogFile first_log(const fs::path& folder, std::string_view stem, const InputLogTry* on_try) {
    for (auto& c : input_log_candidates(folder, stem)) {
        const bool found = is_log_file(c.path);
        if (on_try) (*on_try)(c, found);
        if (found) return c;
    }
    return {};
}

}  // namespace

InputLogFile locate_input_log(const fs::path& folder, std::string_view stem) { return first_log(folder, stem, nullptr); }

InputLogFile locate_input_log(const fs::path& video) {
    return first_log(video.parent_path(), input_log_stem_of_video(video), nullptr);
}

InputLogFile locate_input_log(const fs::path& video, const InputLogTry& on_try) {
    return first_log(video.parent_path(), input_log_stem_of_video(video), &on_try);
}

InputLogFile locate_input_log(const fs::path& video, InputLogKind kind) {
    if (kind == InputLogKind::None) return {};
    InputLogFile f{kind, input_log_path(video, kind)};
    return is_log_file(f.path) ? f : InputLogFile{};
}

InputLogKind input_log_kind(const fs::path& log) {
    const std::string name = log.filename().string();
    for (auto kind : {InputLogKind::GameTelemetry, InputLogKind::ScreenInput}) {
        const auto sfx = suffix_of(kind);
        if (name.size() > sfx.size() && name.ends_with(sfx)) return kind;
    }
    return InputLogKind::None;
}

std::optional<std::string> input_log_video_stem(const fs::path& log) {
    const auto kind = input_log_kind(log);
    if (kind == InputLogKind::None) return std::nullopt;
    std::string name = log.filename().string();
    name.resize(name.size() - suffix_of(kind).size());
    return name;
}

fs::path screen_input_log_path(const fs::path& folder, std::string_view stem) {
    return input_log_path(folder, stem, InputLogKind::ScreenInput);
}

fs::path telemetry_run_log_path(const fs::path& folder, std::int64_t secs, int n) {
    const std::string stem = n <= 1 ? fmt::format("GameTelemetry_{}", secs) : fmt::format("GameTelemetry_{}_{}", secs, n);
    return input_log_path(folder, stem, InputLogKind::GameTelemetry);
}

bool is_telemetry_run_stem(std::string_view stem) { return stem.starts_with("GameTelemetry_"); }

fs::path input_log_side_file(const fs::path& log, InputLogSide side) {
    fs::path p = log;
    switch (side) {
        case InputLogSide::BaseTime: p.replace_extension(".basetime"); break;
        case InputLogSide::Fidelity: p.replace_extension(".fidelity"); break;
        case InputLogSide::Effects: p.replace_extension(".effects.json"); break;
        case InputLogSide::OwnWindows: p.replace_extension(".own_windows.json"); break;
        case InputLogSide::FrameTimes: p.replace_extension(".frame_times.json"); break;
        case InputLogSide::FrameTimesJournal: p.replace_extension(".frame_times.journal"); break;
    }
    return p;
}

fs::path region_meta_path(const fs::path& folder, std::string_view stem) {
    return folder / (std::string(stem) + std::string(kRegionMetaSuffix));
}

fs::path region_meta_path(const fs::path& video) {
    return region_meta_path(video.parent_path(), input_log_stem_of_video(video));
}

fs::path pen_log_for_reader(const fs::path& log, const fs::path& video) {
    if (auto stem = input_log_video_stem(log)) {
        fs::path beside = log.parent_path() / (*stem + std::string(kPenLogSuffix));
        std::error_code ec;
        if (fs::exists(beside, ec)) return beside;
    }
    return video.parent_path() / (input_log_stem_of_video(video) + std::string(kPenLogSuffix));
}

}  // namespace velkaro::input
