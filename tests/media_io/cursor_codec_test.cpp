// Cursor and icon files: real files and ones made with icotool, every bit depth,
// PNG entries, animated cursors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include "media_io/cursor_codec.h"
#include "media_io/image_codec.h"
#include "platform/process.h"
#include "util/base64.h"
#include "util/temp_name.h"

namespace velkaro::media_io {
namespace {

const std::filesystem::path kCursors = "/work/shared/testdata/cursors";

std::filesystem::path real(const char* name) {
    auto p = kCursors / name;
    if (!std::filesystem::exists(p)) p = std::filesystem::path(VELKARO_SOURCE_DIR) / "tests/data/cursors" / name;
    return p;
}

const std::uint8_t* pixel(const CursorFrame& f, std::uint32_t x, std::uint32_t y) {
    return &f.pixels[(std::size_t{y} * f.width + x) * 4];
}

TEST(CursorFile, RealStaticCursors) {
    auto deer = load_cursor_frames(real("pillow_deerstalker.cur"));
    ASSERT_TRUE(deer);
    ASSERT_EQ(deer->size(), 1u);
    const auto& d = deer->front();
    EXPECT_EQ(d.width, 32u);
    EXPECT_EQ(d.hotspot_x, 0u);
    EXPECT_EQ(d.hotspot_y, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(d, 10, 1), pixel(d, 10, 1) + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(d, 11, 1), pixel(d, 11, 1) + 4), (std::vector<std::uint8_t>{253, 254, 254, 1}));
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(d, 16, 16), pixel(d, 16, 16) + 4), (std::vector<std::uint8_t>{84, 87, 86, 255}));

    auto fixture = load_cursor_frames(real("file-type_fixture.cur"));
    ASSERT_TRUE(fixture);
    EXPECT_EQ(fixture->front().width, 60u);
    EXPECT_EQ(fixture->front().height, 60u);

    EXPECT_FALSE(load_cursor_frames(real("pillow_no_cursors.cur")));
    EXPECT_FALSE(load_cursor_frames(kCursors / "does_not_exist.cur"));
}

// A 1-bit cursor whose transparency lives only in its AND mask: black, white,
// transparent, and an inverting pixel (drawn black so the cursor stays visible).
TEST(CursorFile, MaskOnlyCursorsKeepTheirShape) {
    for (const char* name : {"pillow_mask_1.cur", "pillow_mask_L.cur"}) {
        auto f = load_cursor_frames(real(name));
        ASSERT_TRUE(f) << name;
        const auto& c = f->front();
        ASSERT_EQ(c.height, 4u) << name;
        EXPECT_EQ(pixel(c, 0, 0)[0], 0) << name;
        EXPECT_EQ(pixel(c, 0, 0)[3], 255) << name;
        EXPECT_EQ(pixel(c, 0, 1)[0], 255) << name;
        EXPECT_EQ(pixel(c, 0, 1)[3], 255) << name;
        EXPECT_EQ(pixel(c, 0, 2)[3], 0) << name;
    }
}

// A classic 32-bit cursor whose alpha bytes are all zero: its AND mask gives the shape.
TEST(CursorFile, ZeroAlphaThirtyTwoBitUsesTheMask) {
    std::vector<std::uint8_t> f = {0, 0, 2, 0, 1, 0,                      // cursor resource, one entry
                                   2, 2, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 22, 0, 0, 0};  // 2x2, hotspot (1,1)
    std::vector<std::uint8_t> dib(40, 0);
    dib[0] = 40;
    dib[4] = 2;   // width
    dib[8] = 4;   // colour and mask rows
    dib[12] = 1;  // planes
    dib[14] = 32;
    for (int i = 0; i < 4; ++i) dib.insert(dib.end(), {10, 20, 30, 0});
    std::fill_n(dib.begin() + 40 + 8, 4, 0);  // image pixel (0,0): black under a set mask bit
    dib.insert(dib.end(), {0x00, 0, 0, 0});  // mask, bottom row: both opaque
    dib.insert(dib.end(), {0x80, 0, 0, 0});  // mask, top row: the first pixel is transparent
    const auto size = static_cast<std::uint32_t>(dib.size());
    f[14] = static_cast<std::uint8_t>(size);
    f.insert(f.end(), dib.begin(), dib.end());
    auto frames = load_cursor_frames_from_bytes(f);
    ASSERT_TRUE(frames);
    const auto& c = frames->front();
    EXPECT_EQ(c.hotspot_x, 1u);
    EXPECT_EQ(pixel(c, 0, 0)[3], 0);
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(c, 1, 0), pixel(c, 1, 0) + 4), (std::vector<std::uint8_t>{30, 20, 10, 255}));
    EXPECT_EQ(pixel(c, 0, 1)[3], 255);
}

TEST(CursorFile, RealAnimatedCursor) {
    auto f = load_cursor_frames(real("aniFileExtractor_test.ani"));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 4u);
    for (const auto& c : *f) {
        EXPECT_EQ(c.width, 32u);
        EXPECT_EQ(c.delay, 12u);
    }
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& data) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
}

