// The encoder table: every pass's arguments on a machine without a hardware encoder, and
// which encoder each pass picks for a detected hardware one.
#include "media_io/encoder_table.h"

#include <gtest/gtest.h>

namespace velkaro::media_io {
namespace {

std::string joined(const std::vector<std::string>& a) {
    std::string s;
    for (const auto& x : a) s += (s.empty() ? "" : " ") + x;
    return s;
}

// libx264 (and the encoders no pass has settings for) gives every pass exactly these.
TEST(EncoderTable, SoftwareArgumentsOfEveryPass) {
    const EncodeShape hd{1920, 1080, 60}, small{641, 360, 30};
    struct Row {
        EncodePurpose purpose;
        EncodeShape shape;
        const char* args;
    };
    const Row rows[] = {
        {EncodePurpose::Segment, hd,
         "-c:v libx264 -preset ultrafast -crf 23 -threads 4 -maxrate 12000k -bufsize 24000k -bf 0 -colorspace bt709 "
         "-color_primaries bt709 -color_trc bt709 -pix_fmt yuv420p -chroma_sample_location unspecified -avoid_negative_ts make_zero -an"},
        {EncodePurpose::Segment, small,
         "-c:v libx264 -preset ultrafast -crf 23 -threads 4 -maxrate 4000k -bufsize 8000k -bf 0 -colorspace bt709 "
         "-color_primaries bt709 -color_trc bt709 -pix_fmt yuv420p -chroma_sample_location unspecified -avoid_negative_ts make_zero -an"},
        {EncodePurpose::Card, {1280, 720, 30},
         "-c:v libx264 -preset ultrafast -crf 23 -threads 4 -maxrate 5333k -bufsize 10666k -bf 0 -colorspace bt709 "
         "-color_primaries bt709 -color_trc bt709 -pix_fmt yuv420p -chroma_sample_location unspecified -avoid_negative_ts make_zero -an"},
        {EncodePurpose::Mux, hd,
         "-c:v libx264 -preset ultrafast -crf 22 -threads 4 -colorspace bt709 -color_primaries bt709 -color_trc bt709"},
        {EncodePurpose::Finishing, hd, "-c:v libx264 -preset medium -crf 21 -threads 4"},
        {EncodePurpose::GlobalEffects, hd,
         "-c:v libx264 -preset fast -crf 21 -colorspace bt709 -color_primaries bt709 -color_trc bt709"},
        {EncodePurpose::Proxy, hd, "-c:v libx264 -crf 20"},
        {EncodePurpose::SpeedProxy, hd, "-c:v libx264 -preset veryfast -crf 30"},
        {EncodePurpose::Stitch, hd, "-c:v libx264 -preset veryfast -crf 20"},
        {EncodePurpose::QuickExport, hd,
         "-c:v libx264 -preset fast -crf 19 -threads 4 -colorspace bt709 -color_primaries bt709 -color_trc bt709"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(joined(encode_args(r.purpose, "libx264", r.shape)), r.args) << static_cast<int>(r.purpose);
        // A detected encoder a pass has no settings for falls back to the same.
        EXPECT_EQ(joined(encode_args(r.purpose, "some_other", r.shape)), r.args) << static_cast<int>(r.purpose);
    }
}

// Every pass of one export follows the one detection: a detected HEVC encoder makes the
// export's passes HEVC, while the copies and the stitch stay H.264 on the same card.
TEST(EncoderTable, EncoderEachPassPicksForTheDetectedOne) {
    struct Row {
        const char* detected;
        EncodePurpose purpose;
        const char* encoder;
    };
    const Row rows[] = {
        {"hevc_nvenc", EncodePurpose::Segment, "hevc_nvenc"},   {"hevc_nvenc", EncodePurpose::Card, "hevc_nvenc"},
        {"hevc_nvenc", EncodePurpose::Mux, "hevc_nvenc"},       {"hevc_nvenc", EncodePurpose::Finishing, "hevc_nvenc"},
        {"hevc_nvenc", EncodePurpose::GlobalEffects, "hevc_nvenc"}, {"hevc_nvenc", EncodePurpose::Proxy, "h264_nvenc"},
        {"hevc_nvenc", EncodePurpose::SpeedProxy, "h264_nvenc"}, {"hevc_nvenc", EncodePurpose::Stitch, "h264_nvenc"},
        {"hevc_nvenc", EncodePurpose::QuickExport, "hevc_nvenc"}, {"h264_qsv", EncodePurpose::QuickExport, "libx264"},
        {"h264_mf", EncodePurpose::Stitch, "h264_mf"},          {"h264_mf", EncodePurpose::Segment, "libx264"},
        {"h264_mf", EncodePurpose::Proxy, "libx264"},           {"h264_amf", EncodePurpose::Finishing, "h264_amf"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(encoder_for(r.purpose, r.detected), r.encoder) << r.detected << " " << static_cast<int>(r.purpose);
        const auto args = encode_args(r.purpose, r.detected, {1920, 1080, 30});
        ASSERT_GE(args.size(), 2u);
        EXPECT_EQ(args[0], "-c:v");
        EXPECT_EQ(args[1], r.encoder) << "the arguments name the encoder the pass picked";
    }
}

// The shape-dependent settings: an odd HEVC picture is converted by the encoder's scaler,
// and the stitch's bit rate follows the area within 12 to 60 Mbit/s.
TEST(EncoderTable, SettingsThatFollowThePicture) {
    const auto odd = joined(encode_args(EncodePurpose::Segment, "hevc_nvenc", {641, 360, 30}));
    EXPECT_NE(odd.find("-vf scale=in_range=full:out_range=full:out_color_matrix=bt709,format=nv12"), std::string::npos) << odd;
    const auto even = joined(encode_args(EncodePurpose::Segment, "hevc_nvenc", {640, 360, 30}));
    EXPECT_NE(even.find("-pix_fmt nv12"), std::string::npos) << even;
    EXPECT_EQ(joined(encode_args(EncodePurpose::Stitch, "h264_amf", {1280, 720})), "-c:v h264_amf -b:v 12M");
    EXPECT_EQ(joined(encode_args(EncodePurpose::Stitch, "h264_mf", {3840, 2160})), "-c:v h264_mf -b:v 48M");
    EXPECT_EQ(joined(encode_args(EncodePurpose::Stitch, "h264_amf", {7680, 4320})), "-c:v h264_amf -b:v 60M");
    EXPECT_EQ(picture_bitrate_cap_kbps(0, 0), 4000u);
    EXPECT_EQ(picture_bitrate_cap_kbps(7680, 4320), 40000u);
}

}  // namespace
}  // namespace velkaro::media_io
