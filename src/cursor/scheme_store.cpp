// The scheme folders: the roles, the ids and file names checked, the paths resolved inside
// the cursors folder, meta.json read and written.
#include "cursor/scheme_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "cursor/cursor_log.h"
#include "util/atomic_json.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::cursor {
namespace {

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

bool path_within(const fs::path& root, const fs::path& p) {
    auto r = root.lexically_normal();
    auto q = p.lexically_normal();
    auto ri = r.begin(), qi = q.begin();
    for (; ri != r.end(); ++ri, ++qi) {
        if (ri->empty()) continue;
        if (qi == q.end() || *ri != *qi) return false;
    }
    return true;
}

bool has_bad_name_part(std::string_view s) {
    return s.find('/') != std::string_view::npos || s.find('\\') != std::string_view::npos ||
           s.find("..") != std::string_view::npos;
}

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

Json hotspot_json(unsigned x, unsigned y, unsigned w, unsigned h) {
    Json j = Json::object();
    j["x"] = x;
    j["y"] = y;
    j["width"] = w;
    j["height"] = h;
    return j;
}

// Unicode white space at the ends (ASCII plus the common multi-byte spaces).
std::string trim_unicode_impl(std::string_view s) {
    auto is_ws_at = [&](std::size_t i, std::size_t& len) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0d)) { len = 1; return true; }
        static const char* const multi[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                            "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                            "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                            "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                            "\xE2\x81\x9F", "\xE3\x80\x80"};
        for (const char* m : multi) {
            std::size_t n = std::strlen(m);
            if (s.substr(i, n) == m) { len = n; return true; }
        }
        return false;
    };
    std::size_t b = 0, len = 0;
    while (b < s.size() && is_ws_at(b, len)) b += len;
    std::size_t e = s.size();
    while (e > b) {
        // find the start of the last character
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (is_ws_at(start, len) && start + len == e) e = start;
        else break;
    }
    return std::string(s.substr(b, e - b));
}

std::string first_chars_impl(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        i = std::min(s.size(), i + len);
        ++count;
    }
    return std::string(s.substr(0, i));
}

}  // namespace

std::string first_utf8_chars(std::string_view s, std::size_t n) { return first_chars_impl(s, n); }
std::string trim_unicode_space(std::string_view s) { return trim_unicode_impl(s); }

const std::array<SchemeRole, 17>& scheme_roles() {
    static const std::array<SchemeRole, 17> roles{{
        {"Normal", "", "Arrow"},
        {"Help", "", "Help"},
        {"Working", "", "AppStarting"},
        {"Busy", "", "Wait"},
        {"Text", "", "IBeam"},
        {"No", "", "No"},
        {"Hand", "Pen", "NWPen"},
        {"Move", "", "SizeAll"},
        {"Link", "", "Hand"},
        {"SizeNS", "ResizeNS", "SizeNS"},
        {"SizeWE", "ResizeWE", "SizeWE"},
        {"SizeNWSE", "ResizeNWSE", "SizeNWSE"},
        {"SizeNESW", "ResizeNESW", "SizeNESW"},
        {"Cross", "Precision", "Crosshair"},
        {"Up", "Alternate", "UpArrow"},
        {"Pin", "Location", "Pin"},
        {"Person", "", "Person"},
    }};
    return roles;
}

Result<std::string> validate_scheme_id(std::string_view id) {
    const bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!ok) return fail_text("Security Error: Invalid scheme ID format (Path Traversal blocked)");
    return std::string(id);
}

Result<fs::path> cursors_root_dir(const fs::path& data_dir) {
    const fs::path root = data_dir / "cursors";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail("Failed to create cursors dir: {}", os_error_text(ec));
    auto canon = fs::canonical(root, ec);
    if (ec) return fail("Failed to resolve cursors dir: {}", os_error_text(ec));
    return canon;
}

