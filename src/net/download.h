// The resumable download of one file: streamed into "<final>.part", resumed with a Range
// request (the reply's Content-Range must start where the part ends; a 200 answer
// restarts, a 416 answer to a complete part finishes it), checked against a SHA-256
// digest before the part is moved to its final name. A digest mismatch removes the
// part; every other failure and a cancel keep it for the next call to resume.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::net {

struct DownloadRequest {
    std::string url;
    std::filesystem::path final_path;  // the part file is this path + ".part"
    std::string sha256;                // lower-case hex; empty: not checked, the finished
                                       // part file stays for the caller to judge
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds idle_timeout{60000};
    std::string extra_ca_file;
    const std::atomic<bool>* cancel = nullptr;
    // Called when more than `progress_step` bytes arrived since the last call.
    std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
    std::uint64_t progress_step = 2'000'000;
    // Follows "incomplete download: {}/{} bytes" (the speech models write it in
    // full-width brackets).
    std::string incomplete_note = " (can be resumed)";
};

struct DownloadResult {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    std::string sha256;  // of the finished file, lower-case hex
};

std::filesystem::path part_path_of(const std::filesystem::path& final_path);

// The error texts: "request failed: {}", "download failed: HTTP {}", "open part file
// failed: {}", "download stream failed: {}", "cancelled", "write failed: {}",
// "incomplete download: {}/{} bytes" and the request's note, "checksum mismatch: {}",
// "finalize failed: {}".
Result<DownloadResult> download_resumable(const DownloadRequest& request);

// The SHA-256 of a file as lower-case hex.
Result<std::string> sha256_file(const std::filesystem::path& path);

// A host allow-list check: "https" scheme and a host equal to one of `hosts`.
bool host_allowed(const std::string& url, const std::vector<std::string>& hosts, std::string* host_out);

}  // namespace velkaro::net
