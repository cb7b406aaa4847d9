// The asset store: data URLs of the settings stored as content-named files and put back in
// place of their references.
#include "settings/asset_store.h"

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <vector>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "kernel/app_state.h"
#include "platform/paths.h"
#include "settings/data_url.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::settings {
namespace fs = std::filesystem;

namespace {

auto store_log() { return log_for("asset_store"); }

struct MediaKind {
    std::string_view mime;  // as accepted in a data URL
    std::string_view ext;
};

// Media types a data URL may carry and the extension each is stored under.
constexpr std::array<MediaKind, 14> kStoreKinds = {{
    {"image/png", "png"},   {"image/gif", "gif"},        {"image/webp", "webp"},
    {"image/jpeg", "jpg"},  {"image/jpg", "jpg"},        {"image/apng", "apng"},
    {"image/svg+xml", "svg"}, {"image/bmp", "bmp"},      {"audio/wav", "wav"},
    {"audio/wave", "wav"},  {"audio/x-wav", "wav"},      {"audio/mpeg", "mp3"},
    {"audio/mp3", "mp3"},   {"audio/ogg", "ogg"},
}};

// Extensions a reference may be inlined from and the media type written for each.
constexpr std::array<MediaKind, 10> kInlineKinds = {{
    {"image/png", "png"}, {"image/gif", "gif"}, {"image/webp", "webp"}, {"image/jpeg", "jpg"},
    {"image/apng", "apng"}, {"image/svg+xml", "svg"}, {"image/bmp", "bmp"}, {"audio/wav", "wav"},
    {"audio/mpeg", "mp3"}, {"audio/ogg", "ogg"},
}};

std::optional<std::string> read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return out;
}

std::string sha256_prefix_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Writes bytes to `tmp`, flushes them and renames over `target`.
bool write_then_rename(const fs::path& tmp, const fs::path& target, std::string_view bytes) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    std::error_code ec;
    if (ok) {
        fs::rename(tmp, target, ec);
        ok = !ec;
    }
    if (!ok) fs::remove(tmp, ec);
    return ok;
}

template <typename F>
void walk_strings(Json& value, F&& fn) {
    if (value.is_array() || value.is_object()) {
        for (auto& child : value) walk_strings(child, fn);
    } else if (value.is_string()) {
        fn(value);
    }
}

}  // namespace

fs::path get_data_dir(const fs::path& app_data_dir) {
    auto text = read_whole(app_data_dir / kAssetsLocationFile);
    if (!text || !is_valid_utf8(*text)) return app_data_dir;
    // Unicode white space at either end (the ASCII ones, NEL, NBSP and the U+2000 block).
    static const std::array<std::string_view, 20> kSpaces = {
        "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
        "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A"};
    static const std::array<std::string_view, 6> kMoreSpaces = {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                                                "\xE2\x81\x9F", "\xE3\x80\x80", " "};
    std::string_view s = *text;
    auto strip = [&](bool front) {
        for (bool again = true; again && !s.empty();) {
            again = false;
            auto try_one = [&](std::string_view sp) {
                if (front ? s.starts_with(sp) : s.ends_with(sp)) {
                    s = front ? s.substr(sp.size()) : s.substr(0, s.size() - sp.size());
                    again = true;
                }
            };
            for (auto sp : kSpaces) try_one(sp);
            for (auto sp : kMoreSpaces) try_one(sp);
        }
    };
    strip(true);
    strip(false);
    if (s.empty()) return app_data_dir;
    fs::path named{std::string(s)};
    std::error_code ec;
    if (fs::is_directory(named, ec)) return named;
    return app_data_dir;
}

fs::path get_data_dir() {
    auto app = app::current_app();
    if (app.state) return get_data_dir(app.state->data_dir);
    return get_data_dir(platform::app_data_dir());
}

fs::path assets_dir_in(const fs::path& folder) { return folder / "assets"; }