Result<fs::path> resolve_scheme_dir(const fs::path& data_dir, std::string_view id) {
    auto valid = validate_scheme_id(id);
    if (!valid) return std::unexpected(valid.error());
    auto root = cursors_root_dir(data_dir);
    if (!root) return std::unexpected(root.error());
    fs::path dir = *root / *valid;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) {
        dir = fs::canonical(dir, ec);
        if (ec) return fail("Failed to resolve scheme dir: {}", os_error_text(ec));
    }
    if (!path_within(*root, dir) || dir == *root) return fail_text("Security Error: Scheme path escaped cursors directory");
    return dir;
}

Result<fs::path> resolve_scheme_file(const fs::path& data_dir, std::string_view id, std::string_view name) {
    if (name.empty() || has_bad_name_part(name)) return fail_text("Security Error: Invalid scheme file name");
    auto dir = resolve_scheme_dir(data_dir, id);
    if (!dir) return std::unexpected(dir.error());
    fs::path file = *dir / std::string(name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) {
        auto canon = fs::canonical(file, ec);
        if (ec) return fail("Failed to resolve scheme file: {}", os_error_text(ec));
        auto root = cursors_root_dir(data_dir);
        if (!root) return std::unexpected(root.error());
        if (!path_within(*root, canon)) return fail_text("Security Error: Scheme file escaped cursors directory");
        file = canon;
    }
    return file;
}

std::optional<std::string> role_from_type(std::string_view type) {
    if (type.empty() || has_bad_name_part(type)) return std::nullopt;
    std::string role(type);
    if (role[0] >= 'a' && role[0] <= 'z') role[0] = static_cast<char>(role[0] - 'a' + 'A');
    return role;
}

bool role_file_exists(const fs::path& dir, std::string_view stem) {
    std::error_code ec;
    for (const char* ext : {".png", ".cur", ".ani"}) {
        if (fs::exists(dir / (std::string(stem) + ext), ec)) return true;
    }
    return false;
}

std::optional<std::string> resolve_role_stem(const fs::path& dir, const SchemeRole& role) {
    if (role_file_exists(dir, role.stem)) return std::string(role.stem);
    if (!role.alt.empty() && role_file_exists(dir, role.alt)) return std::string(role.alt);
    return std::nullopt;
}

std::optional<Json> hotspot_from_cur_file(std::span<const std::uint8_t> b) {
    if (b.size() <= 21) return std::nullopt;
    const unsigned w = b[6] == 0 ? 256 : b[6];
    const unsigned h = b[7] == 0 ? 256 : b[7];
    return hotspot_json(le16(b, 10), le16(b, 12), w, h);
}

std::optional<Json> hotspot_from_ani_file(std::span<const std::uint8_t> b) {
    if (b.size() <= 3) return std::nullopt;
    for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, "icon", 4) != 0) continue;
        if (b.size() < i + 30 || le16(b, i + 10) != 2) return std::nullopt;
        const unsigned w = b[i + 14] == 0 ? 256 : b[i + 14];
        const unsigned h = b[i + 15] == 0 ? 256 : b[i + 15];
        return hotspot_json(le16(b, i + 18), le16(b, i + 20), w, h);
    }
    return std::nullopt;
}

bool is_ani_bytes(std::span<const std::uint8_t> b) {
    return b.size() > 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "ACON", 4) == 0;
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("{} (os error {})", std::strerror(errno), errno);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("read error on {}", path.string());
    return bytes;
}

Result<void> write_file_replacing(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const fs::path tmp = path.parent_path() / (path.filename().string() + "." + temp_file_name("part"));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("{} (os error {})", std::strerror(errno), errno);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return fail("write failed on {}", path.string());
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignore;
        fs::remove(tmp, ignore);
        return fail_text(os_error_text(ec));
    }
    return {};
}

MetaRead read_scheme_meta_file(const fs::path& dir) {
    MetaRead out;
    std::error_code ec;
    if (!fs::exists(dir / kMetaFile, ec)) return out;
    auto bytes = read_file(dir / kMetaFile);
    if (!bytes) {
        out.state = MetaState::Broken;
        return out;
    }
    auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!parsed) {
        out.state = MetaState::Broken;
        return out;
    }
    out.state = parsed->is_object() ? MetaState::Object : MetaState::NotObject;
    out.value = std::move(*parsed);
    return out;
}

