// The one table of video encoder arguments by purpose: for each pass that encodes a
// picture, the encoder it uses for the detected one and that encoder's settings.
#include "media_io/encoder_table.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velkaro::media_io {

namespace {

using ArgList = std::vector<std::string>;

void append(ArgList& a, std::initializer_list<const char*> more) {
    for (const char* s : more) a.emplace_back(s);
}
void append(ArgList& a, const ArgList& more) { a.insert(a.end(), more.begin(), more.end()); }

const ArgList& bt709_tags() {
    static const ArgList t = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
    return t;
}

bool one_of(std::string_view e, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), e) != names.end();
}

// Segment and Card: raw frames from the pipe, capped at the area's bit rate; an odd-sized
// picture arrives as RGB and is converted by the encoder's own scaler.
ArgList picture_args(std::string_view enc, const EncodeShape& s) {
    const bool odd = (s.width % 2) || (s.height % 2);
    const bool hevc = enc == "hevc_nvenc";
    const std::uint32_t cap = picture_bitrate_cap_kbps(s.width, s.height);
    const std::string M = fmt::format("{}k", cap), B = fmt::format("{}k", 2 * cap);
    ArgList a;
    if (hevc) {
        a = {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", M, "-maxrate", M,
             "-bufsize", B, "-bf", "3", "-spatial-aq", "1", "-temporal-aq", "1", "-profile:v", "main",
             "-color_range", "pc", "-tag:v", "hvc1"};
    } else if (enc == "h264_nvenc") {
        a = {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", M, "-maxrate", M,
             "-bufsize", B, "-bf", "0", "-spatial-aq", "1", "-temporal-aq", "1"};
        append(a, bt709_tags());
    } else if (enc == "h264_qsv") {
        a = {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "23", "-maxrate", M, "-bf", "0"};
        append(a, bt709_tags());
    } else if (enc == "h264_amf") {
        a = {"-c:v", "h264_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", "23", "-qp_p", "23", "-maxrate", M};
        append(a, bt709_tags());
    } else {
        a = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-threads", "4", "-maxrate", M,
             "-bufsize", B, "-bf", "0"};
        append(a, bt709_tags());
    }
    if (!hevc) {
        append(a, {"-pix_fmt", "yuv420p"});
    } else if (odd) {
        append(a, {"-vf", "scale=in_range=full:out_range=full:out_color_matrix=bt709,format=nv12"});
    } else {
        append(a, bt709_tags());
        append(a, {"-pix_fmt", "nv12"});
    }
    // The chroma siting the frames carry is not written into the parameter sets: frames
    // from the pipe carry none, and a card or outro decoded from a file (a motion card's
    // JPEG frames are sited at the centre) would otherwise get parameter sets of its own
    // and could not be joined to the film's picture by copy.
    append(a, {"-chroma_sample_location", "unspecified"});
    // The picture is a working file: a later pass lays it under its sound (or joins it)
    // and puts the finished film's index in front, so the encoder leaves its index at the
    // end instead of rewriting the whole file to move it.
    append(a, {"-avoid_negative_ts", "make_zero", "-an"});
    return a;
}

ArgList mux_args(std::string_view enc, const EncodeShape& s) {
    const auto k = picture_bitrate_cap_kbps(s.width, s.height);
    const std::string B = fmt::format("{}k", k), B2 = fmt::format("{}k", 2 * k);
    ArgList a;
    if (enc == "hevc_nvenc")
        return {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", B, "-maxrate", B, "-bufsize", B2,
                "-bf", "3", "-spatial-aq", "1", "-temporal-aq", "1", "-profile:v", "main", "-color_range", "pc", "-tag:v", "hvc1"};
    if (enc == "h264_nvenc")
        a = {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", B, "-maxrate", B, "-bufsize", B2,
             "-bf", "0"};
    else if (enc == "h264_amf")
        a = {"-c:v", "h264_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", "23", "-qp_p", "23", "-maxrate", B};
    else if (enc == "h264_qsv")
        a = {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "23", "-maxrate", B, "-bf", "0"};
    else
        a = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "22", "-threads", "4"};
    append(a, bt709_tags());
    return a;
}

