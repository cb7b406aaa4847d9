// Privacy-scan reading benchmark: for each kind of private data, the smallest font size at
// which a 1920x1080 frame (light background, dark text, JPEG as the scan extracts it) is
// read well enough for the detector to report it, from that size up to 48 px, in a sans and
// a monospace font. Numbers, keys and addresses must come out exactly; a JSON Web Token's
// Base64 may trade I and l, so its kind is enough. Prints one line per kind and font:
// kind, font, smallest size ("-" when none holds up to 48 px).
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "media/privacy_scan/privacy_detect.h"
#include "media/privacy_scan/privacy_scan.h"
#include "media_io/ffmpeg_child.h"
#include "util/temp_name.h"

using namespace velkaro;
namespace fs = std::filesystem;

namespace {

struct Sample {
    const char* kind;
    const char* text;      // drawn
    const char* matched;   // the detector's text that counts as read; null: the kind is enough
};

const Sample kSamples[] = {
    {"private_key", "-----BEGIN RSA PRIVATE KEY-----", nullptr},
    {"api_key", "token = ghp_R7kWm2XcNq8TfVb4YzHd6JsPa3UeGr9KxTwA", "ghp_R7kWm2XcNq8TfVb4YzHd6JsPa3UeGr9KxTwA"},
    {"jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkZW1vIn0.Tq3wPz8rKd5V", nullptr},
    {"email", "Contact: alice.wang@example.com", "alice.wang@example.com"},
    {"phone", "Call 138 1234 5678", "13812345678"},
    {"id_card", "ID 11010519491231002X", "11010519491231002X"},
    {"bank_card", "Card 5425 2334 3010 9903", "5425233430109903"},
};

const std::pair<const char*, const char*> kFonts[] = {
    {"sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"mono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
};

bool draw(const std::string& ffmpeg, const fs::path& out, const char* font, int size, const char* text) {
    const fs::path txt = out.string() + ".txt";
    std::ofstream(txt, std::ios::binary) << text;
    const fs::path title = out.string() + ".title.txt";
    std::ofstream(title, std::ios::binary) << "Meeting notes 2024-05-17 10:30";
    platform::Command cmd(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xF4F4F4:s=1920x1080", "-vf",
                                   fmt::format("drawtext=expansion=none:fontfile={0}:textfile={1}:fontsize=30:fontcolor=0x202020:x=80:y=60,"
                                               "drawtext=expansion=none:fontfile={0}:textfile={2}:fontsize={3}:fontcolor=0x202020:x=100:y=500",
                                               font, title.string(), txt.string(), size),
                                   "-frames:v", "1", "-c:v", "mjpeg", "-q:v", "3", out.string()});
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto r = media_io::run_command_timed(std::move(cmd), std::chrono::seconds(60), "bench");
    return r && r->exit_code == 0;
}

bool read_right(const fs::path& frame, const Sample& s) {
    auto lines = privacy_scan::ocr_frame_lines(frame);
    if (!lines) return false;
    for (const auto& c : privacy_scan::detect_private_data(*lines))
        if (c.kind == s.kind && (!s.matched || c.text == s.matched)) return true;
    return false;
}

}  // namespace

int main() {
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return 1;
    auto dir = PrivateTempDir::create("privacy_sizes");
    if (!dir) return 1;
    constexpr int kMin = 8, kMax = 48;
    struct Job {
        std::size_t sample, font;
        int size;
    };
    std::vector<Job> jobs;
    for (std::size_t s = 0; s < std::size(kSamples); ++s)
        for (std::size_t f = 0; f < std::size(kFonts); ++f)
            for (int size = kMin; size <= kMax; size += 2) jobs.push_back({s, f, size});
    std::vector<char> ok(jobs.size(), 0);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < jobs.size();) {
                const auto& j = jobs[i];
                const fs::path frame = dir->path() / fmt::format("f{}.jpg", i);
                ok[i] = draw(*ffmpeg, frame, kFonts[j.font].second, j.size, kSamples[j.sample].text) &&
                        read_right(frame, kSamples[j.sample]);
            }
        });
    for (auto& t : pool) t.join();
    for (std::size_t s = 0; s < std::size(kSamples); ++s)
        for (std::size_t f = 0; f < std::size(kFonts); ++f) {
            int smallest = 0;  // from here up every size reads
            std::string row;
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                if (jobs[i].sample != s || jobs[i].font != f) continue;
                row += ok[i] ? '+' : '.';
                if (!ok[i]) smallest = 0;
                else if (smallest == 0) smallest = jobs[i].size;
            }
            std::printf("%-12s %-5s %3s  %s\n", kSamples[s].kind, kFonts[f].first,
                        smallest ? std::to_string(smallest).c_str() : "-", row.c_str());
        }
    return 0;
}
