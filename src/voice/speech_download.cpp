// Downloading speech engine bundles and recognition models: allowed hosts, one at a time,
// resumable, pinned digests, unpacked.
#include "voice/speech_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "net/download.h"
#include "net/http.h"
#include "util/log.h"
#include "voice/tts_paths.h"

namespace velkaro::voice {
namespace {

std::atomic<bool> g_tts_busy{false};
std::atomic<bool> g_tts_cancel{false};

// True when the entry name stays inside its folder.
bool safe_entry(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

DownloadSettings read_download_settings(const Json& settings, std::vector<std::string> builtin_hosts,
                                        std::map<std::string, std::string> builtin_pins,
                                        std::string_view hosts_key, std::string_view pins_key) {
    DownloadSettings out;
    out.hosts = std::move(builtin_hosts);
    out.pins = std::move(builtin_pins);
    if (!settings.is_object()) return out;
    if (auto it = settings.find(hosts_key); it != settings.end() && it->is_array()) {
        for (const auto& h : *it) {
            if (h.is_string() && !h.get<std::string>().empty()) out.hosts.push_back(h.get<std::string>());
        }
    }
    if (auto it = settings.find(pins_key); it != settings.end() && it->is_object()) {
        for (const auto& [file, sha] : it->items()) {
            if (sha.is_string() && sha.get<std::string>().size() == 64) out.pins[file] = sha.get<std::string>();
        }
    }
    if (auto it = settings.find("extraCaFile"); it != settings.end() && it->is_string()) {
        out.extra_ca_file = it->get<std::string>();
    }
    return out;
}

Result<void> unpack_zip(const fs::path& archive, const fs::path& dest) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        std::string msg = zip_error_strerror(&e);
        zip_error_fini(&e);
        return fail("zip parse: {}", msg);
    }
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(z, zip_discard);
    const zip_int64_t n = zip_get_num_entries(z, 0);
    // Check every entry before writing anything.
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        if (!name || !safe_entry(name)) return fail("zip extract: unsafe entry path {}", name ? name : "?");
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attr);
        if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(attr >> 16)) return fail("zip extract: link entry {}", name);
    }
    for (zip_int64_t i = 0; i < n; ++i) {
        const std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        const fs::path target = dest / name;
        std::error_code ec;
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            if (ec) return fail("zip extract: {}", ec.message());
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail("zip extract: {}", ec.message());
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attr);
        mode_t mode = 0644;
        if (opsys == ZIP_OPSYS_UNIX && (attr >> 16) != 0) mode = (attr >> 16) & 0777;
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (!f) return fail("zip extract: {}: {}", name, zip_strerror(z));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> fguard(f, zip_fclose);
        fs::remove(target, ec);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (fd < 0) return fail("zip extract: {}: {}", name, std::strerror(errno));
        char buf[65536];
        zip_int64_t got;
        bool ok = true;
        while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
            if (::write(fd, buf, static_cast<std::size_t>(got)) != got) {
                ok = false;
                break;
            }
        }
        ::fchmod(fd, mode & 0777);
        ::close(fd);
        if (!ok || got < 0) return fail("zip extract: {}: write failed", name);
    }
    return {};
}

DownloadSettings tts_download_settings(const Json& settings) {
    // The maker's download service; the stand-in bundles of the project are pinned by
    // the setting "ttsBundleSha256" (tests) until the published bundles are.
    return read_download_settings(settings, {"dl.velkaro.com", "dl2.velkaro.com"}, {}, "ttsDownloadHosts",
                                  "ttsBundleSha256");
}

void tts_cancel_download() { g_tts_cancel = true; }

