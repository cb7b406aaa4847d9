// The privacy scan of a video: frames sampled, their text read on workers and mended, the
// detectors run, and detections merged over time.
#include "kernel/command_names.h"
#include "media/privacy_scan/privacy_scan.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "util/record_reader.h"
#include "kernel/commands.h"
#include "kernel/installed.h"
#include "media/proxy.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/cpu_info.h"
#include "platform/ocr.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/record_writer.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::privacy_scan {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

app::Installed<FrameLineReader> g_reader;

auto plog() { return log_for("privacy_scan"); }


unsigned worker_count() { return std::clamp(platform::physical_core_count(), 1u, 8u); }

// Runs `work` over the items on T threads in consecutive chunks; results in item order.
// Counts the OCR calls that failed.
template <typename Item, typename Work>
std::vector<FrameResult> run_workers(const std::vector<Item>& items, unsigned threads, Work work,
                                     std::atomic<std::size_t>& ocr_failures) {
    const std::size_t chunk = std::max<std::size_t>((items.size() + threads - 1) / threads, 1);
    std::vector<std::vector<FrameResult>> parts((items.size() + chunk - 1) / chunk);
    std::vector<std::thread> pool;
    for (std::size_t c = 0; c < parts.size(); ++c)
        pool.emplace_back([&, c] {
            for (std::size_t i = c * chunk; i < std::min(items.size(), (c + 1) * chunk); ++i)
                if (auto r = work(items[i], ocr_failures)) parts[c].push_back(std::move(*r));
        });
    for (auto& t : pool) t.join();
    std::vector<FrameResult> out;
    for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
    return out;
}

std::optional<FrameResult> read_frame(std::size_t index, const fs::path& file, const FrameLineReader& reader,
                                      std::atomic<std::size_t>& failures) {
    auto lines = reader(file);
    if (!lines) {
        plog()->warn("[Privacy] OCR frame {} failed: {}", index, lines.error().message);
        ++failures;
        return std::nullopt;
    }
    return FrameResult{index, detect_private_data(*lines)};
}

}  // namespace

void set_frame_line_reader(FrameLineReader reader) {
    g_reader.set(std::move(reader));
}

FrameLineReader frame_line_reader() {
    return g_reader.get();
}

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A JSON Web Token's Base64 holds letters, digits, "-" and "_" only, yet a "J" of it is
// often read as ")", "]", "}" or "|", and the "J" of a part's "eyJ" as "j". In a word of
// a token's shape (its parts start with "ey" and a J-like sign) those signs are the J.
bool mend_token_letters(std::string& t) {
    auto j_like = [](char c) { return c == 'J' || c == 'j' || c == ')' || c == ']' || c == '}' || c == '|'; };
    if (t.size() < 20 || t[0] != 'e' || t[1] != 'y' || !j_like(t[2])) return false;
    bool changed = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool part_start = i >= 2 && t[i - 1] == 'y' && t[i - 2] == 'e' && (i == 2 || t[i - 3] == '.');
        if ((part_start && t[i] == 'j') || t[i] == ')' || t[i] == ']' || t[i] == '}' || t[i] == '|') {
            t[i] = 'J';
            changed = true;
        }
    }
    return changed;
}

