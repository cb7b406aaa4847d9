// The pixel format of a capture's encoder pipe, frame sizes and blank frames.
#include "capture/pipe_pixels.h"

#include <algorithm>
#include <cstring>

#ifdef VELKARO_HAVE_LIBYUV
#include <libyuv/convert_from_argb.h>
#endif

namespace velkaro::capture {

namespace {

std::size_t half(std::uint32_t v) { return (static_cast<std::size_t>(v) + 1) / 2; }

}  // namespace

std::string_view pipe_pixel_format_name(PipePixels pixels) {
    return pixels == PipePixels::Yuv420p ? "yuv420p" : "bgra";
}

bool yuv420p_conversion_built_in() {
#ifdef VELKARO_HAVE_LIBYUV
    return true;
#else
    return false;
#endif
}

std::size_t pipe_frame_bytes(PipePixels pixels, std::uint32_t w, std::uint32_t h) {
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    return pixels == PipePixels::Yuv420p ? luma + 2 * half(w) * half(h) : luma * 4;
}

std::vector<std::uint8_t> blank_pipe_frame(PipePixels pixels, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> frame(pipe_frame_bytes(pixels, w, h), 0);
    if (pixels == PipePixels::Yuv420p) clear_pipe_frame(pixels, frame.data(), w, h);
    return frame;
}

void clear_pipe_frame(PipePixels pixels, std::uint8_t* frame, std::uint32_t w, std::uint32_t h) {
    const std::size_t bytes = pipe_frame_bytes(pixels, w, h);
    if (pixels != PipePixels::Yuv420p) {
        std::memset(frame, 0, bytes);
        return;
    }
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    std::memset(frame, 16, luma);
    std::memset(frame + luma, 128, bytes - luma);
}

void paint_pipe_frame(PipePixels pixels, const platform::BgraFrame& picture, std::uint8_t* frame, std::uint32_t w,
                      std::uint32_t h) {
    if (picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 4) return;
    const platform::BgraView view{const_cast<std::uint8_t*>(picture.pixels.data()), picture.width, picture.height,
                                  static_cast<std::size_t>(picture.width) * 4};
    paint_pipe_frame(pixels, view, frame, w, h);
}

void paint_pipe_frame(PipePixels pixels, const platform::BgraView& picture, std::uint8_t* frame, std::uint32_t w,
                      std::uint32_t h) {
    const std::uint32_t rows = std::min(h, picture.height), cols = std::min(w, picture.width);
    if (rows == 0 || cols == 0 || picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width) * 4)
        return;
    const std::size_t src_stride = picture.stride;
    if (pixels == PipePixels::Bgra) {
        if (cols == w && src_stride == static_cast<std::size_t>(w) * 4) {
            std::memcpy(frame, picture.pixels, static_cast<std::size_t>(rows) * w * 4);
        } else {
            for (std::size_t y = 0; y < rows; ++y)
                std::memcpy(frame + y * w * 4, picture.pixels + y * src_stride, static_cast<std::size_t>(cols) * 4);
        }
        return;
    }
#ifdef VELKARO_HAVE_LIBYUV
    // libyuv's "ARGB" is the little-endian word, B, G, R, A in memory: the grab's order.
    // Its I420 is the BT.601 matrix at limited range.
    std::uint8_t* y_plane = frame;
    std::uint8_t* u_plane = y_plane + static_cast<std::size_t>(w) * h;
    std::uint8_t* v_plane = u_plane + half(w) * half(h);
    libyuv::ARGBToI420(picture.pixels, static_cast<int>(src_stride), y_plane, static_cast<int>(w), u_plane,
                       static_cast<int>(half(w)), v_plane, static_cast<int>(half(w)), static_cast<int>(cols),
                       static_cast<int>(rows));
#endif
}

void paint_pipe_rows(PipePixels pixels, const platform::BgraView& picture, std::uint8_t* frame, std::uint32_t w,
                     std::uint32_t h, std::uint32_t top, std::uint32_t bottom) {
    const std::uint32_t rows = std::min(h, picture.height), cols = std::min(w, picture.width);
    if (cols == 0 || picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width) * 4) return;
    if (pixels == PipePixels::Yuv420p) {
        top &= ~1u;
        if (bottom < rows && (bottom & 1u)) ++bottom;
    }
    bottom = std::min(bottom, rows);
    if (top >= bottom) return;
    const std::uint8_t* src = picture.pixels + static_cast<std::size_t>(top) * picture.stride;
    if (pixels == PipePixels::Bgra) {
        for (std::size_t y = top; y < bottom; ++y, src += picture.stride)
            std::memcpy(frame + y * w * 4, src, static_cast<std::size_t>(cols) * 4);
        return;
    }
#ifdef VELKARO_HAVE_LIBYUV
    const std::size_t chroma_row = half(w), chroma_top = top / 2;
    std::uint8_t* y_plane = frame + static_cast<std::size_t>(top) * w;
    std::uint8_t* u_plane = frame + static_cast<std::size_t>(w) * h + chroma_top * chroma_row;
    std::uint8_t* v_plane = frame + static_cast<std::size_t>(w) * h + half(w) * half(h) + chroma_top * chroma_row;
    libyuv::ARGBToI420(src, static_cast<int>(picture.stride), y_plane, static_cast<int>(w), u_plane,
                       static_cast<int>(chroma_row), v_plane, static_cast<int>(chroma_row), static_cast<int>(cols),
                       static_cast<int>(bottom - top));
#endif
}

}  // namespace velkaro::capture
