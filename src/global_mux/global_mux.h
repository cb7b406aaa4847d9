// The export's global effects pass: one FFmpeg pass over the joined film that lays the
// whole-film effects over the picture and mixes the final sound, writing the export's
// output file. The pass state (argument list, filter statements, current labels) is
// shared by its stages, which run in a fixed order.
//
// Stages: the chapter bar, screen effects (dimming, blur, spotlights), timed captions
// (drawtext and gradient-filled letters; user text reaches FFmpeg only through text files
// read with expansion=none), the gain of the film's own sound, voice-over takes,
// background music, head and tail fades, loudness normalisation (measured first, then
// applied linearly), sound effects, avatar clips, picture-in-picture clips with their
// sound and the brand badge. The picture is encoded again only when one of the picture
// stages draws on it; otherwise it is copied and only the sound is mixed anew.
// The FFmpeg runs stop at once when the request's cancel check answers true.
//
// The film is written under a working name beside the output and renamed on success; a
// failed pass leaves nothing at the output's name. A film without sound gets a silent
// bed under music and voice-over, and a picture-only graph maps its sound optionally.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "export_options/export_options.h"
#include "media_io/media_facts.h"
#include "util/result.h"

namespace velkaro::global_mux {

// One placed sound-effect cue: where it plays on the output, where it sits in the
// atlas, how long and how loud.
struct PlacedSfxCue {
    double at = 0;
    double atlas_offset = 0;
    double length = 0;
    double gain = 1;
};
struct SfxMix {
    std::string atlas_path;
    std::vector<PlacedSfxCue> cues;
};

// The film's own sound under a voice-over take, unless the mix says otherwise.
inline constexpr double kVoiceDuckDb = 12.0;

struct GlobalEffectsRequest {
    std::string ffmpeg_path = "ffmpeg";
    std::string input_path;
    std::string output_path;
    std::optional<std::string> bgm_path;
    double bgm_volume = 0.3, bgm_fade_in = 2.0, bgm_fade_out = 3.0;
    double audio_fade_in = 0, audio_fade_out = 0;  // seconds, clamped 0..30 by the caller
    bool brand_badge = false;
    std::optional<std::string> outro_type;
    std::optional<std::vector<export_options::TextExportConfig>> user_texts;
    std::optional<std::vector<export_options::StickerExportConfig>> user_stickers;
    std::optional<std::string> text_font;
    bool bgm_duck = true;
    bool loudness_norm = true;
    std::vector<export_options::VoiceoverTake> voiceover_clips;
    double voiceover_volume = 1.0;
    // How far the film's own sound is lowered while a voice-over take plays (dB, 0: not).
    double voice_duck_db = kVoiceDuckDb;
    double original_volume = 1.0;
    std::vector<std::tuple<double, double, double>> audio_gain_ranges;
    std::vector<export_options::AvatarClip> avatars;
    std::vector<export_options::ChapterSpan> chapter_bar;
    std::optional<std::string> chapter_bar_bg, chapter_bar_fill;
    std::vector<export_options::PipVideoClip> pip_videos;
    std::vector<std::pair<double, double>> card_spans;
    std::vector<std::vector<double>> screen_fx;
    std::optional<SfxMix> sfx_mix;
    // Asked while FFmpeg runs: true stops the pass at once (its error is then "cancelled").
    std::function<bool()> cancelled;
    // Told while FFmpeg runs how much of the pass is done (0-1), from its -progress output.
    std::function<void(double)> on_progress;
    // The export's video encoder as it detected it; none: detected here.
    std::optional<std::string> video_encoder;
};

// Runs the pass; success when FFmpeg exited with 0 and the output was moved into place.
// The input is left in place.
Result<void> mux_global_effects(const GlobalEffectsRequest& request);

// The pass's sound alone, for a film whose picture it would copy (`reencodes_picture`
// false): the request's input is the film's sound track, `picture_length` the length of
// the picture it goes under, and the output a sound file (AAC in MP4) with the sound the
// pass would have laid under that picture.
Result<void> mix_film_sound(const GlobalEffectsRequest& request, double picture_length);

// Whether the pass re-encodes the picture (otherwise it is copied).
bool reencodes_picture(const GlobalEffectsRequest& request);

// The sound-stage statements of the fades and the loudness normalisation for a film of
// `duration` seconds (none: unknown) with or without sound; appends to `statements`,
// updates the current audio label and the stage counter.
struct AudioStageState {
    std::vector<std::string> statements;
    std::string audio_label = "0:a:0";
    int stage_count = 0;
};
// The gain of the film's own sound (base volume and gain ranges), never inside a card.
void add_gain_stage(AudioStageState& st, double volume, const std::vector<std::tuple<double, double, double>>& ranges,
                    const std::vector<std::pair<double, double>>& card_spans, bool has_audio);
// Background music (input `input_index`, looped) mixed under the programme sound, its
// level multiplied by the ducking gain of input `duck_gain` when there is one;
// `film_length` (seconds) places the music's fade-out.
void add_music_stage(AudioStageState& st, int input_index, double volume, double fade_in, double fade_out,
                     std::optional<int> duck_gain, double film_length);
void add_fade_stage(AudioStageState& st, double fade_in, double fade_out, bool has_audio, std::optional<double> duration);
// Loudness normalisation to -14 LUFS / -1.5 dBTP / LRA 11. With `measured` (the first
// pass's loudnorm report), the second pass applies the measured values linearly, which
// meets the target on dynamic programmes too; without, FFmpeg's single-pass form.
struct LoudnessMeasure {
    std::string input_i, input_tp, input_lra, input_thresh, target_offset;
    // For a programme too peaky for one gain: what the limited programme still needs (dB).
    double limited_correction_db = 0;
};
// Whether the measured programme takes one gain to -14 LUFS within -1.5 dBTP.
bool takes_one_gain(const LoudnessMeasure& m);
void add_loudness_stage(AudioStageState& st, bool on, bool has_audio, const std::optional<LoudnessMeasure>& measured = {});
// Reads loudnorm's JSON report (print_format=json) out of FFmpeg's standard error.
std::optional<LoudnessMeasure> parse_loudnorm_report(std::string_view stderr_text);

// Voice-over takes mixed over the programme sound (inputs `first_input`...; the caller
// has checked the files). `pad_to`: the video length the own sound is padded to.
// Picture-in-picture clips with sound join the same mix (`clip_sounds`: their inputs).
struct ClipSound {
    int input = 0;
    double t_start = 0, dur = 0, volume = 0;
    // The clip's sound moved onto its picture's clock (`media_io::sound_shift_at`).
    double shift = 0;
};
// `duck_db`: the own sound is lowered by that much while a take plays (takes of known
// length), with 150 ms ramps either side.
void add_voiceover_stage(AudioStageState& st, const std::vector<export_options::VoiceoverTake>& takes, int first_input,
                         double voiceover_volume, bool has_audio, std::optional<double> pad_to,
                         const std::vector<ClipSound>& clip_sounds = {}, double duck_db = 0);
// The gain expression of the own sound ducked by `duck_db` over the spans (film seconds),
// ramps of `ramp` s; empty when nothing is ducked.
std::string duck_expression(std::vector<std::pair<double, double>> spans, double duck_db, double ramp = 0.15);

// Whole milliseconds of a delay: round(max(x, 0) * 1000), halves away from zero.
std::uint64_t delay_ms(double seconds);

// The picture stages' shared state.
struct PictureStageState {
    std::vector<std::string> statements;
    std::string video_label = "0:v:0";
    std::vector<std::filesystem::path> temp_files;
    int width = 1920, height = 1080;
};
// The chapter bar along the bottom: background strip, a fill growing left to right until
// the last chapter ends (then staying full to the end of the film), dividers and names.
// `film_length`: the film's length, which the fill source covers. Fails only when a name
// file cannot be written and nothing else could be drawn for it.
void add_chapter_bar_stage(PictureStageState& st, const std::vector<export_options::ChapterSpan>& chapters,
                           const std::optional<std::string>& bg, const std::optional<std::string>& fill,
                           const std::optional<std::string>& font, std::optional<double> film_length);
// Screen effects: entries [start, end, dim, blur] darken or blur the whole frame in their
// window; [.., cx, cy, radius, feather] everywhere outside a soft-edged circle (a grey
// mask image, registered as a temporary file). Entries with fewer than 4 numbers or a
// window under 0.05 s are skipped.
void add_screen_fx_stage(PictureStageState& st, const std::vector<std::vector<double>>& entries);
// The spotlight mask: grey v per pixel (0 inside the inner radius, 255 beyond the outer
// one, smoothstep between), alpha 255.
std::vector<std::uint8_t> spotlight_mask(std::uint32_t width, std::uint32_t height, double cx, double cy, double radius,
                                         double feather);

// Avatar clips (inputs `first_input`...; the caller has checked the files): each scaled
// to its share of the frame width, optionally cropped, zoomed, held, with rounded corners
// and a two-colour border, faded unless it joins its neighbour, at its top-left point.
void add_avatar_stage(PictureStageState& st, const std::vector<export_options::AvatarClip>& clips, int first_input);

// Picture-in-picture clips (inputs `first_input`...; the caller has checked the files):
// each scaled to its box, optionally rotated and faded, centred on its point in its window.
void add_pip_stage(PictureStageState& st, const std::vector<export_options::PipVideoClip>& clips, int first_input);

// The brand badge: the product word small and half-transparent in the bottom-right
// corner, in the user's font or the system's Arial equivalent.
void add_badge_stage(PictureStageState& st, bool on, const std::optional<std::string>& font);
// The badge's default font (Liberation Sans, metric-compatible with Arial; else the
// caption font).
std::string badge_default_font();

// Timed captions as drawtext filters, one text file per line, over their background
// boxes (gradient images); fails when a box image cannot be written. Captions whose
// letters are filled with a gradient (two stops or more) are drawn white on a mask canvas
// that becomes the alpha of a gradient image (or of a per-pixel expression when they are
// not fully opaque), laid over the picture after the plain captions.
Result<void> add_caption_stage(PictureStageState& st, const std::vector<export_options::TextExportConfig>& texts,
                       const std::optional<std::string>& font);

// The geq expression of one channel's gradient ramp over the parameter in register 0
// (two or three stops: positions and the channel's values).
std::string gradient_stop_expr(const std::vector<double>& positions, const std::vector<double>& values);

// The escaped font file for the pass: the user's font when it names an existing file,
// else the caption default (a CJK font on this system).
std::string pass_font(const std::optional<std::string>& font);

// The graph hand-over: inline up to 8000 bytes, else a script file (registered in
// `temp_files`); appends the arguments.
void hand_over_graph(std::vector<std::string>& args, const std::string& graph, std::vector<std::filesystem::path>& temp_files);

// The final pass's video encoder arguments for an encoder name.
std::vector<std::string> mux_encoder_args(std::string_view encoder);

}  // namespace velkaro::global_mux