// Three slips of the English reading of Latin text, mended on one line's words (pixels):
// a space put where the letters stand no wider apart than within a word ("alice. wang@",
// "ghp_ R7k"): such words of ASCII text are joined; the J of a token (above); and the check letter after
// seventeen digits of an identity number read in lower case or twice ("…002x", "…002xX"):
// it is the upper-case X.
void mend_word_slips(platform::OcrLine& line) {
    if (line.words.empty()) return;
    double height = 0;
    for (const auto& w : line.words) height = std::max(height, w.height);
    std::vector<platform::OcrWord> words;
    bool changed = false;
    for (auto& w : line.words) {
        if (!words.empty()) {
            auto& prev = words.back();
            const double gap = w.left - (prev.left + prev.width);
            if (gap < 0.2 * height && all_ascii(prev.text) && all_ascii(w.text)) {
                const double right = std::max(prev.left + prev.width, w.left + w.width);
                const double bottom = std::max(prev.top + prev.height, w.top + w.height);
                prev.text += w.text;
                prev.top = std::min(prev.top, w.top);
                prev.height = bottom - prev.top;
                prev.width = right - prev.left;
                changed = true;
                continue;
            }
        }
        words.push_back(std::move(w));
    }
    for (auto& w : words) {
        auto& t = w.text;
        if (mend_token_letters(t)) changed = true;
        // Seventeen digits and their check letter, read "x", "xX" or "Xx".
        const std::size_t letters = t.ends_with("xX") || t.ends_with("Xx") ? 2 : t.ends_with('x') ? 1 : 0;
        if (letters && t.size() >= 17 + letters &&
            std::all_of(t.end() - 17 - letters, t.end() - letters, is_ascii_digit)) {
            t.resize(t.size() - letters);
            t.push_back('X');
            changed = true;
        }
    }
    line.words = std::move(words);
    if (!changed) return;
    line.text.clear();
    for (const auto& w : line.words) line.text += (line.text.empty() ? "" : " ") + w.text;
}

// The page's lines with boxes as fractions of the frame; lines without words are left out.
std::vector<OcrLine> frame_lines(platform::OcrPage page) {
    std::vector<OcrLine> out;
    if (page.width == 0 || page.height == 0) return out;
    const double W = page.width, H = page.height;
    auto fraction = [W, H](double x, double y, double w, double h) {
        return Box{(x + w / 2) / W, (y + h / 2) / H, w / W, h / H};
    };
    for (auto& line : page.lines) {
        if (line.words.empty()) continue;
        mend_word_slips(line);
        OcrLine l;
        l.text = line.text;
        // The engine ends every line with a line feed.
        while (!l.text.empty() && (l.text.back() == '\n' || l.text.back() == '\r' || l.text.back() == ' ')) l.text.pop_back();
        double x0 = std::numeric_limits<double>::max(), y0 = x0;
        double x1 = std::numeric_limits<double>::lowest(), y1 = x1;
        for (const auto& w : line.words) {
            l.words.push_back({w.text, fraction(w.left, w.top, w.width, w.height)});
            x0 = std::min(x0, w.left);
            y0 = std::min(y0, w.top);
            x1 = std::max(x1, w.left + w.width);
            y1 = std::max(y1, w.top + w.height);
        }
        l.box = fraction(x0, y0, x1 - x0, y1 - y0);
        out.push_back(std::move(l));
    }
    return out;
}

char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a line may hold what a detector must read letter for letter: a key line, a
// token's prefix (in any case, as a misread shows it), an address or a long number.
bool worth_a_closer_look(const OcrLine& line) {
    std::string lower;
    std::size_t digits = 0;
    for (char c : line.text) {
        lower.push_back(lower_ascii_char(c));
        digits += c >= '0' && c <= '9';
    }
    if (digits >= 11 || lower.find('@') != std::string::npos || lower.find("private") != std::string::npos) return true;
    for (std::string_view prefix : {"eyj", "sk-", "ghp_", "gho_", "github_pat_", "akia", "aiza", "xoxb-", "xoxp-"})
        for (std::size_t at = lower.find(prefix); at != std::string::npos; at = lower.find(prefix, at + 1))
            if (at == 0 || !std::isalnum(static_cast<unsigned char>(lower[at - 1]))) return true;
    return false;
}

// At most this many lines of one frame get a second reading.
constexpr std::size_t kMostCloserLooks = 12;

// A terminal's or an editor's text on a 1080p screen is 12 to 16 px high: read as the
// frame stands, little of it comes out right ("alice,uanaexanple com"). The frame is read
// enlarged this much, where such text reads as it is written; larger text reads as well
// enlarged (the recogniser scales every line to its own height), and the cost of a frame
// grows with the text in it rather than with its pixels.
constexpr double kReadingScale = 2.0;

// A frame whose picture differs from the one before by at least this scene score is taken
// between the regular samples: a line of terminal text appearing on a 1080p screen scores
// about 0.0008, a caret's blink a fifth of that.
constexpr double kChangeScore = 0.0003;

