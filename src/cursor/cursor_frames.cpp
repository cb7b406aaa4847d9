#include "cursor/cursor_frames.h"

#include <limits>

#include "cursor/scheme_store.h"
#include "media_io/image_codec.h"

namespace velkaro::cursor {

Result<Json> encode_cursor_frame(const media_io::CursorFrame& frame) {
    const std::uint64_t need = static_cast<std::uint64_t>(frame.width) * frame.height * 4;
    if (frame.pixels.size() < need) return fail_text("Invalid cursor RGBA buffer");
    media_io::RgbaImage img;
    img.width = frame.width;
    img.height = frame.height;
    img.pixels.assign(frame.pixels.begin(), frame.pixels.begin() + static_cast<std::ptrdiff_t>(need));
    auto png = media_io::encode_png(img);
    if (!png) return std::unexpected(png.error());
    Json j = Json::object();
    j["url"] = data_url_png(*png);
    j["delay"] = static_cast<std::uint32_t>(frame.delay * 1000u / 60u);
    j["hotspot_x"] = frame.hotspot_x;
    j["hotspot_y"] = frame.hotspot_y;
    j["width"] = frame.width;
    j["height"] = frame.height;
    return j;
}

Result<Json> get_cursor_frames(const Json& payload) {
    if (!payload.is_string() || payload.get_ref<const std::string&>().empty()) return fail_text("Empty cursor path");
    const fs::path path = payload.get<std::string>();
    Json frames = Json::array();
    if (auto decoded = media_io::load_cursor_frames(path); decoded && !decoded->empty()) {
        for (const auto& f : *decoded) {
            auto one = encode_cursor_frame(f);
            if (!one) return std::unexpected(one.error());
            frames.push_back(std::move(*one));
        }
        return Json{{"frames", frames}};
    }
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    std::uint32_t hx = 0, hy = 0;
    if (bytes->size() >= 15 && (*bytes)[0] == 0 && (*bytes)[1] == 0 && (*bytes)[2] == 2 && (*bytes)[3] == 0) {
        hx = static_cast<std::uint32_t>((*bytes)[10] | ((*bytes)[11] << 8));
        hy = static_cast<std::uint32_t>((*bytes)[12] | ((*bytes)[13] << 8));
        (*bytes)[2] = 1;
    }
    auto img = media_io::decode_image(*bytes);
    if (!img) return fail_text("decode error: the file is not a picture this program can read");
    media_io::CursorFrame f;
    f.pixels = std::move(img->pixels);
    f.width = img->width;
    f.height = img->height;
    f.hotspot_x = hx;
    f.hotspot_y = hy;
    auto one = encode_cursor_frame(f);
    if (!one) return std::unexpected(one.error());
    frames.push_back(std::move(*one));
    return Json{{"frames", frames}};
}

}  // namespace velkaro::cursor
