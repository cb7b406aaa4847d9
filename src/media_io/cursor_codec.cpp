// Decoding .cur, .ico and .ani cursor files into RGBA frames with their hotspots and
// delays.
#include "media_io/cursor_codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media_io/image_codec.h"
#include "util/log.h"

namespace velkaro::media_io {
namespace {

auto logger() { return log_for("auto_zoom"); }

std::uint16_t rd16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t rd32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

constexpr std::uint64_t kMaxPixels = 1ull << 26;

}  // namespace

std::optional<CursorFrame> decode_dib(std::span<const std::uint8_t> dib, std::uint32_t entry_w,
                                      std::uint32_t entry_h, bool icon_mode, std::size_t pixel_offset) {
    if (dib.size() < 40) return std::nullopt;
    const std::uint32_t header_size = rd32(dib, 0);
    const auto hw = static_cast<std::int32_t>(rd32(dib, 4));
    const auto hh = static_cast<std::int32_t>(rd32(dib, 8));
    const std::uint16_t bpp = rd16(dib, 14);
    const std::uint32_t compression = rd32(dib, 16);
    const std::uint32_t colours_used = rd32(dib, 32);

    if (hw < 0) return std::nullopt;
    const std::uint32_t width = hw != 0 ? static_cast<std::uint32_t>(hw) : entry_w;
    const std::uint64_t habs = hh < 0 ? -static_cast<std::int64_t>(hh) : hh;
    std::uint32_t height;
    if (icon_mode)
        height = habs >= 2 ? static_cast<std::uint32_t>(habs / 2) : entry_h;
    else
        height = static_cast<std::uint32_t>(std::min<std::uint64_t>(habs, 0xffffffffu));
    const bool top_down = !icon_mode && hh < 0;
    if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPixels) return std::nullopt;

    const bool supported = (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) &&
                           (compression == 0 || (compression == 3 && (bpp == 16 || bpp == 32)));
    if (!supported) {
        logger()->warn("[CursorComp] Unsupported BPP: {} for {}x{}", bpp, width, height);
        return std::nullopt;
    }

    // Palette right after the header (icon entries: the header is 40 bytes).
    const std::size_t hdr = icon_mode ? 40 : std::clamp<std::size_t>(header_size, 40, dib.size());
    std::size_t palette_entries = 0;
    if (bpp <= 8) {
        palette_entries = std::size_t{1} << bpp;
        if (colours_used != 0 && colours_used < palette_entries) palette_entries = colours_used;
    }
    std::size_t masks_bytes = (!icon_mode && compression == 3 && header_size == 40) ? 12 : 0;
    std::size_t xor_at = pixel_offset != 0 ? pixel_offset : hdr + masks_bytes + palette_entries * 4;
    const std::size_t stride = ((std::size_t{width} * bpp + 31) / 32) * 4;
    const std::size_t mask_stride = ((std::size_t{width} + 31) / 32) * 4;
    const std::size_t mask_at = xor_at + stride * height;
    // The colour rows must all be in the data: a few bytes claiming a huge bitmap would
    // otherwise cost a frame of that size (and the time to fill it) from nothing.
    if (mask_at > dib.size()) {
        logger()->warn("[CursorComp] Bitmap of {}x{} needs {} bytes, the data holds {}", width, height, mask_at, dib.size());
        return std::nullopt;
    }
    const bool has_mask = icon_mode && mask_at + mask_stride * height <= dib.size();

    CursorFrame f;
    f.width = width;
    f.height = height;
    f.pixels.assign(std::size_t{width} * height * 4, 0);
    bool any_alpha = false;

    auto palette = [&](std::size_t idx, std::uint8_t* o) {
        const std::size_t at = hdr + masks_bytes + idx * 4;
        if (idx < palette_entries && at + 3 <= dib.size()) {
            o[0] = dib[at + 2];
            o[1] = dib[at + 1];
            o[2] = dib[at];
        }
    };

    for (std::uint32_t j = 0; j < height; ++j) {
        const std::size_t stored = top_down ? j : height - 1 - j;
        const std::size_t row_at = xor_at + stored * stride;
        std::uint8_t* out = f.pixels.data() + std::size_t{j} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* o = out + std::size_t{x} * 4;
            switch (bpp) {
            case 32: {
                const std::size_t at = row_at + std::size_t{x} * 4;
                if (at + 4 > dib.size()) break;
                o[0] = dib[at + 2];
                o[1] = dib[at + 1];
                o[2] = dib[at];
                o[3] = dib[at + 3];
                if (o[3]) any_alpha = true;
                break;
            }
            case 24: {
                const std::size_t at = row_at + std::size_t{x} * 3;
                if (at + 3 > dib.size()) break;
                o[0] = dib[at + 2];
                o[1] = dib[at + 1];
                o[2] = dib[at];
                o[3] = 255;
                break;
            }
            case 16: {
                const std::size_t at = row_at + std::size_t{x} * 2;
                if (at + 2 > dib.size()) break;
                const unsigned v = rd16(dib, at);
                auto expand5 = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
                o[0] = expand5((v >> 10) & 31);
                o[1] = expand5((v >> 5) & 31);
                o[2] = expand5(v & 31);
                o[3] = 255;
                break;
            }
            default: {  // 1, 4, 8 bits: palette indexes, leftmost pixel in the high bits
                const std::size_t bit = std::size_t{x} * bpp;
                const std::size_t at = row_at + bit / 8;
                if (at >= dib.size()) break;
                const unsigned shift = 8 - bpp - (bit % 8);
                const std::size_t idx = (dib[at] >> shift) & ((1u << bpp) - 1);
                palette(idx, o);
                o[3] = 255;
                break;
            }
            }
        }
    }

    // Transparency: 32-bit images carry it in their alpha bytes; images without any alpha
    // (all other depths, and classic 32-bit cursors whose alpha bytes are all zero) take
    // it from the AND mask. Where the mask is set and the colour is not black the screen
    // would be inverted; that pixel is drawn black so the cursor stays visible.
    const bool use_mask = bpp != 32 || !any_alpha;
    if (use_mask) {
        for (std::uint32_t j = 0; j < height; ++j) {
            const std::size_t stored = height - 1 - j;
            std::uint8_t* out = f.pixels.data() + std::size_t{j} * width * 4;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* o = out + std::size_t{x} * 4;
                bool masked = false;
                if (has_mask) {
                    const std::size_t at = mask_at + stored * mask_stride + x / 8;
                    masked = (dib[at] >> (7 - x % 8)) & 1;
                }
                if (!masked) {
                    o[3] = 255;
                } else if (o[0] | o[1] | o[2]) {
                    o[0] = o[1] = o[2] = 0;
                    o[3] = 255;
                } else {
                    o[3] = 0;
                }
            }
        }
    }
    return f;
}

