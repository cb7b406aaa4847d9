// FFmpeg, fresh folders and caption items for the export tests' media.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "export_options/export_options.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "support/regex.h"
#include "util/temp_name.h"

namespace velkaro::exporting::testing {

// The FFmpeg the recorder would run (its bare name when none is found, so a test's run fails
// with a clear message).
inline std::string ffmpeg() { return media_io::find_ffmpeg().value_or("ffmpeg"); }

// A new empty folder under VELKARO_TEST_TMP (the system temporary folder without it).
inline std::filesystem::path fresh_dir(const std::string& name) {
    const char* base = std::getenv("VELKARO_TEST_TMP");
    auto dir = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
               temp_file_name("export_" + name);
    std::filesystem::create_directories(dir);
    return dir;
}

// FFmpeg (or `prog`) run to its end within `timeout`; a run that does not succeed fails
// the test with its error text. Its output (empty when it could not run).
inline platform::ProcessOutput run_tool(std::vector<std::string> args, std::chrono::seconds timeout,
                                        const std::string& prog = "") {
    platform::WaitOptions o;
    o.timeout = timeout;
    auto r = platform::run_to_completion(platform::Command(prog.empty() ? ffmpeg() : prog, std::move(args)), o);
    EXPECT_TRUE(r && r->status.success()) << (r ? r->stderr_text() : r.error().message);
    return r ? *r : platform::ProcessOutput{};
}

// The names of the files and folders in `dir`.
inline std::set<std::string> file_names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A grey 320x180 recording of `secs` s at 30 fps with a white flash frame and a 1 kHz beep
// at each of `marks` seconds ("rec.mp4" in `dir`), and a small input log beside it.
inline std::filesystem::path marked_recording(const std::filesystem::path& dir, double secs, const std::vector<double>& marks) {
    std::string flash, beep;
    for (double m : marks) {
        flash += fmt::format("{}between(t,{:.3f},{:.3f})", flash.empty() ? "" : "+", m, m + 0.03);
        beep += fmt::format("{}between(t,{:.3f},{:.3f})", beep.empty() ? "" : "+", m, m + 0.1);
    }
    auto out = dir / "rec.mp4";
    run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("color=c=0x404040:s=320x180:r=30:d={}", secs),
              "-f", "lavfi", "-i", fmt::format("aevalsrc='if({},0.8*sin(2*PI*1000*t),0)':s=48000:d={}", beep, secs), "-vf",
              fmt::format("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='{}'", flash), "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", out.string()},
             std::chrono::seconds(120));
    std::ofstream(dir / "rec_mouse.json") << R"([{"t":0,"x":160,"y":90,"type":"move"},{"t":500,"x":170,"y":95,"type":"move"}])";
    return out;
}

// A plain blue picture card, "card.png" in `dir`.
inline std::filesystem::path blue_card(const std::filesystem::path& dir) {
    auto card = dir / "card.png";
    run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x64:d=1", "-frames:v", "1", card.string()},
             std::chrono::seconds(120));
    return card;
}

// Times (s) at which the picture of `video` (at `fps`) turns white.
inline std::vector<double> flash_times(const std::filesystem::path& video, double fps) {
    auto bytes = run_tool({"-nostdin", "-v", "error", "-i", video.string(), "-vf", "scale=8:8", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
                          std::chrono::seconds(120))
                     .stdout_bytes;
    std::vector<double> out;
    bool on = false;
    for (std::size_t f = 0; (f + 1) * 64 <= bytes.size(); ++f) {
        double sum = 0;
        for (int i = 0; i < 64; ++i) sum += static_cast<std::uint8_t>(bytes[f * 64 + i]);
        bool white = sum / 64 > 200;
        if (white && !on) out.push_back(f / fps);
        on = white;
    }
    return out;
}

// As many times as wanted, each within `tol` of its wanted one.
inline void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what << ": " << fmt::format("{}", fmt::join(got, ", "));
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " " << i;
}

// The RGB picture of `f` at `t` s (the frame size is known to the caller).
inline std::string frame(const std::filesystem::path& f, double t) {
    return run_tool({"-nostdin", "-v", "error", "-ss", fmt::format("{}", t), "-i", f.string(), "-frames:v", "1", "-f", "rawvideo",
                     "-pix_fmt", "rgb24", "pipe:1"},
                    std::chrono::seconds(120))
        .stdout_bytes;
}

// The MD5 of each of `f`'s picture packets as stored (or, `decoded`, of each decoded
// frame), in order: equal lists of packets mean a picture copied bit for bit.
inline std::vector<std::string> picture_packet_hashes(const std::filesystem::path& f, bool decoded = false) {
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-i", f.string(), "-map", "0:v:0"};
    if (!decoded) args.insert(args.end(), {"-c", "copy"});
    args.insert(args.end(), {"-f", "framemd5", "-"});
    const std::string text = run_tool(std::move(args), std::chrono::seconds(120)).stdout_text();
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
}

// RMS of the mono mix of `f` over [t0, t0 + d).
inline double rms(const std::filesystem::path& f, double t0, double d) {
    auto pcm = run_tool({"-nostdin", "-v", "error", "-ss", fmt::format("{}", t0), "-t", fmt::format("{}", d), "-i", f.string(), "-vn",
                         "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"},
                        std::chrono::seconds(120))
                   .stdout_bytes;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2, ++n) {
        double v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) | (static_cast<std::uint8_t>(pcm[i + 1]) << 8));
        sum += v * v;
    }
    return n ? std::sqrt(sum / n) : 0.0;
}

// A caption of `text` shown from `start` to `end` s, `font_size` pixels at 720 lines, in
// `color`, centred at (`pos_x`, `pos_y`) of the frame.
inline export_options::TextExportConfig caption_item(double start, double end, std::string text, double font_size,
                                                     std::string color, double pos_x, double pos_y) {
    export_options::TextExportConfig t;
    t.start = start;
    t.end = end;
    t.text = std::move(text);
    t.font_size = font_size;
    t.color = std::move(color);
    t.pos_x = pos_x;
    t.pos_y = pos_y;
    return t;
}

// The integrated loudness (LUFS) of `f`'s sound as FFmpeg's ebur128 filter reports it; NaN
// when it reports none.
inline double integrated_loudness(const std::filesystem::path& f) {
    const std::string text =
        run_tool({"-nostdin", "-i", f.string(), "-vn", "-af", "ebur128", "-f", "null", "-"}, std::chrono::seconds(120)).stderr_text();
    const auto summary = text.rfind("Integrated loudness:");
    if (summary == std::string::npos) return NAN;
    static const Regex value = velkaro::test::regex(R"(I:[[:space:]]+(-?[0-9.]+) LUFS)");
    const auto m = value.find(text, summary);
    if (!m) return NAN;
    return std::stod(std::string(*m->group(1)));
}

// The standard output of FFmpeg (or `prog`) run to its end within two minutes, as
// run_tool runs it.
inline std::string run(std::vector<std::string> args, const std::string& prog = "") {
    return run_tool(std::move(args), std::chrono::seconds(120), prog).stdout_bytes;
}

}  // namespace velkaro::exporting::testing

namespace velkaro::exporting {

// The names the export tests share.
namespace fs = std::filesystem;
using testing::blue_card;
using testing::caption_item;
using testing::expect_near_all;
using testing::ffmpeg;
using testing::file_names_in;
using testing::flash_times;
using testing::frame;
using testing::fresh_dir;
using testing::integrated_loudness;
using testing::marked_recording;
using testing::rms;
using testing::run;

}  // namespace velkaro::exporting