// The frames the whole-video pass takes: the first of every `interval` seconds, and in
// each interval the first frame where the picture changed once a quarter of it has passed
// (so at most two frames per interval, and the regular ones keep their place).
std::string sample_select_filter(double interval) {
    const std::string cell = fmt::format("floor(t/{0:.4f})*{0:.4f}", interval);
    return fmt::format("select='isnan(prev_selected_t)+gte(floor(t/{0:.4f})\\,floor(prev_selected_t/{0:.4f})+1)+"
                       "gt(scene\\,{1})*gte(t-{2}\\,{3:.4f})*lt(prev_selected_t-{2}\\,{3:.4f})',showinfo",
                       interval, kChangeScore, cell, interval / 4);
}

// The times (s) of the frames the showinfo filter passed, in order.
std::vector<double> shown_frame_times(std::string_view log) {
    std::vector<double> times;
    std::size_t at = 0;
    while ((at = log.find("pts_time:", at)) != std::string_view::npos) {
        at += 9;
        const std::size_t line = log.rfind('\n', at);
        const std::size_t from = line == std::string_view::npos ? 0 : line;
        const std::string_view head = log.substr(from, at - from);
        if (head.find("showinfo") == std::string_view::npos) continue;
        const std::string number(log.substr(at, log.find_first_of(" \r\n", at) - at));
        char* end = nullptr;
        const double t = std::strtod(number.c_str(), &end);
        if (end != number.c_str() && std::isfinite(t)) times.push_back(std::max(0.0, t));
    }
    return times;
}

// The samples at the taken frames' times: each stands for the time to halfway to its
// neighbours (a lone one for `interval`).
std::vector<PrivacySample> samples_at(const std::vector<double>& times, double interval) {
    std::vector<PrivacySample> out;
    for (std::size_t i = 0; i < times.size(); ++i) {
        double spacing = interval;
        if (times.size() > 1) {
            const double before = i > 0 ? times[i] - times[i - 1] : times[i + 1] - times[i];
            const double after = i + 1 < times.size() ? times[i + 1] - times[i] : before;
            spacing = std::max((before + after) / 2, 0.05);
        }
        out.push_back({times[i], 0, spacing});
    }
    return out;
}

}  // namespace

Result<std::vector<OcrLine>> ocr_frame_lines(const fs::path& image) {
    platform::OcrRegion whole;  // cut to the image: all of it
    whole.width = whole.height = 1 << 20;
    whole.scale = kReadingScale;
    auto page = platform::ocr_read_region(image, whole, platform::OcrLayout::Screen);
    if (!page) {
        const std::string& why = page.error().message;
        if (why.starts_with("ocr engine: ")) return fail("OCR engine unavailable: {}", why.substr(12));
        return std::unexpected(page.error());
    }
    std::vector<OcrLine> lines = frame_lines(*page);
    // The reading of a whole screen gets single letters of long Latin strings wrong ("J"
    // as ")" or "j"), and a detector that needs the exact form then misses the line, or
    // sees a different token on the next frame. Such lines are read again on their own,
    // cut out with a margin, enlarged when small and in English only; the second reading
    // stands when it finds more than the first (a closer look can split a word the first
    // read whole, so a finding of the first is never traded for another).
    std::size_t looks = 0;
    std::vector<OcrLine> out;
    for (auto& line : lines) {
        if (looks >= kMostCloserLooks || !worth_a_closer_look(line)) {
            out.push_back(std::move(line));
            continue;
        }
        ++looks;
        const double W = page->width, H = page->height;
        const double h = line.box.h * H, left = (line.box.cx - line.box.w / 2) * W, top = (line.box.cy - line.box.h / 2) * H;
        platform::OcrRegion region;
        region.left = static_cast<int>(std::floor(left - h));
        region.top = static_cast<int>(std::floor(top - 0.4 * h));
        region.width = static_cast<int>(std::ceil(line.box.w * W + 3 * h));
        region.height = static_cast<int>(std::ceil(1.8 * h));
        region.scale = std::clamp(40.0 / std::max(h, 1.0), 1.0, 3.0);
        auto again = platform::ocr_read_region(image, region, platform::OcrLayout::Line, "eng");
        std::vector<OcrLine> reread = again ? frame_lines(*again) : std::vector<OcrLine>{};
        const std::size_t before = detect_private_data({line}).size();
        if (!reread.empty() && before < detect_private_data(reread).size()) {
            for (auto& l : reread) out.push_back(std::move(l));
        } else {
            out.push_back(std::move(line));
        }
    }
    return out;
}

