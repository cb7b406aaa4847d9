// The pixels a window capture puts on its encoder's pipe: the canvas as BGRA (the encoder
// converts it), or converted here to planar 4:2:0, so the pipe carries 1.5 bytes a pixel
// instead of 4 and the encoder runs no conversion of its own.
//
// The 4:2:0 frames use the BT.601 matrix at limited range (16-235 luma, 16-240 chroma),
// the colours of the encoder's own plain conversion, chroma averaged over each 2x2 block.
// Planes follow each other with no padding, as FFmpeg's rawvideo reads them: luma w x h,
// then blue and red difference, ceil(w/2) x ceil(h/2) each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/screen_capture.h"

namespace velkaro::capture {

enum class PipePixels { Bgra, Yuv420p };

// The FFmpeg name of the pixel format ("bgra", "yuv420p").
std::string_view pipe_pixel_format_name(PipePixels pixels);
// Whether this build converts pictures to 4:2:0 itself; without it the pipe carries BGRA.
bool yuv420p_conversion_built_in();

std::size_t pipe_frame_bytes(PipePixels pixels, std::uint32_t width, std::uint32_t height);
// A black frame of w x h.
std::vector<std::uint8_t> blank_pipe_frame(PipePixels pixels, std::uint32_t width, std::uint32_t height);
// Paints `frame` (pipe_frame_bytes of w x h) black.
void clear_pipe_frame(PipePixels pixels, std::uint8_t* frame, std::uint32_t width, std::uint32_t height);
// Paints `picture` at the top-left of `frame` (pipe_frame_bytes of w x h), cropped to
// it; what lies outside the picture keeps what it held. Yuv420p needs
// yuv420p_conversion_built_in().
void paint_pipe_frame(PipePixels pixels, const platform::BgraFrame& picture, std::uint8_t* frame,
                      std::uint32_t width, std::uint32_t height);
// The same from a picture held elsewhere (its rows `stride` apart).
void paint_pipe_frame(PipePixels pixels, const platform::BgraView& picture, std::uint8_t* frame,
                      std::uint32_t width, std::uint32_t height);

// Rows [top, bottom) of `picture` painted into `frame` as paint_pipe_frame paints the
// whole; 4:2:0 widens them to even rows (two rows share their chroma).
void paint_pipe_rows(PipePixels pixels, const platform::BgraView& picture, std::uint8_t* frame, std::uint32_t width,
                     std::uint32_t height, std::uint32_t top, std::uint32_t bottom);

}  // namespace velkaro::capture
