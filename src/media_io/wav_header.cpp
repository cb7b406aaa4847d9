// The length of a WAV file read from its header chunks.
#include "media_io/wav_header.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace velkaro::media_io {

namespace {

std::uint32_t le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

bool read_exact(std::istream& in, char* buf, std::streamsize n) {
    in.read(buf, n);
    return in.gcount() == n && !in.bad();
}

bool skip(std::istream& in, std::uint64_t n) {
    if (n == 0) return true;
    in.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    return !in.fail();
}

}  // namespace

std::optional<double> read_wav_duration(std::istream& in) {
    // The stream's length, for "data" sizes that are unknown or too large.
    const std::streamoff start = in.tellg();
    if (start < 0) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(start, std::ios::beg);
    if (end < 0 || in.fail()) return std::nullopt;

    std::array<char, 12> riff{};
    if (!read_exact(in, riff.data(), 12)) return std::nullopt;
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;

    bool have_fmt = false;
    std::uint32_t byte_rate = 0;
    for (;;) {
        std::array<char, 8> head{};
        if (!read_exact(in, head.data(), 8)) return std::nullopt;
        const std::uint32_t size = le32(head.data() + 4);
        const std::uint64_t padded = std::uint64_t(size) + (size & 1u);
        if (std::memcmp(head.data(), "fmt ", 4) == 0) {
            // The byte rate sits at bytes 8..11 of the body; a shorter body has none.
            const std::uint64_t want = std::min<std::uint64_t>(16, size);
            std::array<char, 16> body{};
            if (!read_exact(in, body.data(), static_cast<std::streamsize>(want))) return std::nullopt;
            byte_rate = want >= 12 ? le32(body.data() + 8) : 0;
            have_fmt = true;
            if (!skip(in, padded - want)) return std::nullopt;
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            if (!have_fmt || byte_rate == 0) return std::nullopt;
            const std::streamoff pos = in.tellg();
            if (pos < 0) return std::nullopt;
            const std::uint64_t left = end > pos ? std::uint64_t(end - pos) : 0;
            std::uint64_t length = size;
            if (size == 0 || size == 0xFFFFFFFFu || size > left) length = left;
            return double(length) / double(byte_rate);
        } else {
            if (!skip(in, padded)) return std::nullopt;
        }
    }
}

std::optional<WavSamples> locate_wav_samples(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const std::uint32_t size = le32(bytes.data() + pos + 4);
        const std::size_t body = pos + 8;
        if (bytes.substr(pos, 4) == "data") {
            const std::size_t left = bytes.size() - body;
            const std::size_t length = (size == 0 || size == 0xFFFFFFFFu || size > left) ? left : size;
            return WavSamples{body, length};
        }
        pos = body + std::size_t(size) + (size & 1u);
    }
    return std::nullopt;
}

std::optional<double> wav_header_duration(const std::filesystem::path& file) {
    // Only regular files: opening a FIFO or a device could block or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in;
    std::array<char, 8192> buffer{};
    in.rdbuf()->pubsetbuf(buffer.data(), buffer.size());
    in.open(file, std::ios::binary);
    if (!in) return std::nullopt;
    return read_wav_duration(in);
}

}  // namespace velkaro::media_io