std::vector<Range> clean_keep_ranges(const std::vector<Range>& ranges, double duration) {
    std::vector<Range> kept;
    for (auto [s, e] : ranges) {
        s = std::isnan(s) ? 0 : std::max(s, 0.0);
        e = std::isnan(e) ? duration : std::min(e, duration);
        if (e - s > 0.2) kept.emplace_back(s, e);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const auto& r : kept) {
        if (!merged.empty() && merged.back().second + 0.001 >= r.first)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

std::vector<PrivacySample> plan_range_samples(const std::vector<Range>& ranges, double interval) {
    auto build = [&ranges](double I) {
        std::vector<PrivacySample> out;
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            const double L = ranges[r].second - ranges[r].first;
            const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(L / I)));
            const double spacing = L / n;
            for (std::size_t j = 0; j < n; ++j) out.push_back({ranges[r].first + (j + 0.5) * spacing, r, spacing});
        }
        return out;
    };
    const std::size_t cap = std::max<std::size_t>(150, ranges.size());
    auto samples = build(interval);
    for (int rebuilds = 0; samples.size() > cap && rebuilds < 8; ++rebuilds) {
        interval = interval * samples.size() / 150.0;
        samples = build(interval);
    }
    return samples;
}

std::string privacy_preview(const std::string& kind, const std::string& text) {
    if (kind == "private_key") return "-----BEGIN … KEY-----";
    const auto cps = utf8_code_points(text);
    if (cps.size() > 6)
        return utf8_from_code_points(std::span(cps.data(), 3)) + "…" + utf8_from_code_points(std::span(cps.data() + cps.size() - 3, 3));
    return utf8_from_code_points(std::span(cps.data(), std::min<std::size_t>(cps.size(), 2))) + "***";
}

std::string privacy_id(const std::string& kind, const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto feed = [&h](unsigned char b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    for (unsigned char c : kind) feed(c);
    feed(0);
    for (unsigned char c : text) feed(c);
    return fmt::format("{:016x}", h);
}

std::vector<PrivacyFinding> merge_privacy_findings(const std::vector<FrameResult>& results,
                                                   const std::vector<PrivacySample>& samples,
                                                   const std::vector<Range>& ranges) {
    struct Track {
        std::string key;
        std::size_t last_frame;
        std::size_t finding;
    };
    std::vector<PrivacyFinding> findings;
    std::vector<Track> tracks;
    for (const auto& res : results) {
        if (res.frame >= samples.size()) continue;
        const auto& s = samples[res.frame];
        const auto& [rs, re] = ranges.at(s.range);
        const double start = std::max(rs, s.time - 0.75 * s.spacing), end = std::min(re, s.time + 0.75 * s.spacing);
        for (const auto& c : res.candidates) {
            const std::string key = c.kind + "|" + c.text;
            Track* match = nullptr;
            for (auto& t : tracks) {
                if (t.key != key || t.last_frame + 1 < res.frame || samples[t.last_frame].range != s.range) continue;
                const auto& b = findings[t.finding].box;
                if (std::abs(b.cx - c.box.cx) <= 0.025 && std::abs(b.cy - c.box.cy) <= 0.025) {
                    match = &t;
                    break;
                }
            }
            if (match) {
                auto& f = findings[match->finding];
                f.end_time = std::max(f.end_time, end);
                f.box = box_union(f.box, c.box);
                match->last_frame = res.frame;
                continue;
            }
            findings.push_back({start, end, c.kind, privacy_preview(c.kind, c.text), privacy_id(c.kind, c.text), c.box});
            tracks.push_back({key, res.frame, findings.size() - 1});
        }
    }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const PrivacyFinding& a, const PrivacyFinding& b) { return a.time < b.time; });
    return findings;
}

Json to_json(const PrivacyFinding& f) {
    using F = PrivacyFinding;
    Json o = records::write_fields(f, "time", &F::time, "end_time", &F::end_time, "kind", &F::kind, "preview",
                                   &F::preview, "id", &F::id);
    records::put_fields(o, f.box, "cx", &Box::cx, "cy", &Box::cy, "w", &Box::w, "h", &Box::h);
    return o;
}