std::optional<CursorFrame> decode_cursor_image(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n < 22) return std::nullopt;
    const std::size_t count = rd16(bytes, 4);
    if (count == 0) return std::nullopt;
    // An icon resource (type 1) keeps plane and bit counts where a cursor keeps its
    // hotspot; an icon's hotspot is its top-left corner.
    const bool is_icon = rd16(bytes, 2) == 1;
    const std::size_t entries = std::min(count, (n - 6) / 16);

    struct Entry {
        std::size_t index;
        std::uint32_t w, h;
        std::uint16_t hx, hy;
        std::uint32_t size, offset;
    };
    std::vector<Entry> list;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = 6 + 16 * i;
        Entry e{i,
                bytes[at] == 0 ? 256u : bytes[at],
                bytes[at + 1] == 0 ? 256u : bytes[at + 1],
                rd16(bytes, at + 4),
                rd16(bytes, at + 6),
                rd32(bytes, at + 8),
                rd32(bytes, at + 12)};
        list.push_back(e);
    }
    // Largest area first, the earlier entry among equals; when the largest cannot be
    // decoded the next one is tried, so one odd entry does not lose the whole cursor.
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        return std::uint64_t{a.w} * a.h > std::uint64_t{b.w} * b.h;
    });
    for (const auto& e : list) {
        if (e.offset >= n) continue;
        std::uint64_t size = e.size;
        // Some writers store a bogus small size for a bitmap entry; its header says how
        // long the data is, so such an entry is read up to the end of the resource.
        if (size < 40 && n - e.offset >= 40 && !is_png(bytes.subspan(e.offset))) size = n - e.offset;
        if (std::uint64_t{e.offset} + size > n || size <= 8) continue;
        auto data = bytes.subspan(e.offset, static_cast<std::size_t>(size));
        std::optional<CursorFrame> frame;
        if (is_png(data)) {
            auto png = decode_png(data);
            if (png && png->kind != PngKind::Other) {
                frame = CursorFrame{std::move(png->image.pixels), png->image.width, png->image.height};
            } else if (png) {
                // Grey and palette PNG entries: converted to RGBA all the same.
                frame = CursorFrame{std::move(png->image.pixels), png->image.width, png->image.height};
            }
        } else if (size >= 40) {
            frame = decode_dib(data, e.w, e.h, true);
        }
        if (!frame) continue;
        frame->hotspot_x = is_icon ? 0 : e.hx;
        frame->hotspot_y = is_icon ? 0 : e.hy;
        frame->delay = 0;
        return frame;
    }
    return std::nullopt;
}

std::optional<std::vector<CursorFrame>> load_cursor_frames_from_bytes(std::span<const std::uint8_t> file) {
    const std::size_t size = file.size();
    if (size <= 5) return std::nullopt;
    if (size > 12 && std::equal(file.begin(), file.begin() + 4, "RIFF") &&
        std::equal(file.begin() + 8, file.begin() + 12, "ACON")) {
        std::vector<CursorFrame> frames;
        std::uint32_t rate = 10;
        std::size_t pos = 12;
        while (pos + 8 <= size) {
            const auto id = file.subspan(pos, 4);
            const std::uint64_t len = rd32(file, pos + 4);
            const std::size_t data = pos + 8;
            auto is = [&](const char* tag) { return std::equal(id.begin(), id.end(), tag); };
            if (is("RIFF") || is("LIST")) {
                pos += 12;
                continue;
            }
            if (is("anih") && len >= 32 && data + 32 <= size) {
                const std::uint32_t r = rd32(file, data + 28);
                rate = r == 0 ? 10 : r;
            } else if (is("icon") && data + len <= size) {
                if (auto f = decode_cursor_image(file.subspan(data, len))) {
                    f->delay = rate;
                    frames.push_back(std::move(*f));
                }
            }
            std::uint64_t next = data + len;
            if (next & 1) ++next;
            if (next > size) break;
            pos = static_cast<std::size_t>(next);
        }
        if (frames.empty()) return std::nullopt;
        return frames;
    }
    auto f = decode_cursor_image(file);
    if (!f) return std::nullopt;
    std::vector<CursorFrame> one;
    one.push_back(std::move(*f));
    return one;
}

std::optional<std::vector<CursorFrame>> load_cursor_frames(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::nullopt;
    return load_cursor_frames_from_bytes(*bytes);
}

}  // namespace velkaro::media_io
