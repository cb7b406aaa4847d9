// The privacy scan of the real program through the page bridge, with the program's own text
// recognition: a screen-like 1080p video drawn with FFmpeg and real fonts, private data of
// every kind shown at different times and places beside ordinary text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "director/scan/scan_media.h"
#include "media/page_bridge_fixture.h"
#include "media/privacy_scan/privacy_scan.h"
#include "support/files.h"
#include "util/json.h"

namespace velkaro::privacy_scan {
namespace {
namespace fs = std::filesystem;

constexpr int kW = 1920, kH = 1080;
constexpr double kLength = 30;  // samples every 2 s

// Shown the whole time, and alone in the second video: nothing of it is private.
const std::vector<test::DrawnText> kOrdinary = {
    {0, kLength, 80, 60, 34, "Meeting notes 2024-05-17 10:30"},
    {0, kLength, 1150, 60, 34, "Price ¥1,299.00 incl. tax"},
    {0, kLength, 1150, 640, 34, "Order 6222 0212 3456 7890"},     // 16 digits, fails Luhn
    {0, kLength, 80, 1000, 34, "Ref 440304198507142618"},         // wrong check character
    {0, kLength, 1150, 1000, 34, "SN 20231104587"},               // an 11-digit serial
    {0, kLength, 1150, 450, 34, "第3季度销售额增长12%,共计86家门店"},
    {0, kLength, 80, 360, 30, "ls -la /home/dev/project  # 42 files", test::kMonoFont},
};

struct Shown {
    const char* kind;
    const char* matched;  // the text the detector matches
    test::DrawnText drawn;
};

// Each private text from an odd second to the next but three: two samples see it.
const std::vector<Shown> kPrivate = {
    {"email", "alice.wang@example.com", {1, 5, 120, 220, 36, "Contact: alice.wang@example.com"}},
    {"phone", "13812345678", {5, 9, 900, 300, 36, "Call 138 1234 5678"}},
    {"phone", "13987654321", {7, 11, 200, 720, 36, "手机:139-8765-4321"}},
    {"bank_card", "5425233430109903", {11, 15, 1000, 820, 36, "Card 5425 2334 3010 9903"}},
    {"id_card", "11010519491231002X", {13, 17, 300, 470, 36, "身份证 11010519491231002X"}},
    {"api_key", "ghp_R7kWm2XcNq8TfVb4YzHd6JsPa3UeGr9KxTwA",
     {17, 21, 150, 880, 30, "token = ghp_R7kWm2XcNq8TfVb4YzHd6JsPa3UeGr9KxTwA", test::kMonoFont}},
    // Base64 is read with the odd O for 0 or l for I: the id then follows what was read.
    {"jwt", nullptr,
     {21, 25, 80, 560, 30, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJkZW1vIn0.Tq3wPz8rKd5VhYm2NcXe7GfBu4AjLs6WnR9tHk"}},
    {"private_key", nullptr, {25, 29, 700, 160, 32, "-----BEGIN RSA PRIVATE KEY-----", test::kMonoFont}},
};

struct PrivacyBridge : test::PageBridgeTest {
    void SetUp() override {
        window = "background";
        call_timeout = std::chrono::seconds(600);
        test::PageBridgeTest::SetUp();
    }
    platform::ProcessOutput scan(const Json& args) { return page({"call", "privacy_scan", args.dump()}); }
};

TEST_F(PrivacyBridge, FindsEveryKindWhereAndWhenItIsShown) {
    std::vector<test::DrawnText> texts = kOrdinary;
    for (const auto& p : kPrivate) texts.push_back(p.drawn);
    const auto video = dir / "screen.mp4";
    ASSERT_TRUE(test::make_text_video(video, kLength, kW, kH, texts));

    const Json found = call("privacy_scan", {{"videoPath", video.string()}});
    ASSERT_TRUE(found.is_array()) << found.dump();
    const std::string all = found.dump();
    for (const auto& p : kPrivate) {
        SCOPED_TRACE(p.drawn.text);
        // The private text itself never leaves the program.
        if (p.matched) EXPECT_EQ(all.find(p.matched), std::string::npos);
        const double I = 2;
        auto hit = std::find_if(found.begin(), found.end(), [&](const Json& f) {
            return f["kind"] == p.kind && std::abs(f["time"].get<double>() - p.drawn.from) <= I &&
                   std::abs(f["end_time"].get<double>() - p.drawn.to) <= I;
        });
        ASSERT_NE(hit, found.end()) << all;
        const Json& f = *hit;
        const std::string id = f["id"], preview = f["preview"];
        EXPECT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        if (p.matched) {
            EXPECT_EQ(id, privacy_id(p.kind, p.matched));
            EXPECT_EQ(preview, privacy_preview(p.kind, p.matched));
        } else if (std::string_view(p.kind) == "jwt") {
            EXPECT_TRUE(preview.starts_with("eyJ…")) << preview;
            EXPECT_EQ(preview.size(), 9u) << preview;  // three characters, "…", three characters
        } else {
            EXPECT_EQ(preview, privacy_preview("private_key", ""));
        }
        // The box lies over the drawn text: from its left edge to at most one font size per
        // character, and on its line.
        const auto& d = p.drawn;
        const double n = static_cast<double>(std::count_if(d.text.begin(), d.text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
        const double cx = f["cx"].get<double>() * kW, cy = f["cy"].get<double>() * kH;
        const double w = f["w"].get<double>() * kW, h = f["h"].get<double>() * kH;
        EXPECT_GE(cx - w / 2, d.x - 4.0);
        EXPECT_LE(cx + w / 2, d.x + n * d.size);
        EXPECT_GE(cy - h / 2, d.y - 4.0);
        EXPECT_LE(cy + h / 2, d.y + 1.5 * d.size);
        EXPECT_GT(w, 0);
    }
    EXPECT_EQ(found.size(), kPrivate.size()) << all;

    // Kept ranges: only what they show, windows inside them.
    const Json kept = call("privacy_scan", {{"videoPath", video.string()}, {"keepRanges", Json::array({Json::array({10.5, 16.5})})}});
    ASSERT_TRUE(kept.is_array());
    std::vector<std::string> kinds;
    for (const auto& f : kept) {
        kinds.push_back(f["kind"]);
        EXPECT_GE(f["time"].get<double>(), 10.5);
        EXPECT_LE(f["end_time"].get<double>(), 16.5);
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"bank_card", "id_card"})) << kept.dump();
}

TEST_F(PrivacyBridge, OrdinaryTextAloneAndBadCalls) {
    const auto video = dir / "plain.mp4";
    ASSERT_TRUE(test::make_text_video(video, 8, kW, kH, kOrdinary));
    const Json found = call("privacy_scan", {{"videoPath", video.string()}});
    EXPECT_EQ(found, Json::array()) << found.dump();

    test::write(dir / "notes.txt", "not a video");
    for (const Json& args : {Json::object(), Json{{"videoPath", (dir / "none.mp4").string()}},
                             Json{{"videoPath", (dir / "notes.txt").string()}}}) {
        auto out = scan(args);
        EXPECT_FALSE(out.status.success()) << args.dump() << " " << out.stdout_text();
        EXPECT_NE(out.stderr_text(), "") << args.dump();
    }
}

}  // namespace
}  // namespace velkaro::privacy_scan
