// AppState: the one managed state object, holding the settings document behind the
// settings lock, and the settings writer that puts the document on disk.
//
// Code that changes settings does so under the lock and then asks for a save:
//   state.update_settings([](Json& doc) { doc["language"] = "en"; });   // saves too
// or, by hand:
//   { auto lock = state.lock_settings(); state.settings()["x"] = 1; }
//   request_settings_save(state);
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {

class SettingsWriter;

struct AppState {
    AppState(std::filesystem::path settings_path, std::filesystem::path data_dir, Json settings);
    ~AppState();  // flushes a pending save and stops the writer
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path settings_path;
    const std::filesystem::path data_dir;

    // The settings lock. Hold it while reading or changing settings(); never while
    // emitting events, doing window work or touching the disk.
    std::unique_lock<std::mutex> lock_settings() const { return std::unique_lock(settings_mutex_); }
    Json& settings() { return settings_; }
    const Json& settings() const { return settings_; }

    // A copy of the document, taken under the lock.
    Json settings_snapshot() const;
    // A copy of one top-level member (null when absent or the document is not an object).
    Json setting(std::string_view key) const;
    // Changes the document under the lock, then requests a save.
    void update_settings(const std::function<void(Json&)>& change);

    // The file on disk must stay as it is (it could not be read at start, or a broken one
    // could not be set aside): every later write fails with `reason` instead of replacing it.
    void keep_settings_file(std::string reason);

private:
    friend class SettingsWriter;
    friend Result<void> write_settings(AppState& state);
    friend void request_settings_save(AppState& state);
    friend void flush_settings(AppState& state);

    mutable std::mutex settings_mutex_;
    Json settings_;
    std::mutex write_mutex_;  // serialises snapshot + write, so the newest copy lands last
    std::string keep_reason_;  // under write_mutex_
    std::once_flag writer_once_;
    std::unique_ptr<SettingsWriter> writer_;
};

// Reads "settings.json". Missing → an empty object. A file that reads but is not UTF-8 or
// not JSON → an empty object, the file's bytes set aside first as "settings.json.broken"
// (the older ones move on to ".broken.1" … ".broken.<kBrokenSettingsKept - 1>"). A file
// that cannot be read (no permission, a folder, over the size limit), or a broken one that
// could not be set aside → an empty object and `keep_reason`: the file must not be
// replaced. A valid file whose top level is not an object is used unchanged.
inline constexpr int kBrokenSettingsKept = 5;
// settings.json and its ".broken" copies hold keys and tokens: owner-only.
inline constexpr unsigned kSettingsFileMode = 0600;
struct SettingsLoad {
    Json document;
    std::string keep_reason;  // empty: the file may be replaced by later saves
    std::filesystem::path set_aside;  // the ".broken" copy of a file that did not read
};
SettingsLoad load_settings(const std::filesystem::path& settings_path);
// The document of load_settings.
Json load_settings_document(const std::filesystem::path& settings_path);

// Asks for the document to be written. Returns at once; the writer thread (started by
// the first call) waits 250 ms so that a burst of requests costs one write.
void request_settings_save(AppState& state);

// Writes the current document now, on the calling thread: snapshot under the settings
// lock and write under the state's write lock, so concurrent writers can never put an
// older copy on disk after a newer one. Logs the time taken, or the failure. Fails without
// touching the disk after keep_settings_file.
Result<void> write_settings(AppState& state);

// Writes at once if a save is pending (used at shut-down, and by ~AppState).
void flush_settings(AppState& state);

// The settings writer thread of one AppState.
class SettingsWriter {
public:
    explicit SettingsWriter(AppState& state);
    ~SettingsWriter();  // writes a pending save before the thread ends
    void request();
    bool pending() const;
    void flush();

private:
    void loop();
    AppState& state_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace velkaro::app
