// The built-in sound effects: 13 kinds in two variants each, synthesised into one 48 kHz
// stereo atlas with an entry list, served as a WAV file and a JSON table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::media {

struct SfxAtlasEntry {
    double start = 0;
    double length = 0;
    double sync_offset = 0;
    std::uint8_t variant = 0;
    std::uint8_t kind = 0;
};

struct SfxKind {
    const char* name;
    double gain_db;
};
const std::vector<SfxKind>& sfx_kinds();

struct SynthAtlas {
    std::vector<float> left, right;
    std::vector<SfxAtlasEntry> entries;
};
SynthAtlas synth_sfx_atlas();

std::vector<double> comb_reverb(const std::vector<double>& x, double wet, double feedback);
std::string encode_wav(const std::vector<float>& left, const std::vector<float>& right, double gain);

// The process-wide atlas (built once, on first use).
struct SfxAtlas {
    std::string wav;
    std::vector<SfxAtlasEntry> entries;
};
const SfxAtlas& sfx_atlas();
Json sfx_atlas_meta();

// The atlas as a WAV file for FFmpeg: "velkaro_sfx_atlas_{pid}_{size}.wav" in the system
// temporary folder, written once (beside it as ".wav.tmp", then renamed) and reused by
// later exports of the process while it is a file of ours with the atlas's size. Errors:
// "write sfx atlas: {}", "rename sfx atlas: {}".
Result<std::string> write_sfx_atlas_file();

}  // namespace velkaro::media
