// The update check: fetches "<host>/version.json" and tells the pages when a newer
// version than this program's exists. Nothing is downloaded or installed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::settings {

inline constexpr std::string_view kAppVersion = "1.0.8";
inline constexpr std::chrono::milliseconds kUpdateTimeout{8000};

using Version = std::array<std::uint64_t, 3>;

// Trims, drops leading "v"s, cuts at "-"/"+", then three unsigned decimal parts.
std::optional<Version> parse_version(std::string_view text);
bool is_newer_version(std::string_view fetched, std::string_view own);
// The string when it is longer than 7 bytes and begins with "https://".
std::optional<std::string> https_url_of(const Json& value);
// A new object of an object's string members; nothing otherwise.
std::optional<Json> string_members_of(const Json* value);

// The reply for the pages: null, or {version, url = "<host>/d/update", notes}. An error
// only when no HTTP client can be made.
Result<Json> check_app_update(const std::string& host, std::chrono::milliseconds timeout = kUpdateTimeout);

void register_update_commands();

}  // namespace velkaro::settings
