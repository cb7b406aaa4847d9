// A pen log replayed into timed drawing items and board spans in output pixels.
#include "input/pen_replay.h"

#include "input/mouse_event.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velkaro::input {
namespace {

std::optional<double> number(const Json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A number for the result: null when not finite, an integer when it is one.
Json out_num(double v) {
    if (!std::isfinite(v)) return nullptr;
    if (v == std::floor(v) && std::abs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    return v;
}

std::pair<double, double> pair_of(const Json& op, const char* key) {
    double x = 0, y = 0;
    if (op.is_object())
        if (auto it = op.find(key); it != op.end() && it->is_array()) {
            if (it->size() > 0 && (*it)[0].is_number()) x = (*it)[0].get<double>();
            if (it->size() > 1 && (*it)[1].is_number()) y = (*it)[1].get<double>();
        }
    return {x, y};
}

struct Definition {
    Json item;
    double dpr = 1;
    std::pair<double, double> org{0, 0}, wo{0, 0};
};

struct Instance {
    std::string key;
    double start = 0;
    std::optional<double> end;
};

std::string kind_of(const Json& item) {
    auto it = item.find("kind");
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// [x, y] with two numbers.
std::optional<std::pair<double, double>> point_of(const Json& v) {
    if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
    return std::pair{v[0].get<double>(), v[1].get<double>()};
}

}  // namespace

std::optional<Json> replay_pen_log(const Json& log, const PenPointMap& map, double scale) {
    if (!log.is_object()) return std::nullopt;
    auto ops_it = log.find("ops");
    if (ops_it == log.end() || !ops_it->is_array()) return std::nullopt;
    double frame0 = 0;
    if (auto it = log.find("frame0_epoch_ms"); it != log.end() && it->is_number_integer() &&
                                               (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
        frame0 = it->get<double>();

    std::map<std::string, Definition> defs;
    std::map<std::string, std::string> aliases;
    std::map<std::string, std::size_t> open;
    std::vector<Instance> instances;
    std::set<std::string> ever;  // keys that had an instance
    std::vector<bool> reshown;   // instance had an earlier one of the same key
    std::map<std::size_t, std::vector<std::size_t>> covers;
    Json boards = Json::array();
    std::optional<std::pair<std::string, double>> board_now;
    double last = 0;

    static const Json kEmpty = Json::object();
    for (const Json& raw : *ops_it) {
        const Json& op = raw.is_object() ? raw : kEmpty;
        const double t = number(op, "t").value_or(0);
        last = std::max(last, t);
        const double dpr = number(op, "dpr").value_or(1);
        const auto org = pair_of(op, "org");
        const auto wo = pair_of(op, "wo");
        if (auto items = op.find("items"); items != op.end() && items->is_array()) {
            for (const Json& item : *items) {
                if (!item.is_object()) continue;
                auto idv = item.find("id");
                if (idv == item.end() || !idv->is_string()) continue;
                const std::string id = idv->get<std::string>();
                std::string key = aliases.contains(id) ? aliases[id] : id;
                if (kind_of(item) == "text")
                    if (auto o = open.find(key); o != open.end() && t - instances[o->second].start >= 300) {
                        instances[o->second].end = t;
                        open.erase(o);
                        for (int n = 1;; ++n) {
                            std::string candidate = id + "~" + std::to_string(n);
                            if (!defs.contains(candidate)) {
                                key = candidate;
                                break;
                            }
                        }
                        aliases[id] = key;
                    }
                defs[key] = Definition{item, dpr, org, wo};
            }
        }
        std::vector<std::string> visible;
        if (auto v = op.find("visible"); v != op.end() && v->is_array())
            for (const Json& e : *v)
                if (e.is_string()) {
                    const std::string id = e.get<std::string>();
                    visible.push_back(aliases.contains(id) ? aliases[id] : id);
                }
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(visible.begin(), visible.end(), it->first) == visible.end()) {
                instances[it->second].end = t;
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        for (std::size_t pos = 0; pos < visible.size(); ++pos) {
            const std::string& key = visible[pos];
            if (open.contains(key)) continue;
            double start = t;
            const bool again = ever.contains(key);
            auto d = defs.find(key);
            if (!again && key.find('~') == std::string::npos && d != defs.end())
                if (auto t0 = number(d->second.item, "t0")) start = std::min(t, *t0 - frame0);
            if (!(start >= 0)) start = 0;
            const std::size_t index = instances.size();
            instances.push_back({key, start, std::nullopt});
            reshown.push_back(again);
            ever.insert(key);
            if (d != defs.end() && kind_of(d->second.item) == "erase") {
                std::vector<std::size_t> beneath;
                for (std::size_t before = 0; before < pos; ++before)
                    if (auto o = open.find(visible[before]); o != open.end()) beneath.push_back(o->second);
                covers[index] = std::move(beneath);
            }
            open[key] = index;
        }
        const auto on_it = op.find("on");
        const auto board_it = op.find("board");
        const bool shown = on_it != op.end() && on_it->is_boolean() && on_it->get<bool>() && board_it != op.end() &&
                           board_it->is_string();
        if (!board_now && shown) {
            board_now.emplace(board_it->get<std::string>(), t);
        } else if (board_now && !shown) {
            boards.push_back(Json{{"start", out_num(board_now->second)}, {"end", out_num(t)}, {"color", board_now->first}});
            board_now.reset();
        }
    }
    if (board_now) boards.push_back(Json{{"start", out_num(board_now->second)}, {"end", nullptr}, {"color", board_now->first}});

    auto convert = [&](const Definition& d, std::pair<double, double> p) {
        return map((p.first + d.org.first) * d.dpr - d.wo.first, (p.second + d.org.second) * d.dpr - d.wo.second);
    };
    auto point_json = [](std::pair<double, double> p) { return Json::array({out_num(p.first), out_num(p.second)}); };

    std::map<std::size_t, Json> masks;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        auto d = defs.find(instances[i].key);
        if (d == defs.end() || kind_of(d->second.item) != "erase") continue;
        const Definition& def = d->second;
        const double origin = number(def.item, "t0").has_value() ? *number(def.item, "t0") - frame0 : instances[i].start;
        const auto size = number(def.item, "size");
        const double esize = size ? 5 * *size * def.dpr : 20 * def.dpr;
        std::vector<Json> points;
        if (auto pts = def.item.find("pts"); pts != def.item.end() && pts->is_array())
            for (const Json& p : *pts) {
                auto xy = point_of(p);
                if (!xy) continue;
                const double dt = p.size() > 2 && p[2].is_number() ? p[2].get<double>() : 0;
                const auto XY = convert(def, *xy);
                points.push_back(Json::array({out_num(XY.first), out_num(XY.second), out_num(esize * scale),
                                              out_num(std::max(instances[i].start, origin + dt)),
                                              instances[i].end ? out_num(*instances[i].end) : Json(nullptr)}));
            }
        for (std::size_t target : covers[i]) {
            Json& list = masks.try_emplace(target, Json::array()).first->second;
            for (const auto& p : points) list.push_back(p);
        }
    }

    Json items = Json::array();
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const Instance& inst = instances[i];
        auto d = defs.find(inst.key);
        if (d == defs.end()) continue;
        const Definition& def = d->second;
        const std::string kind = kind_of(def.item);
        if (kind == "erase") continue;
        double origin = inst.start;
        if (reshown[i]) origin = inst.start - 1'000'000;
        else if (auto t0 = number(def.item, "t0")) origin = *t0 - frame0;
        const double size = number(def.item, "size").value_or(4);
        Json e = Json::object();
        e["id"] = inst.key + "#" + std::to_string(i);
        e["src"] = inst.key;
        e["kind"] = kind;
        e["color"] = def.item.contains("color") ? def.item["color"] : Json(nullptr);
        e["start"] = out_num(inst.start);
        e["end"] = inst.end ? out_num(*inst.end) : Json(nullptr);
        e["w"] = out_num(def.dpr * size * scale);
        if (kind == "pen") {
            Json pts = Json::array();
            if (auto src = def.item.find("pts"); src != def.item.end() && src->is_array())
                for (const Json& p : *src) {
                    auto xy = point_of(p);
                    if (!xy) continue;
                    const auto XY = convert(def, *xy);
                    const double pt = origin + (p.size() > 2 && p[2].is_number() ? p[2].get<double>() : 0);
                    pts.push_back(Json::array({out_num(XY.first), out_num(XY.second), out_num(pt)}));
                }
            e["pts"] = std::move(pts);
        } else if (kind == "line" || kind == "rect" || kind == "circle" || kind == "arrow") {
            auto from = def.item.contains("from") ? point_of(def.item["from"]) : std::nullopt;
            auto to = def.item.contains("to") ? point_of(def.item["to"]) : std::nullopt;
            if (!from || !to) continue;
            e["from"] = point_json(convert(def, *from));
            e["to"] = point_json(convert(def, *to));
            e["t0"] = out_num(origin);
            const auto t0 = number(def.item, "t0"), t1 = number(def.item, "t1");
            e["t1"] = out_num(t0 && t1 ? origin + std::max(0.0, *t1 - *t0) : origin);
            if (kind == "arrow") e["head"] = out_num(std::max(4 * size, 18.0) * def.dpr * scale);
        } else if (kind == "badge" || kind == "text") {
            auto at = def.item.contains("at") ? point_of(def.item["at"]) : std::nullopt;
            if (!at) continue;
            e["at"] = point_json(convert(def, *at));
            if (kind == "badge") {
                e["num"] = def.item.contains("num") ? def.item["num"] : Json(1);
                e["r"] = out_num(std::max(3 * size, 15.0) * def.dpr * scale);
                e["ring"] = out_num(2 * def.dpr * scale);
            } else {
                e["text"] = def.item.contains("text") ? def.item["text"] : Json("");
                e["font"] = out_num(5 * size * def.dpr * scale);
                e["k"] = out_num(def.dpr * scale);
            }
        } else {
            continue;
        }
        if (auto m = masks.find(i); m != masks.end()) e["mask"] = m->second;
        items.push_back(std::move(e));
    }

    Json out = Json::object();
    out["captured"] = log.contains("pen_captured") ? log["pen_captured"] : Json(nullptr);
    out["exclude_failed"] = log.contains("exclude_failed") ? log["exclude_failed"] : Json(nullptr);
    out["items"] = std::move(items);
    out["boards"] = std::move(boards);
    out["last"] = out_num(last);
    return out;
}

std::optional<Json> load_pen_log(const std::filesystem::path& path, const PenPointMap& map, double scale) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    auto parsed = parse_json(ss.str(), kInputLogJsonLimits);
    if (!parsed) return std::nullopt;
    return replay_pen_log(*parsed, map, scale);
}

}  // namespace velkaro::input
