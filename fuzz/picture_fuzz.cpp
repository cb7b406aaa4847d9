// libFuzzer target for the picture and cursor decoders: PNG, JPEG, BMP, ICO/CUR and
// animated cursors (.ani).
//
// Checks that nothing crashes; that every decoded picture or cursor frame has a size
// exactly width*height*4 bytes of pixels and a hotspot a cursor file can hold; and
// that a decoded picture encoded as PNG decodes to the same pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "media_io/cursor_codec.h"
#include "media_io/image_codec.h"
#include "util/log.h"

namespace {

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "picture_fuzz", what); }

bool sound_size(std::uint32_t w, std::uint32_t h, std::size_t bytes) {
    return w > 0 && h > 0 && bytes == static_cast<std::size_t>(w) * h * 4;
}

}  // namespace

// The decoders log what they refuse; the console would only slow the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velkaro::set_log_console(velkaro::LogConsole::None);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    namespace mio = velkaro::media_io;

    if (auto image = mio::decode_image(bytes)) {
        check(sound_size(image->width, image->height, image->pixels.size()), "a picture whose pixels do not fit its size");
        if (static_cast<std::size_t>(image->width) * image->height <= (1u << 16)) {
            auto png = mio::encode_png(*image);
            check(png.has_value(), "a decoded picture that does not encode");
            auto back = mio::decode_png(*png);
            check(back && back->image.width == image->width && back->image.height == image->height &&
                      back->image.pixels == image->pixels,
                  "a picture that does not round-trip through PNG");
        }
    }
    if (auto frames = mio::load_cursor_frames_from_bytes(bytes)) {
        check(!frames->empty(), "a cursor without frames");
        for (const auto& f : *frames) {
            check(sound_size(f.width, f.height, f.pixels.size()), "a cursor frame whose pixels do not fit its size");
            check(f.hotspot_x <= 0xFFFF && f.hotspot_y <= 0xFFFF, "a hotspot beyond what a cursor file can hold");
        }
    }
    if (auto frame = mio::decode_cursor_image(bytes)) {
        check(sound_size(frame->width, frame->height, frame->pixels.size()), "a cursor image whose pixels do not fit its size");
    }
    return 0;
}
