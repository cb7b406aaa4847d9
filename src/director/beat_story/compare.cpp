// Weighing a revised set of beat lines against the set before it.
#include "director/beat_story/compare.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

namespace velkaro::director {

namespace {

double weight(const std::string& kind) {
    if (kind == "fact") return 3;
    if (kind == "invented") return 2;
    return 1;
}

std::unordered_set<std::string> texts_of(const std::vector<Line>& lines) {
    std::unordered_set<std::string> out;
    for (const Line& l : lines) out.insert(l.text);
    return out;
}

// The list under `key` of a version object; none when it is missing or unreadable.
template <typename T>
std::vector<T> version_list(const Json& v, const char* key, Result<std::vector<T>> (*read_list)(const Json&)) {
    if (!v.is_object()) return {};
    const auto it = v.find(key);
    if (it == v.end()) return {};
    auto read = read_list(*it);
    return read ? std::move(*read) : std::vector<T>{};
}

std::vector<Line> version_lines(const Json& v) { return version_list<Line>(v, "lines", &read_line_list); }

std::vector<Issue> version_issues(const Json& v) { return version_list<Issue>(v, "issues", &read_issue_list); }

// "facts" as a non-negative whole number; anything else is 0.
double version_facts(const Json& v) {
    if (!v.is_object()) return 0;
    const auto it = v.find("facts");
    if (it == v.end() || !it->is_number()) return 0;
    if (it->is_number_unsigned()) return static_cast<double>(it->get<std::uint64_t>());
    if (it->is_number_integer()) return std::max<double>(0, static_cast<double>(it->get<std::int64_t>()) < 0 ? 0 : static_cast<double>(it->get<std::int64_t>()));
    const double x = it->get<double>();
    return x >= 0 && x == std::floor(x) ? x : 0;
}

}  // namespace

RevisionScore score_beat_revision(const std::vector<Line>& prev_lines, const std::vector<Issue>& prev_issues,
                                  const std::vector<Line>& next_lines, const std::vector<Issue>& next_issues) {
    const auto prev_texts = texts_of(prev_lines), next_texts = texts_of(next_lines);
    RevisionScore r;
    for (const Issue& i : prev_issues)
        if (i.line && *i.line < prev_lines.size() && !next_texts.contains(prev_lines[*i.line].text)) r.fixed += weight(i.kind);
    for (const Issue& i : next_issues)
        if (i.line && *i.line < next_lines.size() && !prev_texts.contains(next_lines[*i.line].text)) r.regress += weight(i.kind);
    for (const char* kind : {"fact", "invented", "coverage", "style"}) {
        double u = 0, v = 0;
        for (const Issue& i : prev_issues)
            if (!i.line && i.kind == kind) ++u;
        for (const Issue& i : next_issues)
            if (!i.line && i.kind == kind) ++v;
        if (u > v) r.fixed += (u - v) * weight(kind);
        else r.regress += (v - u) * weight(kind);
    }
    return r;
}

Json compare_beat_versions(const Json& payload) {
    const auto member = [&](const char* key) -> Json {
        if (!payload.is_object()) return nullptr;
        const auto it = payload.find(key);
        return it != payload.end() ? *it : Json();
    };
    const Json prev = member("prev"), next = member("next");
    const RevisionScore s =
        score_beat_revision(version_lines(prev), version_issues(prev), version_lines(next), version_issues(next));
    const bool accept = s.fixed > s.regress && version_facts(next) <= version_facts(prev);
    Json reply = Json::object();
    reply["accept"] = accept;
    reply["fixed"] = s.fixed;
    reply["regress"] = s.regress;
    return reply;
}

}  // namespace velkaro::director
