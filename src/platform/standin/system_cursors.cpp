#include "platform/system_cursors.h"

#include <mutex>

#include "platform/paths.h"
#include "util/atomic_json.h"
#include "util/json.h"
#include "util/log.h"

namespace velkaro::platform {
namespace {

auto logger() { return log_for("system_cursors"); }

std::mutex g_mu;

std::filesystem::path state_path() { return app_data_dir() / "standin_system_cursors.json"; }

SystemCursorState load() {
    SystemCursorState s;
    auto j = read_json_file(state_path().string());
    if (j && j->is_object()) {
        auto get = [&](const char* key, int& out) {
            if (auto it = j->find(key); it != j->end() && it->is_number_integer()) out = it->get<int>();
        };
        get("savedSize", s.saved_size);
        get("activeSize", s.active_size);
        get("reloads", s.reloads);
    }
    return s;
}

Result<void> save(const SystemCursorState& s) {
    return write_json_atomic(state_path(),
                             Json{{"savedSize", s.saved_size}, {"activeSize", s.active_size}, {"reloads", s.reloads}});
}

}  // namespace

SystemCursorState system_cursor_state() {
    std::lock_guard lock(g_mu);
    return load();
}

Result<void> set_system_cursor_size(int size, bool temporary) {
    if (size < 1 || size > 256) return fail("cursor size {} is outside 1..256", size);
    std::lock_guard lock(g_mu);
    SystemCursorState s = load();
    s.active_size = size;
    if (!temporary) s.saved_size = size;
    if (auto ok = save(s); !ok) return ok;
    logger()->info("[Cursor] system cursors shown at size {}{} (stand-in: state kept in {})", size,
                   temporary ? " (temporary)" : "", state_path().string());
    return {};
}

Result<void> restore_system_cursors() {
    std::lock_guard lock(g_mu);
    SystemCursorState s = load();
    s.active_size = s.saved_size;
    ++s.reloads;
    if (auto ok = save(s); !ok) return ok;
    logger()->info("[Cursor] system cursors reloaded at size {} (stand-in: state kept in {})", s.saved_size,
                   state_path().string());
    return {};
}

}  // namespace velkaro::platform