bool is_valid_asset_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> store_data_url(std::string_view text, const fs::path& store) {
    if (text.size() < kOutlineMinBytes || !text.starts_with("data:")) return std::nullopt;
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = text.substr(5, comma - 5);
    constexpr std::string_view kB64 = ";base64";
    if (!header.ends_with(kB64)) return std::nullopt;
    const std::string_view mime = header.substr(0, header.size() - kB64.size());
    const MediaKind* kind = nullptr;
    for (const auto& k : kStoreKinds)
        if (k.mime == mime) kind = &k;
    if (!kind) return std::nullopt;
    auto bytes = base64_decode(text.substr(comma + 1));
    if (!bytes || bytes->empty()) return std::nullopt;

    const std::string name = sha256_prefix_hex(*bytes) + "." + std::string(kind->ext);
    const fs::path target = store / name;
    std::error_code ec;
    if (!fs::exists(target, ec)) {
        fs::create_directories(store, ec);
        if (ec) return std::nullopt;
        // A temporary name of this writer's own: two writers of the same content each
        // rename their complete copy into place.
        const fs::path tmp = store / (name + ".tmp." + std::to_string(::getpid()) + "." +
                                      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
        if (!write_then_rename(tmp, target, *bytes)) return std::nullopt;
    }
    return std::string(kAssetRefPrefix) + name;
}

bool outline_data_urls(Json& value, const fs::path& store) {
    bool replaced = false;
    walk_strings(value, [&](Json& s) {
        const auto& text = s.get_ref<const std::string&>();
        if (!text.starts_with("data:")) return;
        if (auto ref = store_data_url(text, store)) {
            s = *ref;
            replaced = true;
        }
    });
    return replaced;
}

void inline_asset_refs(Json& value, const fs::path& store) {
    walk_strings(value, [&](Json& s) {
        const std::string_view text = s.get_ref<const std::string&>();
        if (!text.starts_with(kAssetRefPrefix)) return;
        const std::string name(text.substr(kAssetRefPrefix.size()));
        if (!is_valid_asset_name(name)) return;
        const std::string ext = ascii_lower(file_extension_of(name));
        const MediaKind* kind = nullptr;
        for (const auto& k : kInlineKinds)
            if (k.ext == ext) kind = &k;
        if (!kind) return;
        auto bytes = read_whole(store / name);
        if (!bytes) return;
        s = make_data_url(kind->mime, *bytes);
    });
}

void collect_asset_refs(const Json& value, std::set<std::string>& names) {
    if (value.is_array() || value.is_object()) {
        for (const auto& child : value) collect_asset_refs(child, names);
    } else if (value.is_string()) {
        const std::string_view text = value.get_ref<const std::string&>();
        if (text.starts_with(kAssetRefPrefix)) names.emplace(text.substr(kAssetRefPrefix.size()));
    }
}

Result<std::string> read_asset_file(const fs::path& store, std::string_view name) {
    if (!is_valid_asset_name(name)) return fail("Invalid asset name: {}", name);
    std::ifstream in(store / std::string(name), std::ios::binary);
    if (!in) {
        std::error_code ec(errno ? errno : ENOENT, std::generic_category());
        return fail("Failed to read asset {}: {}", name, ec.message());
    }
    std::string out{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return fail("Failed to read asset {}: {}", name, "read error");
    return out;
}

AssetGcReport migrate_embedded_assets(app::AppHandle app) {
    AssetGcReport report;
    if (!app.state) return report;
    auto& state = *app.state;
    const auto start = std::chrono::steady_clock::now();
    const fs::path store = assets_dir_in(state.data_dir);

    // The store files are written outside the settings lock: collect the candidates
    // under it, store them, then replace under the lock whatever still holds them.
    std::vector<std::string> candidates;
    {
        auto lock = state.lock_settings();
        Json& doc = state.settings();
        walk_strings(doc, [&](Json& s) {
            const auto& text = s.get_ref<const std::string&>();
            if (text.size() >= kOutlineMinBytes && text.starts_with("data:")) candidates.push_back(text);
        });
    }
    std::map<std::string, std::string> stored;
    for (auto& text : candidates)
        if (auto ref = store_data_url(text, store)) stored.emplace(std::move(text), std::move(*ref));
    if (!stored.empty()) {
        auto lock = state.lock_settings();
        walk_strings(state.settings(), [&](Json& s) {
            auto found = stored.find(s.get_ref<const std::string&>());
            if (found == stored.end()) return;
            s = found->second;
            report.migrated = true;
        });
    }
    if (report.migrated) {
        // Written through the settings writer's own path, so a newer copy written
        // meanwhile by the writer thread is never replaced by this one.
        if (app::write_settings(state)) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            store_log()->info("[AssetStore] Migrated embedded images out of settings.json in {}ms", ms);
        }
    }

    std::set<std::string> referenced;
    {
        auto lock = state.lock_settings();
        collect_asset_refs(state.settings(), referenced);
    }

    std::error_code ec;
    fs::directory_iterator it(store, ec);
    if (ec) return report;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        const std::string name = decode_utf8_lossy(entry.path().filename().string());
        if (referenced.contains(name)) continue;
        std::error_code tec;
        const auto written = entry.last_write_time(tec);
        if (tec || written > now) continue;
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
        if (age <= kAssetGcAgeSeconds) continue;
        std::error_code rec;
        if (entry.is_symlink(rec) || !entry.is_directory(rec)) {
            if (fs::remove(entry.path(), rec) && !rec) ++report.removed;
        }
    }
    if (report.removed > 0) store_log()->info("[AssetStore] GC removed {} unreferenced asset files", report.removed);
    return report;
}

}  // namespace velkaro::settings
