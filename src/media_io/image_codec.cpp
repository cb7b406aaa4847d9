// PNG, JPEG, BMP and ICO pictures decoded to RGBA and encoded as PNG or JPEG.
#include "media_io/image_codec.h"

#include <csetjmp>
#include <memory>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <jpeglib.h>
#include <cstdlib>
#include <png.h>

#include "media_io/cursor_codec.h"

namespace velkaro::media_io {
namespace {
// Pictures larger than this are refused rather than allocated (256 MB of RGBA).
constexpr std::size_t kMaxImagePixels = std::size_t{1} << 26;
}  // namespace

bool is_png(std::span<const std::uint8_t> b) {
    return b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}

std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> bytes) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
    DecodedPng out;
    const bool colour = img.format & PNG_FORMAT_FLAG_COLOR;
    const bool alpha = img.format & PNG_FORMAT_FLAG_ALPHA;
    const bool mapped = img.format & PNG_FORMAT_FLAG_COLORMAP;
    if (colour && !mapped) out.kind = alpha ? PngKind::Rgba : PngKind::Rgb;
    if (img.width == 0 || img.height == 0 || std::size_t{img.width} * img.height > kMaxImagePixels) {
        png_image_free(&img);
        return std::nullopt;
    }
    img.format = PNG_FORMAT_RGBA;
    out.image.width = img.width;
    out.image.height = img.height;
    out.image.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.image.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    return out;
}

namespace {

struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
    std::longjmp(e->jump, 1);
}

thread_local char g_jpeg_message[JMSG_LENGTH_MAX];

void jpeg_fail_with_text(j_common_ptr cinfo) {
    (*cinfo->err->format_message)(cinfo, g_jpeg_message);
    auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
    std::longjmp(e->jump, 1);
}

// libjpeg reports errors by longjmp. Nothing that lives in the frame holding setjmp is
// changed after it (the standard leaves such locals indeterminate after the jump): the
// decoder's state and buffers sit behind one pointer set before the call.
struct JpegDecodeState {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    RgbaImage out;
    std::vector<std::uint8_t> row;
};

std::optional<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
    const auto st = std::make_unique<JpegDecodeState>();
    jpeg_decompress_struct& cinfo = st->cinfo;
    cinfo.err = jpeg_std_error(&st->err.mgr);
    st->err.mgr.error_exit = jpeg_fail;
    if (setjmp(st->err.jump)) {
        jpeg_destroy_decompress(&st->cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(bytes.data()), bytes.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        std::size_t{cinfo.image_width} * cinfo.image_height > kMaxImagePixels) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    RgbaImage& out = st->out;
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    st->row.resize(std::size_t{out.width} * 3);
    const std::uint8_t* row = st->row.data();
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rp = st->row.data();
        const auto y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &rp, 1);
        std::uint8_t* o = out.pixels.data() + std::size_t{y} * out.width * 4;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            o[4 * x] = row[3 * x];
            o[4 * x + 1] = row[3 * x + 1];
            o[4 * x + 2] = row[3 * x + 2];
            o[4 * x + 3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return std::move(out);
}

std::uint32_t read_u32_le(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// A BMP file: its 14-byte file header, then the same device-independent bitmap that icon
// entries hold (without the doubled height and the mask).
std::optional<RgbaImage> decode_bmp(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 54) return std::nullopt;
    const std::uint32_t pixel_offset = read_u32_le(bytes, 10);
    auto dib = bytes.subspan(14);
    auto frame = decode_dib(dib, 0, 0, false, pixel_offset >= 14 ? pixel_offset - 14 : 0);
    if (!frame) return std::nullopt;
    return RgbaImage{std::move(frame->pixels), frame->width, frame->height};
}

}  // namespace

std::optional<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
    if (is_png(bytes)) {
        auto p = decode_png(bytes);
        if (!p) return std::nullopt;
        return std::move(p->image);
    }
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return decode_jpeg(bytes);
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return decode_bmp(bytes);
    if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) && bytes[3] == 0) {
        auto f = decode_cursor_image(bytes);
        if (!f) return std::nullopt;
        return RgbaImage{std::move(f->pixels), f->width, f->height};
    }
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = image.width;
    img.height = image.height;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
        return fail("png encode: {}", img.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
        return fail("png encode: {}", img.message);
    out.resize(size);
    return out;
}

std::optional<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return std::nullopt;
    return data;
}

struct JpegEncodeState {
    jpeg_compress_struct cinfo;
    JpegErr err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> row;
    ~JpegEncodeState() { std::free(buffer); }
};

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() < std::size_t{image.width} * image.height * 4) {
        return fail_text("invalid picture for JPEG");
    }
    // As in decode_jpeg: everything libjpeg's longjmp could leave half-changed is behind
    // one pointer set before setjmp.
    const auto st = std::make_unique<JpegEncodeState>();
    jpeg_compress_struct& cinfo = st->cinfo;
    cinfo.err = jpeg_std_error(&st->err.mgr);
    st->err.mgr.error_exit = jpeg_fail_with_text;
    st->row.resize(std::size_t{image.width} * 3);
    if (setjmp(st->err.jump)) {
        jpeg_destroy_compress(&st->cinfo);
        return fail_text(g_jpeg_message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &st->buffer, &st->size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::uint8_t* row = st->row.data();
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* in = image.pixels.data() + std::size_t{cinfo.next_scanline} * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            row[3 * x] = in[4 * x];
            row[3 * x + 1] = in[4 * x + 1];
            row[3 * x + 2] = in[4 * x + 2];
        }
        JSAMPROW rp = row;
        jpeg_write_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> out(st->buffer, st->buffer + st->size);
    jpeg_destroy_compress(&cinfo);
    return out;
}

}  // namespace velkaro::media_io
