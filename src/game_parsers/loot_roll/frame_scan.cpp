// The loot-roll scan: frames planned around every boss kill, their chat column read by OCR
// workers, the readings merged per boss.
#include "game_parsers/loot_roll/frame_scan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "camera/export_inputs.h"
#include "media_io/media_facts.h"
#include "director/scan/frame_tools.h"
#include "director/scan/ocr.h"
#include "media_io/ffmpeg_child.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::loot_roll {
namespace {

// The chat of the game client these messages come from: Simplified Chinese alone (the
// Latin model beside it turns the Chinese into Latin look-alikes).
constexpr std::string_view kChatLanguages = "chi_sim";

double min_ignoring_nan(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

}  // namespace

std::string loot_crop_filter(std::uint32_t width, std::uint32_t height) {
    const auto y = static_cast<std::uint64_t>(static_cast<double>(height) * 0.45) / 2 * 2;
    const std::uint64_t h = (height - y) / 2 * 2;
    // Grey and inverted: the chat's light letters on a dark scene read as dark on light,
    // which the recogniser reads far better. Sizes and positions stay those of the crop.
    return fmt::format("crop={}:{}:0:{},format=gray,negate", width, h, y);
}

std::vector<FrameJob> plan_frame_jobs(const std::vector<BossEnd>& bosses, double limit) {
    std::vector<FrameJob> jobs;
    for (std::size_t i = 0; i < bosses.size(); ++i) {
        const double e = bosses[i].end;
        if (!std::isfinite(e) || e < 0 || !(e <= limit)) continue;
        jobs.push_back({i, std::max(e - 1.5, 0.0), true});
        const double next = i + 1 < bosses.size() ? bosses[i + 1].end : INFINITY;
        const double window_end = min_ignoring_nan(min_ignoring_nan(e + 36, next), limit - 0.5);
        for (int k = 0; k < 18; ++k) {
            const double t = e + 1 + 2 * k;
            if (!(t <= window_end)) break;
            jobs.push_back({i, t, false});
        }
    }
    return jobs;
}

FrameReadings read_roll_frames(const std::vector<FrameJob>& jobs, const std::string& ffmpeg, const std::string& video,
                               const std::string& crop, const std::filesystem::path& dir, std::uint32_t width) {
    std::atomic<std::uint64_t> failures{0};
    std::mutex lock;
    FrameReadings out;
    director::run_frame_jobs(jobs.size(), [&](std::size_t n) {
        const FrameJob& job = jobs[n];
        const auto file = dir / fmt::format("f_{}.png", n);
        if (!director::extract_frame_to_file(ffmpeg, video, job.t, crop, file)) {
            ++failures;
            return;
        }
        std::vector<director::OcrLineBox> lines;
        if (auto read = director::ocr_recognize(file, platform::OcrLayout::Block, kChatLanguages)) {
            lines = std::move(*read);
        } else {
            ++failures;
        }
        std::error_code ec;
        std::filesystem::remove(file, ec);
        auto rolls = parse_roll_lines(loot_column_text(std::move(lines), static_cast<double>(width)));
        if (rolls.empty()) return;
        std::lock_guard lk(lock);
        out.frames.push_back({job.boss, job.t, job.baseline, std::move(rolls)});
    });
    out.failures = failures.load();
    return out;
}

Result<ScanResult> scan_loot_rolls(const std::string& video, const std::vector<BossEnd>& bosses,
                                   std::string_view player_name, double limit) {
    auto log = log_for("loot_roll");
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(video, ec)) return fail_text("video size unknown");
    const auto info = video_info(media_io::media_facts(*ffmpeg, video));
    if (!info) return fail_text("video size unknown");
    if (bosses.size() > kMaxBosses) return fail("too many bosses ({})", bosses.size());
    const std::string crop = loot_crop_filter(info->width, info->height);
    const auto jobs = plan_frame_jobs(bosses, limit);

    auto dir = director::PrivateTempDir::create("loot");
    if (!dir) return std::unexpected(dir.error());
    FrameReadings readings = read_roll_frames(jobs, *ffmpeg, video, crop, dir->path(), info->width);
    if (!jobs.empty() && readings.failures >= jobs.size()) {
        return fail("every frame grab or text reading failed ({} of {})", readings.failures, jobs.size());
    }
    std::stable_sort(readings.frames.begin(), readings.frames.end(),
                     [](const FrameRolls& a, const FrameRolls& b) { return a.t < b.t; });

    const std::string key = alnum_only(player_name);
    const std::string_view own = own_label();
    ScanResult result;
    result.failures = readings.failures;
    for (std::size_t i = 0; i < bosses.size(); ++i) {
        std::vector<AfterKillFrame> after;
        std::vector<RollLine> baseline;
        for (const auto& f : readings.frames) {
            if (f.boss != i) continue;
            if (f.baseline) baseline.insert(baseline.end(), f.lines.begin(), f.lines.end());
            else after.push_back({f.t, f.lines});
        }
        auto items = merge_boss_items(after, baseline, trim_unicode_white(bosses[i].name), own, key);
        for (auto& it : items) result.items.push_back(std::move(it));
    }
    if (log->should_log(spdlog::level::info)) {
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < result.items.size() && i < 12; ++i) {
            const auto& it = result.items[i];
            shown.push_back(fmt::format("{}「{}」需求{} 贪婪{} 放弃{} 赢家{}", it.boss, it.item, it.need, it.greed, it.pass,
                                        it.winner.empty() ? std::string("?") : it.winner));
        }
        log->info("[LootRoll] {} bosses, {} frames → {} items' rolls read: {}", bosses.size(), jobs.size(), result.items.size(),
                  fmt::join(shown, " | "));
    }
    return result;
}

}  // namespace velkaro::loot_roll