// Cursors made with icotool from two pictures in a private folder.
class MadeCursors : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir);
        RgbaImage red{std::vector<std::uint8_t>(32 * 32 * 4, 0), 32, 32};
        for (int y = 4; y <= 20; ++y)
            for (int x = 4; x <= 20; ++x) {
                auto* p = &red.pixels[(y * 32 + x) * 4];
                p[0] = 255;
                p[3] = 255;
            }
        RgbaImage blue{std::vector<std::uint8_t>(48 * 48 * 4, 0), 48, 48};
        for (int y = 4; y <= 30; ++y)
            for (int x = 4; x <= 30; ++x) {
                auto* p = &blue.pixels[(y * 48 + x) * 4];
                p[2] = 255;
                p[3] = 255;
            }
        write_bytes(dir / "red.png", *encode_png(red));
        write_bytes(dir / "blue.png", *encode_png(blue));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path icotool(std::vector<std::string> args, const std::string& out) {
        std::vector<std::string> argv = {"-c", "-o", (dir / out).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::WaitOptions wait;
        wait.timeout = std::chrono::seconds(30);
        auto r = platform::run_to_completion(platform::Command("icotool", argv), wait);
        EXPECT_TRUE(r && r->status.success()) << (r ? r->stderr_text() : r.error().message);
        return dir / out;
    }
    std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) { return read_file_bytes(p).value_or(std::vector<std::uint8_t>{}); }
    std::filesystem::path dir = temp_file_path("cursor_codec");
};

TEST_F(MadeCursors, EveryBitDepthDecodesWithItsHotspot) {
    for (const char* depth : {"1", "4", "8", "24", "32"}) {
        auto path = icotool({"--cursor", "-b", depth, "-X", "3", "-Y", "4", (dir / "red.png").string()},
                            std::string("d") + depth + ".cur");
        auto f = load_cursor_frames(path);
        ASSERT_TRUE(f) << depth;
        const auto& c = f->front();
        EXPECT_EQ(c.width, 32u) << depth;
        EXPECT_EQ(c.hotspot_x, 3u) << depth;
        EXPECT_EQ(c.hotspot_y, 4u) << depth;
        EXPECT_EQ(pixel(c, 10, 10)[0], 255) << depth;
        EXPECT_EQ(pixel(c, 10, 10)[3], 255) << depth;
        EXPECT_EQ(pixel(c, 0, 0)[3], 0) << depth;
        EXPECT_EQ(pixel(c, 25, 25)[3], 0) << depth;
    }
}

TEST_F(MadeCursors, LargestEntryWinsAndPngEntriesDecode) {
    auto both = icotool({"--cursor", "-X", "5", "-Y", "7", (dir / "red.png").string(), (dir / "blue.png").string()},
                        "both.cur");
    auto f = load_cursor_frames(both);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->front().width, 48u);
    EXPECT_EQ(pixel(f->front(), 10, 10)[2], 255);
    EXPECT_EQ(f->front().hotspot_x, 5u);

    auto png = icotool({"-r", (dir / "blue.png").string()}, "png.ico");
    auto p = load_cursor_frames(png);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->front().width, 48u);
    EXPECT_EQ(p->front().hotspot_x, 0u);  // icons have no hotspot
    EXPECT_EQ(pixel(p->front(), 10, 10)[2], 255);
}

std::vector<std::uint8_t> chunk(const char* id, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> c(id, id + 4);
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) c.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    c.insert(c.end(), data.begin(), data.end());
    if (n & 1) c.push_back(0);
    return c;
}

std::vector<std::uint8_t> anih(std::uint32_t rate) {
    std::vector<std::uint8_t> h(36, 0);
    std::memcpy(&h[28], &rate, 4);
    return h;
}

std::vector<std::uint8_t> ani(const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::vector<std::uint8_t> body = {'A', 'C', 'O', 'N'};
    for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body);
}

TEST_F(MadeCursors, AnimatedCursorRatesAndNesting) {
    auto cur = read_bytes(icotool({"--cursor", (dir / "red.png").string()}, "f.cur"));
    std::vector<std::uint8_t> list = {'f', 'r', 'a', 'm'};
    for (auto& c : {chunk("icon", cur), chunk("icon", cur)}) list.insert(list.end(), c.begin(), c.end());
    // First frame before any header: rate 10; a header of rate 0 still gives 10; then 5.
    auto file = ani({chunk("icon", cur), chunk("anih", anih(0)), chunk("LIST", list), chunk("anih", anih(5)),
                     chunk("icon", cur)});
    auto f = load_cursor_frames_from_bytes(file);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 4u);
    EXPECT_EQ((*f)[0].delay, 10u);
    EXPECT_EQ((*f)[2].delay, 10u);
    EXPECT_EQ((*f)[3].delay, 5u);

    // No decodable frame: nothing, not the file read as a single resource.
    EXPECT_FALSE(load_cursor_frames_from_bytes(ani({chunk("anih", anih(3)), chunk("icon", {1, 2, 3})})));
    // An icon chunk running past the end is skipped.
    auto cut = ani({chunk("icon", cur)});
    cut.resize(cut.size() - 10);
    EXPECT_FALSE(load_cursor_frames_from_bytes(cut));
}

}  // namespace
}  // namespace velkaro::media_io

namespace velkaro::media_io {
namespace {

// Found by fuzzing: 103 bytes whose bitmap header claims a 1 x 33 million frame (the
// pixel limit allows it) made the decoder fill that frame from nothing for seconds.
// A bitmap whose colour rows are not all in the file is refused at once.
TEST(CursorFile, BitmapsLargerThanTheirDataAreRefused) {
    const std::string text = *base64_decode(
        "AAACAAEAAQQAAAAAAAAIAAAAFgAAACgAAAABAAAACAgA+AEAAQAAAAAAIAAAAMQOAADEDgAAAgAAAAIAACAAAAAAE////wD/AAAAAAAAAP8AAAAAAAAA"
        "//z///4AAAAAAAAAAAAAAA==");
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(decode_cursor_image(bytes));
    EXPECT_FALSE(load_cursor_frames_from_bytes(bytes));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace velkaro::media_io
