// Downloads of speech engine bundles and recognition models: https from an allowed host
// only (built-in hosts plus a setting), one at a time per kind, resumable, verified
// against a pinned SHA-256 (built-in pins plus a setting) before anything is renamed or
// unpacked. Bundles are unpacked with their file modes; an entry that would leave its
// folder (absolute, "..", a link) stops the unpack.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::voice {

// What the settings say for one kind of download, read at each call.
struct DownloadSettings {
    std::vector<std::string> hosts;           // built-in hosts plus the setting's
    std::map<std::string, std::string> pins;  // file name → lower-case SHA-256
    std::string extra_ca_file;
    std::chrono::milliseconds idle_timeout{60000};
};

// `hosts_key` and `pins_key` name the settings ("ttsDownloadHosts", "ttsBundleSha256");
// `extraCaFile` is shared.
DownloadSettings read_download_settings(const Json& settings, std::vector<std::string> builtin_hosts,
                                        std::map<std::string, std::string> builtin_pins,
                                        std::string_view hosts_key, std::string_view pins_key);

// Extracts every entry of a ZIP archive under `dest`, keeping Unix file modes.
Result<void> unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

// ---- Voice bundles ------------------------------------------------------------------------

using ProgressFn = std::function<void(const Json& payload)>;

// The whole `tts_download` job. Progress payloads {received, total, phase}.
Result<void> tts_download(const std::string& url, const DownloadSettings& settings, const ProgressFn& progress);
void tts_cancel_download();
DownloadSettings tts_download_settings(const Json& settings);

// A bundle with no known digest, fetched for the person to judge: the same host checks
// as tts_download, the file kept as the partial download; answers {bundle, host, bytes,
// sha256}. Pinning that digest (settings "ttsBundleSha256") lets tts_download finish it.
Result<Json> tts_download_unverified(const std::string& url, const DownloadSettings& settings, const ProgressFn& progress);

}  // namespace velkaro::voice
