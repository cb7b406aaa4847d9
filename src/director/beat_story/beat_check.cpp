// Checking one beat script: its lines placed and checked, the title tested, a critic's
// review folded in, the issues scored.
#include "director/beat_story/beat_check.h"

#include <cmath>
#include <string>

#include "director/beat_story/line_checks.h"
#include "director/beat_story/placement.h"
#include "director/beat_story/replies.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

double cps_of(const Json& payload) {
    if (payload.is_object())
        if (const auto it = payload.find("cps"); it != payload.end() && it->is_number()) {
            const double v = it->get<double>();
            if (v > 0.5) return v;
        }
    return 4;
}

}  // namespace

std::optional<Issue> title_duration_issue(std::string_view title, double out_dur) {
    const auto phrase = find_duration_claim(title, out_dur);
    if (!phrase) return std::nullopt;
    const double minutes = std::ceil(out_dur / 60);
    return Issue{std::nullopt, std::nullopt, "fact",
                 VK_TEXT("标题里的「") + *phrase + VK_TEXT("」和视频长度对不上:整段只有") +
                     fmt::format("{:.0f}", minutes) + VK_TEXT("分钟,标题别写这么长的时间")};
}

double score_beat_issues(const std::vector<Issue>& issues, const Sheet& sheet, const std::vector<PlacedLine>& placed) {
    double sum = 0;
    for (const Issue& i : issues) {
        if (i.kind == "fact") sum += 3;
        else if (i.kind == "invented") sum += 2;
        else if (i.kind == "coverage" && i.stretch && *i.stretch < sheet.stretches.size()) {
            const Stretch& s = sheet.stretches[*i.stretch];
            std::uint64_t k = 0;
            for (const PlacedLine& p : placed)
                if (!p.dropped && !p.opener && p.stretch == s.id) ++k;
            sum += s.lines_min > k ? static_cast<double>(s.lines_min - k) : 1;
        } else sum += 1;
    }
    return sum;
}

Result<Json> run_beat_check(const Json& argument) {
    const Json payload = unwrap_payload(argument);
    auto sheet_read = parse_sheet_payload(payload);
    if (!sheet_read) return std::unexpected(std::move(sheet_read.error()));
    const Sheet& sheet = *sheet_read;

    std::vector<Line> lines;
    std::string title, intent;
    std::optional<std::vector<Line>> given;
    if (payload.is_object())
        if (const auto it = payload.find("lines"); it != payload.end())
            if (auto read = read_line_list(*it); read && !read->empty()) given = std::move(*read);
    if (given) {
        lines = std::move(*given);
        title = string_member(payload, "title");
        intent = string_member(payload, "intent");
    } else {
        const std::string raw = string_member(payload, "raw");
        auto script = parse_beat_script(raw);
        if (!script)
            return fail_text(VK_TEXT("no usable beat script in the reply; ") + std::to_string(raw.size()) + VK_TEXT(": ") +
                             first_chars(raw, 160));
        lines = std::move(script->lines);
        title = std::move(script->title);
        intent = std::move(script->intent);
    }

    const double cps = cps_of(payload);
    Placement placement = place_beat_lines(sheet, lines, cps, string_member(payload, "opener"));
    std::vector<Issue> issues = std::move(placement.issues);
    for (Issue& i : check_beat_lines(sheet, placement.placed, string_member(payload, "context")))
        issues.push_back(std::move(i));
    if (auto t = title_duration_issue(title, sheet.out_dur)) issues.push_back(std::move(*t));
    const double program_score = score_beat_issues(issues, sheet, placement.placed);

    const std::string critic = string_member(payload, "critic");
    std::optional<CriticReview> review;
    bool critic_failed = false;
    if (!trim_unicode_white(critic).empty()) {
        review = parse_critic_reply(critic, lines.size());
        if (review)
            for (const Issue& i : review->issues) issues.push_back(i);
        else critic_failed = true;
    }
    const double score = score_beat_issues(issues, sheet, placement.placed);
    std::uint64_t facts = 0, styles = 0, invented = 0, coverage = 0;
    for (const Issue& i : issues) {
        if (i.kind == "fact") ++facts;
        else if (i.kind == "style") ++styles;
        else if (i.kind == "invented") ++invented;
        else if (i.kind == "coverage") ++coverage;
    }

    Json reply = Json::object();
    reply["title"] = title;
    reply["intent"] = intent;
    Json lines_json = Json::array(), placed_json = Json::array(), issues_json = Json::array();
    for (const Line& l : lines) lines_json.push_back(write_line(l));
    for (const PlacedLine& p : placement.placed) placed_json.push_back(write_placed_line(p));
    for (const Issue& i : issues) issues_json.push_back(write_issue(i));
    reply["lines"] = std::move(lines_json);
    reply["placed"] = std::move(placed_json);
    reply["score"] = finite_or_null(score);
    reply["programScore"] = finite_or_null(program_score);
    reply["facts"] = facts;
    reply["styles"] = styles;
    reply["invented"] = invented;
    reply["coverage"] = coverage;
    if (review) {
        Json c = Json::object();
        c["issues"] = static_cast<std::uint64_t>(review->issues.size());
        c["story"] = finite_or_null(review->story);
        c["storyWhy"] = review->story_why;
        reply["critic"] = std::move(c);
    } else {
        reply["critic"] = nullptr;
    }
    reply["criticFailed"] = critic_failed;
    reply["issues"] = std::move(issues_json);
    return reply;
}

}  // namespace velkaro::director