Result<std::vector<PrivacyFinding>> scan_privacy(const std::string& video, const std::optional<std::vector<Range>>& keep,
                                                 const FrameLineReader& reader) {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("FFmpeg not found");
    auto input = media_io::ffmpeg_input_arg(video);
    if (!input) return std::unexpected(input.error());
    if (!reader) return fail_text("privacy_scan: text recognition is not available");
    const auto D = media_io::duration_seconds(media_io::media_facts(*ffmpeg, video));
    if (!D || !(*D > 0)) return fail_text("Cannot probe video duration");
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };

    std::vector<Range> ranges = clean_keep_ranges(keep.value_or(std::vector<Range>{}), *D);
    double K = 0;
    for (const auto& r : ranges) K += r.second - r.first;
    const bool whole = ranges.empty() || K >= *D - 0.5;
    if (whole) {
        ranges = {{0.0, *D}};
        K = *D;
    }
    double I = std::max(K / 150.0, 2.0);
    const unsigned T = worker_count();
    auto dir = PrivateTempDir::create("privacy");
    if (!dir) return fail_text("privacy_scan: cannot create a temporary folder");
    std::atomic<std::size_t> ocr_failures{0};

    if (whole) {
        const double n_real = std::ceil(*D / I);
        const std::size_t regular = std::clamp<std::size_t>(std::isfinite(n_real) && n_real > 0 ? std::size_t(n_real) : 0, 1, 150);
        // The regular samples and up to as many more where the picture changes.
        const std::size_t N = 2 * regular;
        const double G = media_io::largest_key_frame_gap(*ffmpeg, video);
        const bool keys_only = I >= G;
        const std::string pattern = (dir->path() / "f_%04d.jpg").string();
        const auto timeout = std::chrono::milliseconds(120'000 + static_cast<long long>(std::min(*D, 86400.0) * 2000));
        std::string decoder;
        std::vector<double> times;
        for (bool hw : {true, false}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir->path(), ec)) fs::remove_all(e.path(), ec);
            // The frames' times come from the showinfo filter's lines (information level).
            std::vector<std::string> args = {"-y", "-v", "info", "-nostats", "-hide_banner"};
            if (hw) args.insert(args.end(), {"-hwaccel", "cuda", "-hwaccel_output_format", "cuda"});
            if (keys_only) args.insert(args.end(), {"-skip_frame", "nokey"});
            args.insert(args.end(), {"-i", *input, "-vf",
                                     // The picture's changes are measured on frames in memory.
                                     hw ? fmt::format("hwdownload,format=nv12,format=yuv420p,{},scale='min(2400,iw)':-2",
                                                      sample_select_filter(I))
                                        : fmt::format("{},scale='min(2400,iw)':-2", sample_select_filter(I)),
                                     "-fps_mode", "vfr", "-frames:v", std::to_string(N), "-c:v", "mjpeg", "-q:v", "3", pattern});
            auto run = media_io::run_captured(*ffmpeg, std::move(args), hw ? std::chrono::milliseconds(60'000) : timeout,
                                              hw ? "privacy-nvdec" : "privacy-extract");
            if (run && run->exit_code == 0 && fs::exists(dir->path() / "f_0001.jpg")) {
                decoder = hw ? "nvdec" : "software";
                times = shown_frame_times(run->stderr_text());
                break;
            }
        }
        if (decoder.empty()) return fail_text("Frame extraction failed");
        const double extract_time = elapsed();
        std::vector<std::pair<std::size_t, fs::path>> files;
        for (std::size_t i = 0; i < N; ++i) {
            fs::path p = dir->path() / fmt::format("f_{:04}.jpg", i + 1);
            if (fs::exists(p)) files.emplace_back(i, std::move(p));
        }
        // The filter may pass a frame or two more than were written before the count ends
        // the run; without a time for every frame written (a log line lost), the frames
        // stand at the regular times.
        if (times.size() > files.size()) times.resize(files.size());
        // On the video's own clock, from its first frame (a stream may start later than 0).
        if (!times.empty() && times.front() > 0) {
            const double first = times.front();
            for (double& t : times) t -= first;
        }
        if (times.size() != files.size()) {
            times.clear();
            for (std::size_t i = 0; i < files.size(); ++i) times.push_back(static_cast<double>(i) * I);
        }
        auto results = run_workers(
            files, T,
            [&reader](const std::pair<std::size_t, fs::path>& f, std::atomic<std::size_t>& failures) {
                return read_frame(f.first, f.second, reader, failures);
            },
            ocr_failures);
        // Frames that were read but could not be recognised are not "no private data".
        if (!files.empty() && results.empty() && ocr_failures == files.size())
            return fail_text("privacy_scan: text recognition failed on every frame");
        const std::vector<PrivacySample> samples = samples_at(times, I);
        auto findings = merge_privacy_findings(results, samples, ranges);
        plog()->info("[Privacy] scan done: {:.0f}s video, {} frames @ {:.1f}s and where the picture changed ({}{}), extract "
                     "{:.1f}s + ocr {:.1f}s ({} threads), {} findings",
                     *D, files.size(), I, decoder, keys_only ? ", key frames only" : ", every frame", extract_time, elapsed() - extract_time, T,
                     findings.size());
        return findings;
    }

    const auto samples = plan_range_samples(ranges, I);
    if (!samples.empty()) I = samples.front().spacing;
    std::vector<std::size_t> indexes(samples.size());
    for (std::size_t k = 0; k < indexes.size(); ++k) indexes[k] = k;
    const std::string ffmpeg_path = *ffmpeg;
    const fs::path folder = dir->path();
    auto results = run_workers(
        indexes, T,
        [&](std::size_t k, std::atomic<std::size_t>& failures) -> std::optional<FrameResult> {
            const fs::path file = folder / fmt::format("k_{:04}.jpg", k);
            auto run = media_io::run_captured(ffmpeg_path,
                                              {"-y", "-v", "error", "-threads", "2", "-ss", fmt::format("{:.3f}", samples[k].time), "-i",
                                               *input, "-frames:v", "1", "-vf", "scale='min(2400,iw)':-2", "-q:v", "3", file.string()},
                                              60s, "privacy-grab");
            if (!run || run->exit_code != 0 || !fs::exists(file)) {
                plog()->warn("[Privacy] extract {:.2f}s failed", samples[k].time);
                return std::nullopt;
            }
            auto r = read_frame(k, file, reader, failures);
            std::error_code ec;
            fs::remove(file, ec);
            return r;
        },
        ocr_failures);
    if (!samples.empty() && results.empty()) return fail_text("Frame extraction failed");
    auto findings = merge_privacy_findings(results, samples, ranges);
    plog()->info("[Privacy] scan done: only the {:.0f}s the film keeps of the {:.0f}s source ({} spans), {} frames @ ~{:.1f}s picked one by one, {:.1f}s ({} threads), {} findings",
                 K, *D, ranges.size(), samples.size(), I, elapsed(), T, findings.size());
    return findings;
}

Result<void> register_privacy_scan_commands() {
    return app::register_command(
        {cmd::privacy_scan, app::CommandKind::Blocking, [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto video = app::arg<std::string>(ctx, args, "videoPath");
             if (!video) return std::unexpected(video.error());
             auto keep_value = app::optional_arg_value(ctx, args, "keepRanges");
             if (!keep_value) return std::unexpected(keep_value.error());
             std::optional<std::vector<Range>> keep;
             if (*keep_value) {
                 auto pairs = records::read_list_of<std::array<double, 2>>(
                     **keep_value, [](const Json& v) { return records::read_fixed<double, 2>(v, &records::read_number, "a tuple of size 2"); });
                 if (!pairs) return fail_text(app::invalid_args_text("keepRanges", ctx.command, pairs.error().message));
                 keep.emplace();
                 for (const auto& p : *pairs) keep->emplace_back(p[0], p[1]);
             }
             auto findings = scan_privacy(*video, keep, frame_line_reader());
             if (!findings) return std::unexpected(findings.error());
             Json out = Json::array();
             for (const auto& f : *findings) out.push_back(to_json(f));
             return out;
         }});
}

}  // namespace velkaro::privacy_scan