ArgList finishing_args(std::string_view enc) {
    if (enc == "h264_nvenc")
        return {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", "0", "-bf", "0"};
    if (enc == "hevc_nvenc")
        return {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", "0", "-bf", "3",
                "-spatial-aq", "1", "-profile:v", "main", "-tag:v", "hvc1"};
    if (enc == "h264_amf")
        return {"-c:v", "h264_amf", "-quality", "quality", "-rc", "cqp", "-qp_i", "19", "-qp_p", "19"};
    if (enc == "h264_qsv") return {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "19"};
    return {"-c:v", "libx264", "-preset", "medium", "-crf", "21", "-threads", "4"};
}

ArgList global_effects_args(std::string_view enc) {
    if (enc == "hevc_nvenc")
        return {"-c:v", "hevc_nvenc", "-preset", "p4", "-cq", "20", "-b:v", "0", "-bf", "3", "-spatial-aq", "1",
                "-profile:v", "main", "-color_range", "pc", "-tag:v", "hvc1"};
    ArgList a;
    if (enc == "h264_nvenc") a = {"-c:v", "h264_nvenc", "-preset", "p4", "-b:v", "16M"};
    else if (enc == "h264_amf") a = {"-c:v", "h264_amf", "-quality", "balanced"};
    else if (enc == "h264_qsv") a = {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "21"};
    else a = {"-c:v", "libx264", "-preset", "fast", "-crf", "21"};
    append(a, bt709_tags());
    return a;
}

// The proxy's settings without its rate cap, key frames and preset, which the proxy adds.
ArgList proxy_args(std::string_view enc) {
    ArgList a = {"-c:v", std::string(enc)};
    if (enc == "h264_nvenc") append(a, {"-rc", "vbr", "-cq", "21", "-b:v", "0"});
    else if (enc == "h264_qsv") append(a, {"-global_quality", "21"});
    else if (enc == "h264_amf") append(a, {"-rc", "cqp", "-qp_i", "21", "-qp_p", "23"});
    else append(a, {"-crf", "20"});
    return a;
}

ArgList speed_proxy_args(std::string_view enc) {
    ArgList a = {"-c:v", std::string(enc)};
    if (enc == "h264_nvenc") append(a, {"-rc", "vbr", "-cq", "30", "-b:v", "0"});
    else if (enc == "h264_qsv") append(a, {"-preset", "veryfast", "-global_quality", "30"});
    else if (enc == "h264_amf") append(a, {"-quality", "speed", "-rc", "cqp", "-qp_i", "30", "-qp_p", "30"});
    else append(a, {"-preset", "veryfast", "-crf", "30"});
    return a;
}

// A stitch's bit rate where the encoder takes one: 12 Mbit/s for 1080p by area, 12 to 60.
std::string stitch_bitrate(const EncodeShape& s) {
    double n = std::round(static_cast<double>(s.width) * s.height * 12.0 / 2073600.0);
    n = std::clamp(n, 12.0, 60.0);
    return fmt::format("{}M", static_cast<int>(n));
}

ArgList stitch_args(std::string_view enc, const EncodeShape& s) {
    if (enc == "h264_nvenc") return {"-c:v", "h264_nvenc", "-preset", "p4", "-cq", "23", "-b:v", "0"};
    if (enc == "h264_qsv") return {"-c:v", "h264_qsv", "-global_quality", "23"};
    if (enc == "h264_amf") return {"-c:v", "h264_amf", "-b:v", stitch_bitrate(s)};
    if (enc == "h264_mf") return {"-c:v", "h264_mf", "-b:v", stitch_bitrate(s)};
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"};
}

ArgList quick_export_args(std::string_view enc) {
    if (enc == "hevc_nvenc")
        return {"-c:v", "hevc_nvenc", "-preset", "p4", "-cq", "18", "-b:v", "0", "-spatial-aq", "1",
                "-temporal-aq", "1", "-profile:v", "main", "-color_range", "pc", "-tag:v", "hvc1"};
    ArgList a;
    if (enc == "h264_nvenc")
        a = {"-c:v", "h264_nvenc", "-preset", "p4", "-cq", "18", "-b:v", "0", "-spatial-aq", "1", "-temporal-aq", "1"};
    else
        a = {"-c:v", "libx264", "-preset", "fast", "-crf", "19", "-threads", "4"};
    append(a, bt709_tags());
    return a;
}

}  // namespace

std::uint32_t picture_bitrate_cap_kbps(std::uint32_t width, std::uint32_t height) {
    double m = std::round(static_cast<double>(width) * height / 2073600.0 * 12000.0);
    if (!(m > 0)) m = 0;
    return static_cast<std::uint32_t>(std::clamp(m, 4000.0, 40000.0));
}

std::string encoder_for(EncodePurpose purpose, std::string_view d) {
    const auto keep = [&](std::initializer_list<std::string_view> names) {
        return one_of(d, names) ? std::string(d) : std::string("libx264");
    };
    switch (purpose) {
        case EncodePurpose::Segment:
        case EncodePurpose::Card:
        case EncodePurpose::Mux:
        case EncodePurpose::Finishing:
        case EncodePurpose::GlobalEffects: return keep({"h264_amf", "h264_qsv", "hevc_nvenc", "h264_nvenc"});
        case EncodePurpose::Proxy:
        case EncodePurpose::SpeedProxy:
            // The copies are H.264 whatever the machine records in.
            if (d == "hevc_nvenc") return "h264_nvenc";
            return keep({"h264_amf", "h264_qsv", "h264_nvenc"});
        case EncodePurpose::Stitch:
            if (d == "hevc_nvenc") return "h264_nvenc";
            return keep({"h264_amf", "h264_qsv", "h264_nvenc", "h264_mf"});
        case EncodePurpose::QuickExport: return keep({"hevc_nvenc", "h264_nvenc"});
    }
    return "libx264";
}

std::vector<std::string> encode_args(EncodePurpose purpose, std::string_view detected, const EncodeShape& shape) {
    const std::string enc = encoder_for(purpose, detected);
    switch (purpose) {
        case EncodePurpose::Segment:
        case EncodePurpose::Card: return picture_args(enc, shape);
        case EncodePurpose::Mux: return mux_args(enc, shape);
        case EncodePurpose::Finishing: return finishing_args(enc);
        case EncodePurpose::GlobalEffects: return global_effects_args(enc);
        case EncodePurpose::Proxy: return proxy_args(enc);
        case EncodePurpose::SpeedProxy: return speed_proxy_args(enc);
        case EncodePurpose::Stitch: return stitch_args(enc, shape);
        case EncodePurpose::QuickExport: return quick_export_args(enc);
    }
    return {};
}

}  // namespace velkaro::media_io
