// Clips made at run time for the media tests: a black picture with a white flash at one
// moment and a 1 kHz beep at the same moment, and the measurements of both in a film.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process.h"
#include "recording/ffmpeg_fixture.h"

namespace velkaro::test {

struct ClipSpec {
    int w, h;
    double fps;
    double dur;        // picture length
    double flash;      // flash (and beep) moment
    double audio_dur;  // 0: no sound
};

struct MediaTest : FfmpegTest {
    MediaTest() : FfmpegTest("media") {}

    platform::ProcessOutput run_ff(std::vector<std::string> args) {
        platform::Command c{ffmpeg, std::move(args)};
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(60);
        auto out = platform::run_to_completion(c, w);
        EXPECT_TRUE(out.has_value());
        return out ? *out : platform::ProcessOutput{};
    }

    // An H.264 clip (+ AAC 48 kHz stereo when audio_dur > 0).
    std::filesystem::path make_clip(const std::string& name, const ClipSpec& s, const std::vector<std::string>& extra = {}) {
        auto path = dir / name;
        std::vector<std::string> a{"-f", "lavfi", "-i",
                                   fmt::format("color=c=black:s={}x{}:r={}:d={}", s.w, s.h, s.fps, s.dur)};
        if (s.audio_dur > 0)
            a.insert(a.end(), {"-f", "lavfi", "-i",
                               fmt::format("aevalsrc='if(between(t,{0},{0}+0.15),0.8*sin(2*PI*1000*t),0)|"
                                           "if(between(t,{0},{0}+0.15),0.8*sin(2*PI*1000*t),0)':s=48000:d={1}",
                                           s.flash, s.audio_dur)});
        // The flash starts on the frame at the flash moment (give moments on a frame).
        const long first = std::lround(s.flash * s.fps);
        a.insert(a.end(), {"-vf", fmt::format("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(n,{},{})'",
                                              first, first + std::lround(0.1 * s.fps)),
                           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        a.insert(a.end(), extra.begin(), extra.end());
        if (s.audio_dur > 0) a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k"});
        a.push_back(path.string());
        ff(a);
        return path;
    }

    // Times of frames whose mean luma jumps above 128 after a dark frame.
    std::vector<double> flash_onsets(const std::filesystem::path& film) {
        auto out = run_ff({"-hide_banner", "-i", film.string(), "-an", "-vf",
                           "crop=iw/4:ih/4,scale=64:36,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"});
        std::vector<double> onsets;
        std::istringstream in(out.stdout_text());
        std::string line;
        double pts = 0;
        bool bright = false;
        while (std::getline(in, line)) {
            if (auto p = line.find("pts_time:"); p != std::string::npos) pts = std::stod(line.substr(p + 9));
            if (auto p = line.find("YAVG="); p != std::string::npos) {
                bool now = std::stod(line.substr(p + 5)) > 128;
                if (now && !bright) onsets.push_back(pts);
                bright = now;
            }
        }
        return onsets;
    }

    // Where silence ends (a beep starts); the end of the stream is no onset.
    std::vector<double> beep_onsets(const std::filesystem::path& film) {
        const double end = stream_duration(film, "a:0");
        auto out = run_ff({"-hide_banner", "-i", film.string(), "-vn", "-af", "silencedetect=n=-30dB:d=0.05", "-f", "null", "-"});
        std::vector<double> onsets;
        std::istringstream in(out.stderr_text());
        std::string line;
        while (std::getline(in, line))
            if (auto p = line.find("silence_end: "); p != std::string::npos) {
                const double t = std::stod(line.substr(p + 13));
                if (t < end - 0.1) onsets.push_back(t);
            }
        return onsets;
    }

    double stream_duration(const std::filesystem::path& film, const char* stream) {
        platform::Command c{media_io::ffprobe_path_for(ffmpeg),
                            {"-v", "error", "-select_streams", stream, "-show_entries", "stream=duration", "-of", "csv=p=0",
                             film.string()}};
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(30);
        auto out = platform::run_to_completion(c, w);
        return out ? std::atof(out->stdout_text().c_str()) : 0;
    }
};

}  // namespace velkaro::test
