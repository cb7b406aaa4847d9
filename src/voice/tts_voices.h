// The user's custom voices: "voices.json" in the voices folder (cloned voices made from a
// recording, designed voices made from a description), one "<id>.qvoice" engine file
// and one "<id>_preview.wav" per voice. Every change of the list goes through one
// process-wide lock (load, change, save), the file is replaced atomically, and a file
// that cannot be read is set aside as "voices.json.broken" before it is replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::voice {

struct ClonedVoice {
    std::string id;
    std::string name;
    std::optional<std::string> instruct;
    std::optional<std::uint32_t> seed;
};

Json voice_to_json(const ClonedVoice& v);
Json voices_to_json(const std::vector<ClonedVoice>& list);

// The listed voices: designed ones, and cloned ones whose voice file exists; a legacy
// "my_voice.qvoice" gains its record (saved). Never fails: an unreadable file reads as
// an empty list.
std::vector<ClonedVoice> load_voices();
// Replaces "voices.json" (atomic write). The text is the system's error text.
Result<void> save_voices(const std::vector<ClonedVoice>& list);
// Load, change and save under the list lock. `change` returns an error to skip the save.
Result<void> update_voices(const std::function<Result<void>(std::vector<ClonedVoice>&)>& change);

std::optional<ClonedVoice> find_voice_by_id(const std::string& id);

// Whether `id` has a form this program makes: "v<digits>", "hqv_<digits>", "my_voice".
bool valid_voice_id(std::string_view id);
// The voice file of an id (the id is checked: an id of another form names no file).
std::optional<std::filesystem::path> qvoice_path(const std::string& id);

// At most the first 20 characters of the trimmed name.
std::string clip_voice_name(std::string_view name);

Result<void> delete_voice(const std::string& id);
Result<void> rename_voice(const std::string& id, const std::string& name);

struct CloneResult {
    std::string id;
    std::string name;
    std::string preview_path;
};
Result<CloneResult> clone_voice(const std::filesystem::path& ref, bool chinese, const std::string& name);

}  // namespace velkaro::voice
