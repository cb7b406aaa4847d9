// Integer colour conversion between the decoder's yuv420p, the compositor's rgb24 and
// the encoder's 4:2:0 input (planar i420 or nv12), split into horizontal bands that run
// on the strip pool.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compositing/channel.h"
#include "util/result.h"

namespace velkaro::compositing {

using Bytes = std::vector<std::uint8_t>;

// BT.601 limited range, 8 fractional bits. w and h must be even and non-zero; the
// buffers must be exactly w*h*1.5 and w*h*3 bytes. `threads` 0 counts as 1, at most 32
// bands, each at least one row pair. On error nothing is written.
Result<void> yuv420p_to_rgb24(std::span<const std::uint8_t> yuv, std::uint32_t w, std::uint32_t h,
                              std::span<std::uint8_t> rgb, unsigned threads);

// One row of that conversion: `w` pixels from luma at `y` and the half-width chroma at
// `u` and `v`, for a caller that converts only the rows and columns it reads. A row
// begun at an even column comes out as the whole frame's conversion has it there.
void yuv420p_row_to_rgb24(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::size_t w,
                          std::uint8_t* out);

// BT.709, full range (limited = false) or limited range, 12 fractional bits, chroma the
// rounded average of each 2x2 block. Same checks as above; nothing is written on error.
Result<void> rgb24_to_nv12(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                           std::span<std::uint8_t> nv12, unsigned threads, bool limited);

// The same conversion written planar: the Y plane, then U, then V (the same values as
// rgb24_to_nv12, without the interleaved chroma).
Result<void> rgb24_to_i420(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                           std::span<std::uint8_t> i420, unsigned threads, bool limited);

// The pipeline's shared error slot: the first stage that fails leaves its text here.
struct ErrorSlot {
    std::mutex mu;
    std::optional<std::string> text;
    void set(std::string t) {
        std::lock_guard lock(mu);
        text = std::move(t);
    }
    std::optional<std::string> get() {
        std::lock_guard lock(mu);
        return text;
    }
};

// What the frame pipeline hands the conversion stage thread.
struct Nv12StageContext {
    ChannelPtr<Bytes> rgb_in;       // filled rgb24 frames
    ChannelPtr<Bytes> nv12_free;    // empty nv12 buffers from the pool
    ChannelPtr<Bytes> rgb_return;   // rgb24 buffers back to their pool
    ChannelPtr<Bytes> nv12_out;     // filled nv12 frames towards the encoder writer
    std::shared_ptr<ErrorSlot> error;
    unsigned threads = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool limited = true;
};

// Body of the conversion stage thread: converts until a channel closes or a conversion
// fails (the failure goes into the error slot). On return it closes its channel ends.
void nv12_convert_stage(Nv12StageContext ctx);

}  // namespace velkaro::compositing
