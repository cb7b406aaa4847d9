// The asset packer: turns the folder of web pages into the embedded page table.
// Every file is compressed with Brotli; every ".js" file gets a SHA-256 policy hash over
// its text with CR LF folded to LF; every HTML page gets the hashes of its inline scripts.
// The result is written as a generated C++ source plus one binary blob that the source
// pulls in with the assembler's .incbin, so large files never become C arrays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::packer {

struct PackedFile {
    std::string key;                 // "/" + path below the web folder, "/" separated
    std::string compressed;          // Brotli stream
    std::uint64_t original_size = 0;
};

struct PackedPageHashes {
    std::string key;                 // an HTML page
    std::vector<std::string> hashes; // "'sha256-...'" of each inline script, in page order
};

struct PackedSite {
    std::vector<PackedFile> files;             // byte order of keys
    std::vector<std::string> script_hashes;    // one per ".js" key, case-insensitive key order
    std::vector<PackedPageHashes> page_hashes; // one per ".html" key, byte order of keys
};

// "'sha256-" + Base64(SHA-256(data)) + "'".
std::string policy_hash(std::string_view data);

// CR LF pairs become LF; everything else is left as it is.
std::string fold_crlf(std::string_view text);

// The text of every inline script element (a <script> without a src attribute), from
// just after its opening tag to just before its closing tag, with line ends normalised
// the way an HTML parser does before the browser hashes it (CR LF and lone CR to LF).
std::vector<std::string> inline_scripts(std::string_view html);

// Brotli at the quality that suits the size (best for ordinary files).
Result<std::string> brotli_compress(std::string_view data, bool text);

// Reads and packs every regular file below `web_dir`. Symbolic links and special files
// are refused so nothing outside the folder ends up inside the program.
Result<PackedSite> pack_folder(const std::filesystem::path& web_dir);

// As pack_folder over several folders laid over one another (the static pages and the
// bundled scripts); a key found in two folders is an error.
Result<PackedSite> pack_folders(const std::vector<std::filesystem::path>& web_dirs);

// Writes the blob and the generated source that embeds it. A file whose content would
// not change is left untouched, so the build only recompiles what changed.
Result<void> write_outputs(const PackedSite& site, const std::filesystem::path& out_cpp,
                           const std::filesystem::path& out_blob);

}  // namespace velkaro::packer