std::optional<Json> read_scheme_meta(const fs::path& dir) {
    auto m = read_scheme_meta_file(dir);
    if (m.state != MetaState::Object) return std::nullopt;
    return std::move(m.value);
}

Result<void> write_scheme_json_atomic(const fs::path& target, const Json& value) {
    return write_json_atomic(target, value);
}

std::vector<std::uint8_t> read_cursor_bytes(const Json& value) {
    if (value.is_string()) {
        auto d = base64_decode_lenient(value.get_ref<const std::string&>());
        if (!d) return {};
        return std::move(*d);
    }
    std::vector<std::uint8_t> out;
    if (value.is_array()) {
        for (const auto& e : value) {
            if (e.is_number_unsigned() || (e.is_number_integer() && e.get<std::int64_t>() >= 0)) {
                out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>() & 0xff));
            }
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_image_string(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& s = value.get_ref<const std::string&>();
    auto comma = s.find(',');
    if (comma == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(s).substr(comma + 1);
    if (auto second = rest.find(','); second != std::string_view::npos) rest = rest.substr(0, second);
    auto d = base64_decode_lenient(rest);
    if (!d || d->empty()) return std::nullopt;
    return std::move(*d);
}

std::vector<std::string> normalize_scheme_tags(const Json* tags) {
    std::vector<std::string> out;
    if (!tags || !tags->is_array()) return out;
    for (const auto& t : *tags) {
        if (out.size() >= 16) break;
        if (!t.is_string()) continue;
        const std::string head = first_chars_impl(t.get_ref<const std::string&>(), 40);
        std::string slug;
        bool pending_dash = false;
        for (unsigned char c : head) {
            if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == '_') {
                pending_dash = true;
                continue;
            }
            char keep = 0;
            if (c >= 'A' && c <= 'Z') keep = static_cast<char>(c - 'A' + 'a');
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) keep = static_cast<char>(c);
            if (!keep) continue;
            if (pending_dash && !slug.empty()) slug += '-';
            pending_dash = false;
            slug += keep;
        }
        if (slug.empty() || std::find(out.begin(), out.end(), slug) != out.end()) continue;
        out.push_back(std::move(slug));
    }
    return out;
}

std::vector<std::string> normalize_scheme_groups(const Json* groups, const Json* group) {
    std::vector<std::string> out;
    auto add = [&](const Json& v) {
        if (!v.is_string()) return;
        std::string g = first_chars_impl(trim_unicode_impl(v.get_ref<const std::string&>()), 30);
        if (g.empty() || std::find(out.begin(), out.end(), g) != out.end()) return;
        out.push_back(std::move(g));
    };
    if (groups && groups->is_array()) {
        for (const auto& g : *groups) add(g);
    } else if (group && group->is_string()) {
        add(*group);
    }
    return out;
}

std::string cut_utf8_bytes(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

bool is_valid_designer_url(std::string_view url) {
    return url.size() >= 8 && url.size() <= 256 && url.starts_with("https://");
}

std::string data_url_png(std::span<const std::uint8_t> bytes) { return "data:image/png;base64," + base64_encode(bytes); }

Result<fs::path> make_staging_folder(const fs::path& cursors_root) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path dir = cursors_root / ("." + temp_file_name("staging"));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) return dir;
        if (ec) return fail_text(os_error_text(ec));
    }
    return fail_text("could not create a staging folder");
}

std::string new_scheme_id(const fs::path& cursors_root) {
    for (;;) {
        std::string id = fmt::format("scheme_{}", unique_clock_id_ms());
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(cursors_root / id, ec))) return id;
    }
}

Result<void> publish_scheme_folder(const fs::path& cursors_root, const fs::path& staging, std::string_view id) {
    const fs::path target = cursors_root / std::string(id);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return fail("scheme folder {} already exists", target.string());
    fs::rename(staging, target, ec);
    if (ec) return fail_text(os_error_text(ec));
    return {};
}

void remove_folder_quietly(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) logger()->warn("[Scheme] could not remove {}: {}", dir.string(), ec.message());
}

}  // namespace velkaro::cursor
