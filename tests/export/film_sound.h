// What the export tests hear in a film: when its beeps start and how its sound is coded.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "camera/export_inputs.h"
#include "export/cards/insert_cards.h"
#include "export/cards/join.h"
#include "export/records/export_records.h"
#include "export/render/pipeline_args.h"
#include "export/workflow/export_commands.h"
#include "global_mux/global_mux.h"
#include "config/path_rule.h"
#include "export_harness.h"
#include "kernel/run_state.h"
#include "media/card_motion/card_motion.h"
#include "media/sfx_atlas.h"
#include "media_io/image_codec.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/small_disk.h"
#include "test_media.h"
#include "util/base64.h"

namespace velkaro::exporting {

// Times (s) at which the sound starts a beep.
inline std::vector<double> beep_times(const fs::path& video) {
    auto pcm = run({"-nostdin", "-v", "error", "-i", video.string(), "-vn", "-ac", "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
    std::vector<double> out;
    std::size_t quiet_since = 0;
    bool on = false;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) | (static_cast<std::uint8_t>(pcm[i + 1]) << 8));
        std::size_t n = i / 2;
        if (std::abs(s) > 3000) {
            if (!on) out.push_back(n / 48000.0);
            on = true;
            quiet_since = n;
        } else if (on && n - quiet_since > 4800) {
            on = false;
        }
    }
    return out;
}

// The codec of the first sound stream.
inline std::string sound_codec(const std::string& film) {
    auto text = run({"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", film},
                    media_io::ffprobe_path_for(ffmpeg()));
    return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace velkaro::exporting
