// The pen log: the overlay page's reports kept as stamped operations while a recording
// runs, and the capture cells they are drawn in.
#include "input/pen_log.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "util/steady_unix.h"

namespace velkaro::input {
namespace {

struct PenState {
    std::vector<std::string> visible;
    std::map<std::string, Json> items;
    bool on = false;
    std::optional<std::string> board;
    double dpr = 1.0;
    double org_x = 0, org_y = 0;
};

std::mutex g_state_mutex;
std::optional<PenState> g_state;
std::mutex g_ops_mutex;
std::vector<Json> g_ops;
std::atomic<bool> g_logging{false};
std::atomic<bool> g_pen_on{false};

std::mutex g_cells_mutex;
CaptureCells g_cells;

// The recording clock (util/steady_unix.h): the strokes keep their place in the take when
// the system clock is changed.
std::uint64_t now_ms() { return steady_unix_ms_whole(); }

std::optional<std::uint64_t> non_negative_int(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

void pen_log_report(const Json& argument) {
    const Json& report = (argument.is_object() && argument.contains("payload")) ? argument["payload"] : argument;
    static const Json kNull;
    auto get = [&](const char* key) -> const Json& {
        if (!report.is_object()) return kNull;
        auto it = report.find(key);
        return it == report.end() ? kNull : *it;
    };
    std::uint64_t at = now_ms();
    if (auto a = non_negative_int(get("at"))) at = *a;
    std::vector<std::string> visible;
    if (get("visible").is_array())
        for (const auto& v : get("visible"))
            if (v.is_string()) visible.push_back(v.get<std::string>());
    Json items = get("items").is_array() ? get("items") : Json::array();
    const bool on = get("on").is_boolean() && get("on").get<bool>();
    std::optional<std::string> board;
    if (get("board").is_string()) board = get("board").get<std::string>();
    double dpr = 1.0;
    if (get("dpr").is_number()) {
        const double d = get("dpr").get<double>();
        if (d > 0) dpr = d;
    }
    double ox = 0, oy = 0;
    if (const Json& org = get("org"); org.is_array()) {
        if (org.size() > 0 && org[0].is_number()) ox = org[0].get<double>();
        if (org.size() > 1 && org[1].is_number()) oy = org[1].get<double>();
    }

    g_pen_on.store(on);
    {
        std::lock_guard lock(g_state_mutex);
        if (!g_state) g_state.emplace();
        for (const auto& item : items)
            if (item.is_object() && item.contains("id") && item["id"].is_string())
                g_state->items[item["id"].get<std::string>()] = item;
        const std::set<std::string> keep(visible.begin(), visible.end());
        std::erase_if(g_state->items, [&](const auto& kv) { return !keep.contains(kv.first); });
        g_state->visible = visible;
        g_state->on = on;
        g_state->board = board;
        g_state->dpr = dpr;
        g_state->org_x = ox;
        g_state->org_y = oy;
    }
    if (g_logging.load(std::memory_order_acquire)) {
        Json op = Json::object();
        op["at"] = at;
        op["visible"] = visible;
        op["items"] = items;
        op["on"] = on;
        op["board"] = board ? Json(*board) : Json(nullptr);
        op["dpr"] = dpr;
        op["org"] = Json::array({ox, oy});
        std::lock_guard lock(g_ops_mutex);
        g_ops.push_back(std::move(op));
    }
}

void start_pen_log() {
    std::lock_guard ops_lock(g_ops_mutex);
    g_ops.clear();
    std::lock_guard state_lock(g_state_mutex);
    if (g_state) {
        Json op = Json::object();
        op["at"] = now_ms();
        op["snapshot"] = true;
        op["visible"] = g_state->visible;
        Json items = Json::array();
        for (const auto& id : g_state->visible)
            if (auto it = g_state->items.find(id); it != g_state->items.end()) items.push_back(it->second);
        op["items"] = std::move(items);
        op["on"] = g_state->on;
        op["board"] = g_state->board ? Json(*g_state->board) : Json(nullptr);
        op["dpr"] = finite_or_null(g_state->dpr);
        op["org"] = Json::array({finite_or_null(g_state->org_x), finite_or_null(g_state->org_y)});
        g_ops.push_back(std::move(op));
    }
    g_logging.store(true, std::memory_order_release);
}

void reset_pen_state() {
    g_pen_on.store(false);
    std::lock_guard lock(g_state_mutex);
    g_state.reset();
}

bool pen_on_live() { return g_pen_on.load(); }
bool pen_logging() { return g_logging.load(); }
void stop_pen_logging() { g_logging.store(false, std::memory_order_release); }

std::vector<Json> take_pen_ops() {
    std::lock_guard lock(g_ops_mutex);
    return std::exchange(g_ops, {});
}

void stamp_pen_op(Json& op, std::uint64_t frame0, const std::optional<std::pair<std::int32_t, std::int32_t>>& origin) {
    if (!op.is_object()) return;
    std::uint64_t t = 0;
    if (auto it = op.find("at"); it != op.end())
        if (auto at = non_negative_int(*it); at && *at > frame0) t = *at - frame0;
    op["t"] = t;
    if (origin) op["wo"] = Json::array({origin->first, origin->second});
}

void set_capture_cells(const CaptureCells& cells) {
    std::lock_guard lock(g_cells_mutex);
    g_cells = cells;
}
CaptureCells capture_cells() {
    std::lock_guard lock(g_cells_mutex);
    return g_cells;
}

Json make_pen_log(std::uint64_t frame0, const CaptureCells& cells, std::vector<Json> ops) {
    Json j = Json::object();
    j["version"] = 1;
    j["frame0_epoch_ms"] = frame0;
    j["pen_captured"] = cells.pen_captured ? Json(*cells.pen_captured) : Json(nullptr);
    j["exclude_failed"] = cells.exclude_failed ? Json(*cells.exclude_failed) : Json(nullptr);
    Json arr = Json::array();
    for (auto& op : ops) arr.push_back(std::move(op));
    j["ops"] = std::move(arr);
    return j;
}

}  // namespace velkaro::input
