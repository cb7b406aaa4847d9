// The WAV header reader on hand-built headers and on files written by FFmpeg.
#include "media_io/wav_header.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using velkaro::media_io::read_wav_duration;
using velkaro::media_io::wav_header_duration;

namespace {

std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string chunk(const std::string& id, const std::string& body, std::optional<std::uint32_t> size = {}) {
    std::string c = id + le32(size.value_or(static_cast<std::uint32_t>(body.size()))) + body;
    if (body.size() % 2) c.push_back('\0');  // pad byte
    return c;
}

// A 16-byte "fmt " body: PCM, 2 channels, 44100 Hz, the given byte rate, 16 bits.
std::string fmt_body(std::uint32_t byte_rate) {
    return std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(byte_rate) + std::string("\x04\x00\x10\x00", 4);
}

std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

std::optional<double> read(const std::string& bytes) {
    std::istringstream in(bytes);
    return read_wav_duration(in);
}

}  // namespace

TEST(WavHeader, ReadsDurationsFromHeaders) {
    const std::uint32_t rate = 176400;  // 44.1 kHz, stereo, 16 bit
    const std::string one_second(rate, '\0');
    const std::string half(rate / 2, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<double> expect;
    } cases[] = {
        {"plain", riff(chunk("fmt ", fmt_body(rate)) + chunk("data", one_second)), 1.0},
        {"odd chunk before fmt is padded", riff(chunk("LIST", "abc") + chunk("fmt ", fmt_body(rate)) + chunk("data", half)), 0.5},
        {"longer fmt body", riff(chunk("fmt ", fmt_body(rate) + std::string(2, '\0')) + chunk("data", half)), 0.5},
        {"data size 0 means to the end", riff(chunk("fmt ", fmt_body(rate)) + chunk("data", half, 0u)), 0.5},
        {"data size 0xFFFFFFFF means to the end", riff(chunk("fmt ", fmt_body(rate)) + chunk("data", half, 0xFFFFFFFFu)), 0.5},
        {"truncated file: size larger than what is left", riff(chunk("fmt ", fmt_body(rate)) + chunk("data", half, rate)), 0.5},
        {"data smaller than the rest", riff(chunk("fmt ", fmt_body(rate)) + chunk("data", half) + chunk("LIST", "tail")), 0.5},
        {"data before fmt", riff(chunk("data", half) + chunk("fmt ", fmt_body(rate))), std::nullopt},
        {"zero byte rate", riff(chunk("fmt ", fmt_body(0)) + chunk("data", half)), std::nullopt},
        {"fmt body too short for a byte rate", riff(chunk("fmt ", std::string(8, '\x01')) + chunk("data", half)), std::nullopt},
        {"no data chunk", riff(chunk("fmt ", fmt_body(rate)) + chunk("LIST", "ab")), std::nullopt},
        {"not RIFF", "RIFX" + riff(chunk("fmt ", fmt_body(rate))).substr(4), std::nullopt},
        {"not WAVE", "RIFF" + le32(4) + "AVI " + chunk("fmt ", fmt_body(rate)), std::nullopt},
        {"header cut short", std::string("RIFF\x10\x00\x00", 7), std::nullopt},
        {"empty", "", std::nullopt},
        {"chunk header cut short", riff(chunk("fmt ", fmt_body(rate)) + "da"), std::nullopt},
        {"huge chunk skipped past the end", riff(chunk("fmt ", fmt_body(rate)) + "JUNK" + le32(0xFFFFFFF0u)), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read(c.bytes);
        ASSERT_EQ(got.has_value(), c.expect.has_value()) << c.name;
        if (c.expect) {
            EXPECT_DOUBLE_EQ(*got, *c.expect) << c.name;
        }
    }
}

TEST(WavHeader, ReadsFilesWrittenByFfmpeg) {
    fs::path base = std::getenv("VELKARO_TEST_TMP") ? fs::path(std::getenv("VELKARO_TEST_TMP")) : fs::temp_directory_path();
    fs::path dir = base / ("wav_header_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path seekable = dir / "tone.wav";
    fs::path streamed = dir / "streamed.wav";
    std::string gen = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=1.5 -c:a pcm_s16le ";
    ASSERT_EQ(std::system((gen + "'" + seekable.string() + "'").c_str()), 0);
    // Written to a pipe, FFmpeg cannot go back to fill in the sizes.
    ASSERT_EQ(std::system((gen + "-f wav pipe:1 > '" + streamed.string() + "'").c_str()), 0);

    auto d = wav_header_duration(seekable);
    ASSERT_TRUE(d.has_value());
    EXPECT_NEAR(*d, 1.5, 1e-3);
    auto s = wav_header_duration(streamed);
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR(*s, 1.5, 1e-3);

    // Cut in the middle of the samples: the length is what is left.
    fs::path cut = dir / "cut.wav";
    fs::copy_file(seekable, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, fs::file_size(seekable) - 16000);  // half a second of 16-bit mono
    auto c = wav_header_duration(cut);
    ASSERT_TRUE(c.has_value());
    EXPECT_NEAR(*c, 1.0, 1e-3);

    EXPECT_FALSE(wav_header_duration(dir / "missing.wav").has_value());
    EXPECT_FALSE(wav_header_duration(dir).has_value());  // a folder
    fs::remove_all(dir);
}
