// The settings document: loading it (a broken file set aside), reading and changing it
// under the lock, and the writer that saves it.
#include "kernel/app_state.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include <pthread.h>

#include "util/atomic_json.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::app {
namespace {

auto settings_log() { return log_for("settings"); }

constexpr auto kCoalesce = std::chrono::milliseconds(250);

}  // namespace

AppState::AppState(std::filesystem::path settings_path_in, std::filesystem::path data_dir_in, Json settings)
    : settings_path(std::move(settings_path_in)), data_dir(std::move(data_dir_in)), settings_(std::move(settings)) {}

AppState::~AppState() { writer_.reset(); }

Json AppState::settings_snapshot() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

Json AppState::setting(std::string_view key) const {
    std::lock_guard lock(settings_mutex_);
    if (!settings_.is_object()) return nullptr;
    auto it = settings_.find(key);
    return it == settings_.end() ? Json(nullptr) : *it;
}

void AppState::update_settings(const std::function<void(Json&)>& change) {
    {
        std::lock_guard lock(settings_mutex_);
        change(settings_);
    }
    request_settings_save(*this);
}

namespace {

std::filesystem::path broken_name(const std::filesystem::path& settings_path, int generation) {
    auto p = settings_path;
    p += ".broken";
    if (generation > 0) p += "." + std::to_string(generation);
    return p;
}

// Sets the unreadable document's bytes aside as the newest ".broken", moving the older
// generations on by one (the oldest beyond kBrokenSettingsKept goes).
Result<std::filesystem::path> set_broken_aside(const std::filesystem::path& settings_path, std::string_view bytes) {
    std::error_code ec;
    for (int g = kBrokenSettingsKept - 2; g >= 0; --g) {
        const auto from = broken_name(settings_path, g);
        if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
        std::filesystem::rename(from, broken_name(settings_path, g + 1), ec);
        if (ec) return fail("cannot move {} on: {}", from.string(), ec.message());
    }
    const auto newest = broken_name(settings_path, 0);
    if (auto written = write_text_atomic(newest, bytes, AtomicTextWrite{.mode = kSettingsFileMode, .create_folders = false}); !written)
        return std::unexpected(written.error());
    return newest;
}

}  // namespace

SettingsLoad load_settings(const std::filesystem::path& settings_path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(settings_path, ec))) return {Json::object(), {}};
    static constexpr JsonLimits kSettingsLimits{.what = "settings file"};
    auto text = read_file_limited(settings_path.string(), kSettingsLimits.max_bytes, kSettingsLimits.what);
    if (!text) {
        // What could not be read could not be copied either: it stays where it is, untouched.
        std::string reason = "settings.json could not be read at start (" + text.error().message +
                             "); it is left as it is and nothing is saved over it";
        settings_log()->error("[Settings] {}; starting with empty settings", redact_secrets(reason));
        return {Json::object(), std::move(reason)};
    }
    std::string problem;
    if (!is_valid_utf8(*text)) {
        problem = "is not UTF-8 text";
    } else if (auto doc = parse_json(*text, kSettingsLimits)) {
        return {std::move(*doc), {}};
    } else {
        problem = doc.error().message;
    }
    auto aside = set_broken_aside(settings_path, *text);
    if (!aside) {
        std::string reason = "settings.json is broken (" + problem + ") and could not be set aside (" +
                             aside.error().message + "); it is left as it is and nothing is saved over it";
        settings_log()->error("[Settings] {}; starting with empty settings", redact_secrets(reason));
        return {Json::object(), std::move(reason)};
    }
    settings_log()->warn("[Settings] {} {}; starting with empty settings (old file kept as {})", settings_path.string(),
                         redact_secrets(problem), aside->string());
    return {Json::object(), {}, *aside};
}

Json load_settings_document(const std::filesystem::path& settings_path) { return load_settings(settings_path).document; }

void AppState::keep_settings_file(std::string reason) {
    std::lock_guard lock(write_mutex_);
    keep_reason_ = std::move(reason);
}

Result<void> write_settings(AppState& state) {
    std::lock_guard write_lock(state.write_mutex_);
    if (!state.keep_reason_.empty()) {
        settings_log()->error("[Settings] not saved: {}", state.keep_reason_);
        return fail_text(state.keep_reason_);
    }
    const Json copy = state.settings_snapshot();
    const auto start = std::chrono::steady_clock::now();
    // The document holds keys and tokens: owner-only, also over a file an older version
    // left readable to all (the new file replaces it with its own bits).
    auto written = write_json_atomic(state.settings_path, copy, kSettingsFileMode);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!written) {
        settings_log()->error("[Settings] settings.json write failed after {}ms: {}", ms, written.error().message);
        return written;
    }
    settings_log()->info("[Settings] settings.json written in {}ms (off main thread)", ms);
    return {};
}

void request_settings_save(AppState& state) {
    std::call_once(state.writer_once_, [&] { state.writer_ = std::make_unique<SettingsWriter>(state); });
    state.writer_->request();
}

void flush_settings(AppState& state) {
    if (state.writer_) state.writer_->flush();
}

SettingsWriter::SettingsWriter(AppState& state) : state_(state) {
    thread_ = std::thread([this] { loop(); });  // a failure to start throws: fatal, as it should be
}

SettingsWriter::~SettingsWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SettingsWriter::request() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    cv_.notify_all();
}

bool SettingsWriter::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void SettingsWriter::flush() {
    {
        std::lock_guard lock(mutex_);
        if (!pending_) return;
        pending_ = false;
    }
    (void)write_settings(state_);
}

void SettingsWriter::loop() {
    pthread_setname_np(pthread_self(), "SettingsWriter");
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return pending_ || stop_; });
        if (!pending_) return;  // stopping with nothing to write
        // Let a burst of changes gather; a stop cuts the wait short but still writes.
        cv_.wait_for(lock, kCoalesce, [&] { return stop_; });
        if (!pending_) continue;  // flushed meanwhile
        pending_ = false;
        lock.unlock();
        (void)write_settings(state_);
        lock.lock();
    }
}

}  // namespace velkaro::app