namespace {

// The bundle a download URL names (by the last segment of its path; Kokoro unless a
// Qwen bundle is named) and the host it comes from, once the host is allowed.
struct BundleSource {
    std::string host;
    std::string bundle;
};

Result<BundleSource> bundle_source(const std::string& url, const DownloadSettings& settings) {
    auto parts = net::parse_url(url);
    if (!parts) return fail("bad url: {}", parts.error().message);
    BundleSource source;
    if (!net::host_allowed(url, settings.hosts, &source.host)) return fail("download host not allowed: {}", source.host);
    const std::string file = net::url_file_name(*parts);
    source.bundle = std::string(kKokoroBundle);
    for (const auto b : {kQwenBaseBundle, kQwenHqBundle, kQwenZhBundle}) {
        if (file == b) source.bundle = std::string(b);
    }
    return source;
}

// The one download at a time: taken, or "download already in progress".
struct BusyClaim {
    BusyClaim() = default;
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;
    ~BusyClaim() {
        if (held) g_tts_busy = false;
    }
    bool held = false;
};

Result<void> claim_download(BusyClaim& claim) {
    if (g_tts_busy.exchange(true)) return fail_text("download already in progress");
    claim.held = true;
    g_tts_cancel = false;
    return {};
}

Result<net::DownloadResult> fetch_bundle(const std::string& url, const fs::path& final_path, std::string sha256,
                                         const DownloadSettings& settings, const ProgressFn& progress) {
    net::DownloadRequest req;
    req.url = url;
    req.final_path = final_path;
    req.sha256 = std::move(sha256);
    req.extra_ca_file = settings.extra_ca_file;
    req.idle_timeout = settings.idle_timeout;
    req.cancel = &g_tts_cancel;
    req.on_progress = [&](std::uint64_t received, std::uint64_t total) {
        if (progress) progress(Json{{"received", received}, {"total", total}, {"phase", "download"}});
    };
    return net::download_resumable(req);
}

}  // namespace

Result<Json> tts_download_unverified(const std::string& url, const DownloadSettings& settings, const ProgressFn& progress) {
    auto source = bundle_source(url, settings);
    if (!source) return std::unexpected(source.error());
    BusyClaim claim;
    if (auto claimed = claim_download(claim); !claimed) return std::unexpected(claimed.error());
    std::error_code ec;
    fs::create_directories(tts_dir(), ec);
    if (ec) return fail("mkdir failed: {}", ec.message());
    auto got = fetch_bundle(url, tts_dir() / source->bundle, std::string(), settings, progress);
    if (!got) return std::unexpected(got.error());
    log_for("tts")->info("[TTS] {} from {} fetched unverified: {} bytes, SHA-256 {}", source->bundle, source->host,
                         got->received, got->sha256);
    return Json{{"bundle", source->bundle}, {"host", source->host}, {"bytes", got->received}, {"sha256", got->sha256}};
}

Result<void> tts_download(const std::string& url, const DownloadSettings& settings, const ProgressFn& progress) {
    auto source = bundle_source(url, settings);
    if (!source) return std::unexpected(source.error());
    const std::string& bundle = source->bundle;
    const auto pin = settings.pins.find(bundle);
    if (pin == settings.pins.end()) return fail("no known digest for {}", bundle);

    BusyClaim claim;
    if (auto claimed = claim_download(claim); !claimed) return std::unexpected(claimed.error());

    const fs::path dir = tts_dir();
    const fs::path unpack_dir = bundle == kQwenBaseBundle ? qwen_dir() : dir;
    std::error_code ec;
    fs::create_directories(unpack_dir, ec);
    if (ec) return fail("mkdir failed: {}", ec.message());

    const fs::path final_path = dir / bundle;
    auto got = fetch_bundle(url, final_path, pin->second, settings, progress);
    if (!got) return std::unexpected(got.error());
    if (progress) progress(Json{{"received", got->received}, {"total", got->total}, {"phase", "unpack"}});
    if (auto unpacked = unpack_zip(final_path, unpack_dir); !unpacked) return unpacked;
    fs::remove(final_path, ec);
    bool ready = false;
    if (bundle == kQwenBaseBundle) ready = locate_qwen_base_model().has_value();
    else if (bundle == kQwenHqBundle) ready = locate_voice_design_engine().has_value();
    else if (bundle == kQwenZhBundle) ready = locate_qwen_engine().has_value();
    else ready = locate_kokoro_engine().has_value();
    if (!ready) return fail_text("unpacked but tts engine not found (bad bundle?)");
    log_for("tts")->info("[TTS] bundle ready at {}", dir.string());
    return {};
}

}  // namespace velkaro::voice
