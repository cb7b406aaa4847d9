// Anonymous usage telemetry and the cursor-wear tracker.
//
// Every event goes through send_telemetry_event: nothing is sent when the user turned
// telemetry off (`telemetryEnabled` false) or no install id exists. The body carries the
// install id, the version, the channel, the internal marker and one event; payload
// strings that look like file paths and members named like secrets are left out, so no
// path or secret leaves the machine. Nothing of a request is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/app.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::settings {

inline constexpr std::chrono::milliseconds kTelemetryTimeout{3000};
inline constexpr std::string_view kTelemetryChannel = "cn";

// Whether this installation is marked internal ("~/.velkaro/telemetry-internal" exists);
// decided once per process.
bool is_internal_install();

// The payload with path-like strings and secret-named members removed.
Json scrub_telemetry_payload(const Json& payload);

// The request body for one event.
Json telemetry_body(const std::string& install_id, const Json& payload, bool internal);

// Posts one body to "<host>/v1/t" (blocking, 3 s).
Result<void> post_telemetry(const std::string& host, const Json& body,
                            std::chrono::milliseconds timeout = kTelemetryTimeout);

// Sends one event on a thread of its own when telemetry is on. True when a send started.
bool send_telemetry_event(app::AppHandle app, const Json& payload);

// ---- Cursor wear ----------------------------------------------------------------

struct Wear {
    std::uint64_t day = 0;
    std::uint32_t min = 0;
    std::uint32_t vfx = 0;
    std::string src;
    bool operator==(const Wear&) const = default;
};

std::filesystem::path wear_file_path(const std::filesystem::path& app_data_dir);
// Missing file, parse error or a missing member: the empty record.
Wear load_wear(const std::filesystem::path& file);
Result<void> save_wear(const std::filesystem::path& file, const Wear& wear);

// One minute of counting; returns the report payload {step "wear", src, min, vfx} of a
// finished day, if it counted anything.
std::optional<Json> wear_tick(Wear& wear, std::uint64_t today, const std::optional<std::string>& source, bool vfx,
                              bool active);

std::string normalize_cursor_path(std::string_view path);
// The source kind of the scheme folder that the Arrow cursor file lies in, when it lies
// in the program's cursors folder.
std::optional<std::string> active_scheme_source(std::string_view arrow_path, const std::filesystem::path& cursors_dir);
// "builtin", "import", "editor", "workshop", "ai", "creator" or "mine" for a scheme folder.
std::string scheme_source_kind(std::string_view name, const std::filesystem::path& folder);

// What the tracker asks of the system; defaults: the X screen saver's idle time, the
// system-cursor stand-in's Arrow path (none), the overlay flag (false).
struct WearProbes {
    std::function<std::optional<std::chrono::milliseconds>()> idle_time;
    std::function<std::optional<std::string>()> arrow_cursor_path;
    std::function<bool()> vfx_running;
};
void set_wear_probes(WearProbes probes);

// Starts the wear tracker thread (once). `period` is one minute outside tests.
void start_wear_tracker(app::AppHandle app, std::chrono::milliseconds period = std::chrono::seconds(60));
void stop_wear_tracker();

void register_telemetry_commands();

}  // namespace velkaro::settings
