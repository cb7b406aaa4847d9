// Writing .cur and .ani files from RGBA frames and hotspots.
#include "cursor/cursor_file_writer.h"

#include <cstring>
#include <string_view>

namespace velkaro::cursor {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

// BITMAPINFOHEADER + BGRA rows bottom-up + AND mask rows (1 bit, padded to 32 bits).
std::vector<std::uint8_t> dib(const media_io::RgbaImage& img) {
    std::vector<std::uint8_t> out;
    const std::uint32_t w = img.width, h = img.height;
    put32(out, 40);
    put32(out, w);
    put32(out, h * 2);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    const std::uint32_t mask_stride = ((w + 31) / 32) * 4;
    put32(out, w * h * 4 + mask_stride * h);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(h - 1 - row) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
            out.push_back(p[3]);
        }
    }
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(h - 1 - row) * w * 4;
        std::vector<std::uint8_t> bits(mask_stride, 0);
        for (std::uint32_t x = 0; x < w; ++x) {
            if (p[x * 4 + 3] == 0) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), bits.begin(), bits.end());
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_cur(const std::vector<CursorEntry>& entries) {
    std::vector<std::uint8_t> out;
    put16(out, 0);
    put16(out, 2);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    std::vector<std::vector<std::uint8_t>> bodies;
    for (const auto& e : entries) bodies.push_back(dib(e.image));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        out.push_back(static_cast<std::uint8_t>(e.image.width >= 256 ? 0 : e.image.width));
        out.push_back(static_cast<std::uint8_t>(e.image.height >= 256 ? 0 : e.image.height));
        out.push_back(0);
        out.push_back(0);
        put16(out, e.hotspot_x);
        put16(out, e.hotspot_y);
        put32(out, static_cast<std::uint32_t>(bodies[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(bodies[i].size());
    }
    for (const auto& b : bodies) out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<std::uint8_t> encode_ani(const std::vector<std::vector<std::uint8_t>>& frames, std::uint32_t rate,
                                     std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> body;
    put_tag(body, "ACON");
    put_tag(body, "anih");
    put32(body, 36);
    put32(body, 36);
    put32(body, static_cast<std::uint32_t>(frames.size()));
    put32(body, static_cast<std::uint32_t>(frames.size()));
    put32(body, width);
    put32(body, height);
    put32(body, 32);
    put32(body, 1);
    put32(body, rate);
    put32(body, 1);  // AF_ICON: frames are icon/cursor resources
    std::vector<std::uint8_t> list;
    put_tag(list, "fram");
    for (const auto& f : frames) {
        put_tag(list, "icon");
        put32(list, static_cast<std::uint32_t>(f.size()));
        list.insert(list.end(), f.begin(), f.end());
        if (f.size() % 2) list.push_back(0);
    }
    put_tag(body, "LIST");
    put32(body, static_cast<std::uint32_t>(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    std::vector<std::uint8_t> out;
    put_tag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace velkaro::cursor
