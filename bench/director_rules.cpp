// One hour of narration plan through the director's post-processing pass, built from
// the WoW combat logs of the test data played back to back. Prints the plan's size, the
// floor of any command on it (request text to record, segments written back), the whole
// command (text to text, one thread), a digest of the command's answer (equal before and
// after a speed-up) and their ratio; best of three.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/postprocess.h"
#include "director/rules/requests.h"
#include "util/json.h"
#include "best_time.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::director;

namespace {

// The quoted names of every log line (units, spells), in file order.
std::vector<std::string> log_names(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    for (const auto& f : files) {
        std::ifstream in(f);
        for (std::string line; std::getline(in, line);) {
            for (std::size_t q = line.find('"'); q != std::string::npos;) {
                const std::size_t e = line.find('"', q + 1);
                if (e == std::string::npos) break;
                std::string name = line.substr(q + 1, e - q - 1);
                name = name.substr(0, name.find('-'));
                if (name.size() >= 3) names.push_back(std::move(name));
                q = line.find('"', e + 1);
            }
        }
    }
    return names;
}

const char* kZh[] = {"这一波配合非常默契，", "治疗压力越来越大，", "对面开始集火", "我们稳住阵脚，", "关键的控制技能交了出去，"};

Json build_request(const std::vector<std::string>& names) {
    auto name_at = [&](std::size_t i) -> const std::string& { return names[i % names.size()]; };
    Json scenes = Json::array();
    for (std::size_t i = 0; i < 14400; ++i)
        scenes.push_back({{"t", i * 0.25}, {"text", name_at(i) + " 施放 " + name_at(i + 1) + " 首领战报"}});
    Json dense = Json::array();
    for (std::size_t i = 0; i < 3000; ++i)
        dense.push_back({{"t", i * 1.2}, {"text", "typed " + name_at(i * 5) + " → " + name_at(i * 5 + 2)}});
    Json marks = Json::array();
    for (std::size_t i = 0; i < 600; ++i) marks.push_back({{"t", i * 6.0 + 1.0}, {"label", "kill → " + name_at(i * 24)}});
    Json segs = Json::array();
    for (std::size_t i = 0; i < 1000; ++i) {
        const double s = i * 3.6;
        // names from a few seconds later: some lines speak before the screen shows them
        const std::string& n = name_at(static_cast<std::size_t>((s + 2.0) * 4));
        std::string text = i % 2 ? std::string(kZh[i % 5]) + n + "倒下了，团队继续推进。" : n + " falls as the team pushes on, 3/5 done.";
        Json seg = {{"tStart", s}, {"tEnd", s + 3.6}, {"narration", text}, {"keep", true}};
        if (i % 7 == 0) seg["ev"] = "kill " + n;
        segs.push_back(std::move(seg));
    }
    Json quests = Json::array();
    for (std::size_t i = 0; i < 60; ++i) quests.push_back(i * 60.0 + 30.0);
    return {{"segments", segs},         {"minSlot", 1.2},      {"scenesRaw", scenes}, {"denseEvid", dense},
            {"evIndex", marks},         {"questDialogTimes", quests}, {"style", "game_epic"},
            {"lang", "zh"},             {"title", "一小时竞技场 3/5"}};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? argv[1] : "/work/shared/testdata/wow-combat-log";
    const auto names = log_names(dir);
    if (names.empty()) {
        std::fprintf(stderr, "no log lines under %s\n", dir.c_str());
        return 1;
    }
    const std::string text = build_request(names).dump();
    std::size_t sink = 0;
    const double read_ms = 1000 * bench::best_seconds([&] {
        auto req = read_postprocess_req_seq(Json::parse(text));
        if (!req) std::abort();
        Json out = Json::array();
        for (const auto& s : req->segments) out.push_back(write_dir_seg(s));
        sink += out.dump().size();
    });
    std::string result;
    const double pass_ms = 1000 * bench::best_seconds([&] {
        auto r = director_postprocess(Json::parse(text));
        if (!r) std::abort();
        result = r->dump();
        sink += result.size();
    });
    std::uint64_t digest = 14695981039346656037ULL;
    for (const unsigned char b : result) digest = (digest ^ b) * 1099511628211ULL;
    std::printf("segments: %d\n", 1000);
    std::printf("scene_texts: %d\n", 14400);
    std::printf("request_mb: %.2f\n", text.size() / 1e6);
    std::printf("read_ms: %.1f\n", read_ms);
    std::printf("pass_ms: %.1f\n", pass_ms);
    std::printf("result_digest: %016llx\n", static_cast<unsigned long long>(digest));
    std::printf("pass_vs_read: %.2f\n", pass_ms / read_ms);
    return sink == 0;
}
