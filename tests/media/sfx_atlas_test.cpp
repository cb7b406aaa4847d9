// The sound-effect atlas: the entry table, the WAV file, silent gaps and full-scale clips.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "media/sfx_atlas.h"
#include "media_io/wav_header.h"
#include "support/files.h"

namespace velkaro::media {
namespace {

std::int16_t sample(const std::string& wav, std::size_t frame, int ch) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + 44 + frame * 4 + ch * 2, 2);
    return v;
}

TEST(SfxAtlas, TableWavAndGaps) {
    const auto& atlas = sfx_atlas();
    const auto meta = sfx_atlas_meta();
    ASSERT_EQ(meta.size(), 26u);
    EXPECT_EQ(meta[0].dump(), R"({"kind":"whoosh","variant":0,"offset":0.05,"len":0.42,"syncOffset":0.2436,"gainDb":-10.0})");
    EXPECT_EQ(meta[25]["kind"], "buzz");
    EXPECT_DOUBLE_EQ(meta[25]["offset"].get<double>(), 16.89);
    EXPECT_DOUBLE_EQ(meta[25]["len"].get<double>(), 0.25);
    const std::size_t frames[26] = {20160, 15360, 47040, 47040, 26400, 24000, 11520, 9600, 52800, 52800, 67200, 48000, 57600,
                                    48000, 5760,  4800,  23760, 21600, 54000, 51840, 17280, 13440, 3360,  3360,  21600, 12000};
    const double sync[26] = {0.2436, 0.1664, 0.081, 0.081, 0.004, 0.004, 0.001, 0.001, 0.004, 0.004, 1.385, 0.985, 0.002,
                             0.002,  0.002,  0.002, 0.002, 0.002, 0.002, 0.002, 0.002, 0.002, 0.001, 0.001, 0.002, 0.002};
    std::size_t start = 2400;
    const std::string& wav = atlas.wav;
    ASSERT_EQ(wav.size(), 3300524u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    std::istringstream in(wav);
    auto seconds = media_io::read_wav_duration(in);
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 825120 / 48000.0, 1e-9);
    std::uint32_t data_size;
    std::memcpy(&data_size, wav.data() + 40, 4);
    EXPECT_EQ(data_size, 3300480u);
    for (std::size_t i = 0; i < 2400; ++i) ASSERT_EQ(sample(wav, i, 0) | sample(wav, i, 1), 0);
    for (int e = 0; e < 26; ++e) {
        const auto& m = meta[e];
        EXPECT_NEAR(m["offset"].get<double>(), start / 48000.0, 1e-12) << e;
        EXPECT_NEAR(m["len"].get<double>(), frames[e] / 48000.0, 1e-12) << e;
        EXPECT_NEAR(m["syncOffset"].get<double>(), sync[e], 1e-9) << e;
        EXPECT_EQ(m["variant"], e % 2);
        int peak = 0;
        bool stereo = false;
        for (std::size_t f = start; f < start + frames[e]; ++f) {
            peak = std::max({peak, std::abs(int(sample(wav, f, 0))), std::abs(int(sample(wav, f, 1)))});
            stereo = stereo || sample(wav, f, 0) != sample(wav, f, 1);
        }
        EXPECT_EQ(peak, 32767) << e;
        const bool stereo_kind = m["kind"] == "whoosh" || m["kind"] == "riser";
        EXPECT_EQ(stereo, stereo_kind) << e;
        EXPECT_EQ(sample(wav, start, 0), 0) << e;
        EXPECT_EQ(sample(wav, start + frames[e] - 1, 0), 0) << e;
        start += frames[e];
        for (std::size_t f = start; f < start + 2400; ++f) ASSERT_EQ(sample(wav, f, 0) | sample(wav, f, 1), 0) << e;
        start += 2400;
    }
    EXPECT_EQ(start, 825120u);
}

TEST(SfxAtlas, WhooshPansAndSynthesisIsRepeatable) {
    auto a = synth_sfx_atlas();
    auto b = synth_sfx_atlas();
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // Variant 0 is louder on the left early and on the right late; variant 1 the other way.
    auto energy = [&](const SfxAtlasEntry& e, bool late, bool right) {
        const std::size_t s = static_cast<std::size_t>(e.start * 48000 + 0.5), n = static_cast<std::size_t>(e.length * 48000 + 0.5);
        double sum = 0;
        const auto& ch = right ? a.right : a.left;
        for (std::size_t i = late ? s + n * 3 / 4 : s + n / 8; i < (late ? s + n : s + n / 2); ++i) sum += ch[i] * ch[i];
        return sum;
    };
    EXPECT_GT(energy(a.entries[0], true, true), energy(a.entries[0], true, false));
    EXPECT_GT(energy(a.entries[1], true, false), energy(a.entries[1], true, true));
    auto tiny = encode_wav({0.5f, -2.0f}, {1.0f}, 1.0);
    ASSERT_EQ(tiny.size(), 48u);
    EXPECT_EQ(sample(tiny, 0, 0), 16384);
    EXPECT_EQ(sample(tiny, 0, 1), 32767);
}

// The atlas file lives in the temporary folder under the process id and its size, is
// written once and reused by later exports, and says which step failed.
TEST(SfxAtlasFile, WrittenOnceReusedAndItsErrors) {
    namespace fs = std::filesystem;
    const auto dir = test::fresh_dir("sfx-atlas-file");
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string kept = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", dir.c_str(), 1);
    const auto& wav = sfx_atlas().wav;
    const fs::path path = dir / fmt::format("velkaro_sfx_atlas_{}_{}.wav", ::getpid(), wav.size());
    const fs::path tmp = dir / fmt::format("velkaro_sfx_atlas_{}_{}.wav.tmp", ::getpid(), wav.size());
    auto inode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };

    auto first = write_sfx_atlas_file();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, path.string());
    EXPECT_EQ(test::slurp(path), wav);
    const auto written = inode(path);
    auto again = write_sfx_atlas_file();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, path.string());
    EXPECT_EQ(inode(path), written) << "a later export reuses the file";

    test::write(path, "short");  // not the atlas: written anew
    ASSERT_TRUE(write_sfx_atlas_file());
    EXPECT_EQ(fs::file_size(path), wav.size());

    fs::remove(path);
    fs::create_directories(path / "in-the-way");
    auto rename_failed = write_sfx_atlas_file();
    ASSERT_FALSE(rename_failed);
    EXPECT_TRUE(rename_failed.error().message.starts_with("rename sfx atlas: ")) << rename_failed.error().message;
    EXPECT_FALSE(fs::exists(tmp)) << "the temporary file goes";

    fs::remove_all(path);
    fs::create_directories(tmp / "in-the-way");
    auto write_failed = write_sfx_atlas_file();
    ASSERT_FALSE(write_failed);
    EXPECT_TRUE(write_failed.error().message.starts_with("write sfx atlas: ")) << write_failed.error().message;
    EXPECT_FALSE(fs::exists(path));

    if (old_tmp) ::setenv("TMPDIR", kept.c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::media
