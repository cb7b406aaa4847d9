// Loading a scheme's cursor sprites by cursor kind.
#include "compositing/cursor_compositor.h"

#include <algorithm>
#include <cmath>

#include "compositing/compositing_log.h"
#include "compositing/num.h"
#include "util/log.h"

namespace velkaro::compositing {

const std::vector<CursorKindFiles>& cursor_kind_table() {
    static const std::vector<CursorKindFiles> table = {
        {"default", {"Normal.ani", "Normal.cur"}},
        {"link", {"Link.ani", "Link.cur", "Hand.ani", "Hand.cur"}},
        {"text", {"Text.ani", "Text.cur"}},
        {"busy", {"Busy.ani", "Busy.cur", "Wait.ani", "Wait.cur"}},
        {"working", {"Working.ani", "Working.cur"}},
        {"size_we", {"SizeWE.ani", "SizeWE.cur"}},
        {"size_ns", {"SizeNS.ani", "SizeNS.cur"}},
        {"size_nwse", {"SizeNWSE.ani", "SizeNWSE.cur"}},
        {"size_nesw", {"SizeNESW.ani", "SizeNESW.cur"}},
        {"move", {"Move.ani", "Move.cur"}},
        {"cross", {"Cross.ani", "Cross.cur"}},
        {"help", {"Help.ani", "Help.cur"}},
        {"no", {"No.ani", "No.cur"}},
    };
    return table;
}

CursorSpriteMap load_cursor_sprites(const std::filesystem::path& folder) {
    CursorSpriteMap map;
    for (const auto& kind : cursor_kind_table()) {
        for (const char* name : kind.files) {
            const auto path = folder / name;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            auto frames = media_io::load_cursor_frames(path);
            if (!frames) continue;
            logger()->info("[CursorComp] Loaded '{}' from {} ({} frames)", kind.kind, name, frames->size());
            map.emplace(kind.kind, std::move(*frames));
            break;
        }
    }
    logger()->info("[CursorComp] Loaded {} cursor types from {}", map.size(), folder.string());
    return map;
}

void draw_cursor_sprite(std::uint8_t* frame, std::size_t frame_len, std::uint32_t W, std::uint32_t H,
                        const media_io::CursorFrame& c, std::int32_t x, std::int32_t y, double k, double o) {
    const std::int64_t dw = trunc_i32(k * c.width);
    const std::int64_t dh = trunc_i32(k * c.height);
    if (dw < 1 || dh < 1) return;
    const std::int64_t left = std::int64_t{x} - trunc_i32(c.hotspot_x * k);
    const std::int64_t top = std::int64_t{y} - trunc_i32(c.hotspot_y * k);
    // Only the rows and columns that land inside the frame are visited.
    const std::int64_t i0 = std::max<std::int64_t>(0, -top), i1 = std::min<std::int64_t>(dh, std::int64_t{H} - top);
    const std::int64_t j0 = std::max<std::int64_t>(0, -left), j1 = std::min<std::int64_t>(dw, std::int64_t{W} - left);
    for (std::int64_t i = i0; i < i1; ++i) {
        const std::int64_t ty = top + i;
        const auto sy = static_cast<std::uint64_t>(i / k);
        if (sy >= c.height) continue;
        for (std::int64_t j = j0; j < j1; ++j) {
            const std::int64_t tx = left + j;
            const auto sx = static_cast<std::uint64_t>(j / k);
            if (sx >= c.width) continue;
            const std::size_t si = (sy * c.width + sx) * 4;
            if (si + 4 > c.pixels.size()) continue;
            const std::uint8_t* s = &c.pixels[si];
            const int a = byte_of(s[3] * o);
            if (a == 0) continue;
            const std::size_t ti = (static_cast<std::size_t>(ty) * W + static_cast<std::size_t>(tx)) * 3;
            if (ti + 2 >= frame_len) continue;
            std::uint8_t* t = frame + ti;
            if (a == 255) {
                t[0] = s[0];
                t[1] = s[1];
                t[2] = s[2];
            } else {
                for (int ch = 0; ch < 3; ++ch) t[ch] = static_cast<std::uint8_t>((a * s[ch] + (255 - a) * t[ch]) / 255);
            }
        }
    }
}

}  // namespace velkaro::compositing
