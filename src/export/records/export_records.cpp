// The export's shared records: results as JSON, the progress payload and its events, and
// the process-wide export settings.
#include "export/records/export_records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "kernel/events.h"
#include "media_io/encoder_table.h"
#include "util/text.h"

namespace velkaro::exporting {

std::uint64_t estimated_film_bytes(double seconds, std::uint32_t w, std::uint32_t h, double fps) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
    if (!(fps > 0) || !std::isfinite(fps)) fps = 60;
    const double picture = static_cast<double>(w) * h * fps * 0.05 / 8;
    constexpr double kSoundBytesPerSecond = 192000.0 / 8;
    const double bytes = seconds * (picture + kSoundBytesPerSecond);
    return bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

std::atomic<bool> ZOOM_EXPORT_CANCEL{false};

Json zoom_export_result_json(const ZoomExportResult& r) {
    Json j = Json::object();
    j["success"] = r.success;
    j["path"] = r.path ? Json(*r.path) : Json(nullptr);
    j["error"] = r.error ? Json(*r.error) : Json(nullptr);
    return j;
}

namespace {
std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}
}  // namespace

bool env_switch(const char* name, bool unset) {
    const char* v = std::getenv(name);
    if (!v) return unset;
    std::string_view text(v);
    if (!is_valid_utf8(text)) return unset;
    return trim(text) != "0";
}

bool time_in_loop_enabled() { return env_switch("VELKARO_TIME_IN_LOOP", true); }

std::optional<std::uint64_t> parse_plain_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string export_progress_text(const ExportProgress& p) {
    Json j = Json::object();
    j["stepInfo"] = p.step_info;
    std::string percent;
    if (!std::isfinite(p.percent)) {
        percent = "null";
    } else {
        percent = fmt::format("{}", p.percent);
        if (percent.find_first_of(".eEn") == std::string::npos) percent += ".0";
    }
    // The text is dumped by the JSON writer; the number keeps its shortest form.
    return fmt::format("{{\"stepInfo\":{},\"percent\":{}}}", Json(p.step_info).dump(), percent);
}

Json export_progress_json(const ExportProgress& p) {
    Json j = Json::object();
    j["stepInfo"] = p.step_info;
    j["percent"] = std::isfinite(p.percent) ? Json(p.percent) : Json(nullptr);
    if (p.seconds_left && std::isfinite(*p.seconds_left)) j["secondsLeft"] = std::round(*p.seconds_left * 10) / 10;
    return j;
}

void emit_export_progress(const std::string& step, double percent, std::optional<double> seconds_left) {
    app::emit_all("export-progress", export_progress_json({step, percent, seconds_left}));
}

namespace {
std::mutex& settings_lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const ExportSettings>& settings_slot() {
    static std::shared_ptr<const ExportSettings> s = std::make_shared<const ExportSettings>();
    return s;
}
}  // namespace

std::shared_ptr<const ExportSettings> export_settings() {
    std::lock_guard l(settings_lock());
    return settings_slot();
}

void replace_export_settings(ExportSettings settings) {
    auto next = std::make_shared<const ExportSettings>(std::move(settings));
    std::lock_guard l(settings_lock());
    settings_slot().swap(next);
}

std::pair<std::uint32_t, std::uint32_t> parse_aspect_ratio(std::string_view name) {
    if (name == "9:16") return {9, 16};
    if (name == "4:3") return {4, 3};
    if (name == "3:4") return {3, 4};
    if (name == "1:1") return {1, 1};
    if (name == "original") return {0, 0};
    return {16, 9};
}

std::vector<std::string> export_encoder_args(std::string_view encoder) {
    return media_io::encode_args(media_io::EncodePurpose::Finishing, encoder);
}

void drop_highlight_events(std::vector<MouseEvent>& events) {
    std::erase_if(events, [](const MouseEvent& e) { return e.type == "highlight"; });
}

void remove_temp_files(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(p, ec))) continue;  // files only
        std::filesystem::remove(p, ec);
    }
}

std::uint32_t round_u32(double v) {
    if (!(v > 0)) return 0;
    double r = std::round(v);
    if (r >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(r);
}

std::uint32_t even_u32(double v) { return round_u32(v) & ~1u; }

}  // namespace velkaro::exporting
