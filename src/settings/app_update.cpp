// The update check: version.json fetched over HTTPS, versions compared, the pages told of
// a newer one.
#include "kernel/command_names.h"
#include "settings/app_update.h"

#include <charconv>

#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "settings/http_client.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::settings {
namespace {

auto update_log() { return log_for("app_update"); }

std::string_view trim_unicode_ascii(std::string_view s) {
    return trim_ascii(s);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    std::string_view s = trim_unicode_ascii(text);
    while (s.starts_with('v')) s.remove_prefix(1);
    const auto cut = s.find_first_of("-+");
    if (cut != std::string_view::npos) s = s.substr(0, cut);
    Version v{};
    for (int i = 0; i < 3; ++i) {
        const auto dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        if (part.empty()) return std::nullopt;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v[i]);
        if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
        if (i < 2) {
            if (dot == std::string_view::npos) return std::nullopt;
            s = s.substr(dot + 1);
        }
    }
    return v;
}

bool is_newer_version(std::string_view fetched, std::string_view own) {
    auto a = parse_version(fetched);
    auto b = parse_version(own);
    return a && b && *a > *b;
}

std::optional<std::string> https_url_of(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    if (s.size() > 7 && s.starts_with("https://")) return s;
    return std::nullopt;
}

std::optional<Json> string_members_of(const Json* value) {
    if (!value || !value->is_object()) return std::nullopt;
    Json out = Json::object();
    for (const auto& [k, v] : value->items())
        if (v.is_string()) out[k] = v;
    return out;
}

Result<Json> check_app_update(const std::string& host, std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = host + "/version.json";
    request.timeout = timeout;
    request.connect_timeout = timeout;
    request.max_body = 1 << 20;
    auto response = http_send(request);
    if (!response) {
        if (response.error().message == "could not create the HTTP client") return std::unexpected(response.error());
        update_log()->info("[Update] check skipped: {}", response.error().message);
        // A check that could not ask is no "up to date": the page shows why it failed.
        return fail("update check failed: {}", response.error().message);
    }
    // The status is not looked at: any answer whose body is a JSON document goes on.
    auto doc = parse_json(response->body);
    if (!doc) {
        update_log()->info("[Update] check skipped: {}", doc.error().message);
        return fail("update check failed: {}", doc.error().message);
    }
    if (!doc->is_object()) return nullptr;
    auto version = doc->find("version");
    if (version == doc->end() || !version->is_string()) return nullptr;
    const std::string fetched = version->get<std::string>();
    if (!is_newer_version(fetched, kAppVersion)) {
        update_log()->info("[Update] up to date ({} >= {})", kAppVersion, decode_utf8_lossy(fetched));
        return nullptr;
    }
    auto url = doc->find("url");
    if (url == doc->end() || !https_url_of(*url)) return nullptr;
    auto notes_it = doc->find("notes");
    auto notes = string_members_of(notes_it == doc->end() ? nullptr : &*notes_it);
    update_log()->info("[Update] {} available (running {})", decode_utf8_lossy(fetched), kAppVersion);
    return Json{{"version", fetched},
                {"url", host + "/d/update"},
                {"notes", notes ? *notes : Json(nullptr)}};
}

void register_update_commands() {
    (void)app::register_command(
        {cmd::check_app_update, app::CommandKind::Blocking, [](const app::CommandContext& ctx, const Json&) -> Result<Json> {
             std::string host_setting;
             if (ctx.state) {
                 Json v = ctx.state->setting("updateHost");
                 if (v.is_string()) host_setting = v.get<std::string>();
             }
             return check_app_update(web_host_from(host_setting));
         }});
}

}  // namespace velkaro::settings
