// A game log read for the span of one recording: its text, first and last stamps, and the
// clock skew.
#include "game_parsers/log_commands/game_log_window.h"

#include <cstdlib>
#include <fmt/format.h>

#include "analysis/file_times.h"
#include "game_parsers/common/log_time.h"
#include "game_parsers/wow_review.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::analysis {
namespace {

constexpr std::string_view kCopySuffix = "_WoWCombatLog.txt";

std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<LineTimestamp> line_timestamp(std::string_view line, std::int32_t tz_minutes,
                                            std::optional<std::uint64_t> reference_ms) {
    const auto tokens = split_unicode_white(trim_unicode_white(line));
    if (tokens.size() < 2) return std::nullopt;
    const std::string_view date = tokens[0], time = tokens[1];
    const auto instant = game_parsers::parse_log_datetime_near(date, time, tz_minutes, reference_ms);
    if (!instant) return std::nullopt;
    const auto dot = time.find('.');
    return LineTimestamp{*instant, fmt::format("{} {}", date, time.substr(0, dot))};
}

LogCopyWindow LogCopyWindow::around(std::uint64_t base_ms, std::uint64_t duration_ms) {
    return {base_ms < 600000 ? 0 : base_ms - 600000, base_ms + duration_ms + 120000};
}

bool LogCopyWindow::keeps(std::string_view line, std::uint64_t instant_ms) const {
    static constexpr std::string_view kMarkers[] = {"COMBAT_LOG_VERSION", "ZONE_CHANGE",       "MAP_CHANGE",
                                                    "COMBATANT_INFO",     "ARENA_MATCH_START", "ENCOUNTER_START"};
    if (instant_ms > hi) return false;
    if (instant_ms >= lo) return true;
    for (auto m : kMarkers)
        if (line.find(m) != std::string_view::npos) return true;
    return false;
}

std::optional<ArchiveMeta> read_log_archive_meta(const std::string& path) {
    if (!path.ends_with(kCopySuffix)) return std::nullopt;
    const std::string meta_path = path.substr(0, path.size() - 3) + "json";
    auto text = read_text_file_strict(meta_path);
    if (!text) return std::nullopt;
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    auto source = json->find("source");
    auto skew = json->find("skew_ms");
    if (source == json->end() || !source->is_string() || skew == json->end()) return std::nullopt;
    if (!skew->is_number_integer()) return std::nullopt;
    if (skew->is_number_unsigned() && skew->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return ArchiveMeta{source->get<std::string>(), skew->get<std::int64_t>()};
}

std::int64_t log_clock_skew_ms(const std::string& path, bool have_last, std::uint64_t last_ms) {
    if (auto meta = read_log_archive_meta(path)) return meta->skew_ms;
    const auto times = read_file_times(path);
    if (!times || !have_last) return 0;
    const auto mtime = unix_ms_of(times->modified_ns);
    if (!mtime) return 0;
    return static_cast<std::int64_t>(last_ms) - static_cast<std::int64_t>(*mtime);
}

std::uint64_t compensate_skew(std::uint64_t base_ms, std::int64_t skew_ms) {
    if (skew_ms <= 300000 && skew_ms >= -300000) return base_ms;
    log_for("mouse_analysis")
        ->info("[GameLog] Log clock skew detected: {:+} min vs file mtime — auto-compensating window", skew_ms / 60000);
    const __int128 shifted = static_cast<__int128>(base_ms) + skew_ms;
    return shifted <= 0 ? 0 : static_cast<std::uint64_t>(shifted);
}

std::optional<LineTimestamp> last_timestamp(std::string_view text, std::int32_t tz_minutes,
                                            std::optional<std::uint64_t> reference_ms) {
    std::size_t end = text.size();
    while (true) {
        const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        if (auto ts = line_timestamp(strip_cr(text.substr(start, end - start)), tz_minutes, reference_ms)) return ts;
        if (nl == std::string_view::npos) return std::nullopt;
        end = nl;
    }
}

namespace {

// Lines longer than this are no combat-log lines; a 3.3.5 log's reader leaves them out.
constexpr std::size_t kMaxLegacyLine = 1u << 20;

// Whether the file starts like a 3.3.5 client's log: the recognition test over its head.
Result<bool> starts_as_legacy_log(const std::string& path) {
    std::string head;
    std::size_t lines = 0;
    // The first non-blank lines decide; reading stops after five of them.
    auto read = for_each_text_line(path, kMaxLegacyLine, [&](std::string_view line) {
        head.append(line);
        head.push_back('\n');
        return trim_unicode_white(line).empty() || ++lines < 5;
    });
    if (!read) return std::unexpected(read.error());
    return game_parsers::is_legacy_wow_log(head);
}

}  // namespace

Result<WowLogText> read_wow_log_text(const std::string& path, std::uint64_t base_ms, std::uint64_t duration_ms,
                                     std::int32_t tz_minutes) {
    auto legacy = starts_as_legacy_log(path);
    if (!legacy || !*legacy) {
        auto raw = read_text_file_strict(path);
        if (!raw) return fail("Failed to read game log: {}", raw.error().message);
        // Same test on the whole text: a log whose head changed since is still converted.
        auto [text, converted] = game_parsers::convert_legacy_wow_log(std::move(*raw), base_ms, tz_minutes);
        WowLogText out{std::move(text), converted, std::nullopt, std::nullopt};
        return out;
    }
    game_parsers::LegacyLogConverter converter(base_ms, tz_minutes);
    if (auto r = for_each_text_line(path, kMaxLegacyLine, [&](std::string_view line) {
            converter.learn(line);
            return true;
        });
        !r)
        return fail("Failed to read game log: {}", r.error().message);
    const auto window = LogCopyWindow::around(base_ms, duration_ms);
    WowLogText out;
    out.converted = true;
    std::string line, header;
    auto r = for_each_text_line(path, kMaxLegacyLine, [&](std::string_view raw) {
        converter.convert(raw, line, header);
        if (!header.empty()) {
            out.text.append(header);
            out.text.push_back('\n');
        }
        const auto ts = line_timestamp(line, tz_minutes, base_ms);
        if (!ts) return true;
        if (!out.first) out.first = ts;
        if (window.keeps(line, ts->instant_ms)) {
            out.text.append(line);
            out.text.push_back('\n');
        }
        out.last = ts;
        return true;
    });
    if (!r) return fail("Failed to read game log: {}", r.error().message);
    return out;
}

Result<GameLogWindow> read_game_log_window(const std::string& path, std::uint64_t base_ms, std::uint64_t duration_ms,
                                           std::int32_t tz_minutes) {
    auto log = log_for("mouse_analysis");
    auto read = read_wow_log_text(path, base_ms, duration_ms, tz_minutes);
    if (!read) return std::unexpected(read.error());
    std::string& text = read->text;
    const bool converted = read->converted;
    if (converted) log->info("[GameLog] a 3.3.5 log in the old format, converted to the current one");

    GameLogWindow w;
    w.archive_meta = read_log_archive_meta(path);
    w.source_path = w.archive_meta ? w.archive_meta->source : path;

    // Lines without a year are completed from the recording's base time.
    const std::optional<std::uint64_t> reference = base_ms;
    std::optional<LineTimestamp> first = read->first;
    for (std::size_t start = 0; !converted && start <= text.size() && !first;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        first = line_timestamp(strip_cr(std::string_view(text).substr(start, nl - start)), tz_minutes, reference);
        if (nl == text.size()) break;
        start = nl + 1;
    }
    const auto last = converted ? read->last : last_timestamp(text, tz_minutes, reference);

    w.skew_ms = converted ? 0 : log_clock_skew_ms(path, last.has_value(), last ? last->instant_ms : 0);
    w.base_ms = compensate_skew(base_ms, w.skew_ms);

    if (first && last) {
        const __int128 f = first->instant_ms, l = last->instant_ms, b = w.base_ms,
                       end = static_cast<__int128>(w.base_ms) + duration_ms;
        std::optional<std::pair<const char*, __int128>> miss;
        if (b > l) miss = std::pair{"after", b - l};
        else if (f > end) miss = std::pair{"before", f - end};
        if (miss) {
            const double hours = static_cast<double>(miss->second) / 3600000.0;
            const char* hint = converted ? " This is a 3.3.5 client's log: it is written to the file only on logout, so return to "
                                           "character select once after recording, then analyze."
                                         : "";
            return fail(
                "The log and the recording do not overlap: the log covers {} to {}, and the recording is about {:.1f} hours "
                "{} it. Type /combatlog in the game's chat before recording (once every login), or choose the log file that "
                "covers the session.{}",
                first->display, last->display, hours, miss->first, hint);
        }
    }
    w.text = std::move(text);
    return w;
}

}  // namespace velkaro::analysis
