// The narration review of a film: its input resolved, the reviewable lines collected, and
// the model's reply read into issues.
#include "director/film_review/film_review.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "director/film_check/film_engine.h"
#include "director/film_check/film_visual.h"
#include "director/prompt_parts/facts.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/shown_facts.h"
#include "director/prompt_parts/story_moments.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "settings/prompt_pack.h"
#include "util/json_loose.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::film_review {

using film_check::FilmInput;
using film_check::FilmIssue;
using film_check::NarrationReview;
using film_check::Span;

namespace {

auto rlog() { return log_for("film_review"); }

struct ReviewKind {
    std::string_view name;
    const char* zh;
    const char* en;
};

constexpr std::array<ReviewKind, 8> kKinds = {{
    {"report", "像在念数据,听不出人在说话", "reads data aloud — no person in it"},
    {"empty", "说得太空,换个视频也能用", "is generic — it would fit any video"},
    {"wrong", "", ""},
    {"invented", "", ""},
    {"preachy", "在讲道理", "lectures the viewer"},
    {"repeat", "前面已经说过了", "repeats an earlier line"},
    {"written", "是书面腔,不像说出来的话", "sounds written, not spoken"},
    {"jargon", "用了这条片的观众多半听不懂的行话", "uses jargon most viewers of this video will not get"},
}};

const ReviewKind* find_kind(std::string_view name) {
    for (const auto& k : kKinds)
        if (k.name == name) return &k;
    return nullptr;
}

std::string trimmed_string(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return std::string(trim_unicode_white(it->get_ref<const std::string&>()));
}

std::size_t char_count(std::string_view s) { return utf8_code_points(s).size(); }

bool usable_rewrite(const std::string& candidate, const std::string& line) {
    if (candidate.empty() || candidate == line) return false;
    const double ratio = double(char_count(candidate)) / double(std::max<std::size_t>(char_count(line), 1));
    return ratio >= 0.4 && ratio <= 1.6 && has_cjk(candidate) == has_cjk(line);
}

// A "narration_flat" finding about the whole film.
FilmIssue narration_flat_issue(std::string severity, std::string say) {
    FilmIssue i;
    i.at = 0;
    i.kind = "narration_flat";
    i.category = "narration";
    i.severity = std::move(severity);
    i.say = std::move(say);
    return i;
}

FilmIssue flat_issue(bool english) {
    FilmIssue i = narration_flat_issue(
        "mid", english ? "The narration is flat overall — it reads like a run-through; consider redrafting it in another style"
                       : "旁白整体偏平,听下来像在报流程,建议换个讲法重新起草");
    i.fix = Json{{"op", "redraft_narration"}};
    return i;
}

}  // namespace

std::string alnum_text(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(text))
        if (is_unicode_alnum(c)) append_utf8(out, c);
    return out;
}

bool has_cjk(std::string_view text) {
    for (char32_t c : utf8_code_points(text))
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    return false;
}

ReviewContext resolve_review_input(const FilmInput& input) {
    ReviewContext ctx;
    ctx.input.targetSec = input.targetSec;
    ctx.input.lang = input.lang;
    ctx.input.lines = input.lines;
    ctx.input.style = input.style;
    ctx.input.brief = input.brief;
    ctx.input.persona = input.persona;
    ctx.input.opener = input.opener;
    ctx.input.narrationLang = input.narrationLang;
    ctx.input.tracePath = input.tracePath;
    if (input.tracePath && input.tracePath->ends_with("_draft_trace.json")) {
        if (auto doc = read_json_file(*input.tracePath, {.what = "draft trace", .max_bytes = 64u << 20})) ctx.trace = std::move(*doc);
    }
    for (auto [field, key] : {std::pair{&ctx.input.style, "style"}, std::pair{&ctx.input.brief, "brief"},
                              std::pair{&ctx.input.persona, "persona"}, std::pair{&ctx.input.opener, "opener"}}) {
        if (!trim_unicode_white(*field).empty()) continue;
        field->clear();
        if (ctx.trace && ctx.trace->is_object()) {
            const auto it = ctx.trace->find(key);
            if (it != ctx.trace->end() && it->is_string()) *field = it->get<std::string>();
        }
    }
    return ctx;
}

std::vector<Span> collect_reviewable_lines(const FilmInput& input) {
    std::vector<Span> out;
    for (const auto& l : input.lines)
        if (!trim_unicode_white(l.text).empty() && l.end > l.start) out.push_back(l);
    std::stable_sort(out.begin(), out.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    return out;
}

std::optional<double> collect_review_scores(const Json& answer, std::string_view style) {
    if (!answer.is_object()) return std::nullopt;
    const bool teaching = style == "game_teach" || style == "summary" || style == "teach";
    const std::array<const char*, 3> keys = teaching ? std::array<const char*, 3>{"clear", "precise", "natural"}
                                                     : std::array<const char*, 3>{"connected", "subtext", "natural"};
    double sum = 0;
    int kept = 0;
    for (const char* key : keys) {
        const auto it = answer.find(key);
        if (it == answer.end() || !it->is_number()) continue;
        const double v = it->get<double>();
        if (v >= 1 && v <= 10) {
            sum += v;
            ++kept;
        }
    }
    if (kept != 3) return std::nullopt;
    return sum / 3;
}

ClaimGate claim_gate(std::string_view kind, std::string_view claim, std::string_view record, std::string_view line,
                     std::string_view facts_key, std::string_view brief_key) {
    ClaimGate g;
    const std::string claim_key = compact_key(claim);
    const std::string line_key = compact_key(line);
    g.in_line = !claim_key.empty() && line_key.find(claim_key) != std::string::npos;
    g.in_evidence = !claim_key.empty() &&
                    (facts_key.find(claim_key) != std::string_view::npos || brief_key.find(claim_key) != std::string_view::npos);
    if (kind == "invented") {
        g.record_ok = true;
    } else {
        const std::string record_key = compact_key(record);
        g.record_ok = !record_key.empty() && facts_key.find(record_key) != std::string_view::npos && record_key != claim_key;
    }
    g.stands = g.in_line && !g.in_evidence && g.record_ok;
    return g;
}

namespace {

FilmIssue thin_issue(bool english) {
    FilmIssue i = narration_flat_issue(
        "low", english ? "This stretch of the recording has no standout moment (no close fight, near miss or upset), so the "
                         "narration can only follow the process; redrafting in another style will not change that — a "
                         "different stretch would"
                       : "这段录像里没有打斗、险情这类看点,旁白只能按过程讲,所以偏平;换讲法重写帮助不大,想要更有看点可以换一段录像");
    i.params = Json{{"thin", true}};
    return i;
}

const Json* projected_of(const ReviewContext& ctx) {
    if (!ctx.trace || !ctx.trace->is_object()) return nullptr;
    const auto it = ctx.trace->find("projected");
    return it == ctx.trace->end() ? nullptr : &*it;
}

}  // namespace

std::string review_facts(const ReviewContext& ctx) {
    const Json* projected = projected_of(ctx);
    if (!projected) return {};
    std::string facts = director::build_facts_block(*projected, ctx.input.style);
    const std::string shown = director::shown_text_block(*projected);
    if (shown.empty()) return facts;
    return facts == "(none recorded)" ? shown : facts + "\n" + shown;
}

std::string narration_language(const std::vector<Span>& lines, std::string_view given) {
    std::size_t han = 0, letters = 0;
    for (const auto& l : lines)
        for (char32_t c : utf8_code_points(l.text)) {
            if (c >= 0x4E00 && c <= 0x9FFF) ++han, ++letters;
            else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++letters;
        }
    // Latin letters count by the word, not one by one: about five to a word.
    const double words = static_cast<double>(han) + static_cast<double>(letters - han) / 5.0;
    if (words <= 0) return std::string(given);
    const double share = static_cast<double>(han) / words;
    const bool chinese = unicode_lower(given).starts_with("zh");
    if (share >= 0.34 && !chinese) return "zh";
    if (share < 0.34 && chinese) return "en";
    return std::string(given);
}

namespace {

// Whether the names, numbers and dates of a line that the disputed words hold are all
// things the recording shows (in whatever form), and there is at least one.
bool shown_in_other_form(std::string_view line, std::string_view claim, const director::ShownFacts& shown) {
    const auto in_claim = [&](const std::string& w) { return claim.find(w) != std::string_view::npos; };
    const auto checkable = director::unsupported_claims(line, director::ShownFacts{});
    if (std::none_of(checkable.begin(), checkable.end(), in_claim)) return false;
    const auto missing = director::unsupported_claims(line, shown);
    return std::none_of(missing.begin(), missing.end(), in_claim);
}

}  // namespace

Result<NarrationReview> build_narration_review_issues(const FilmInput& input, std::string_view reply) {
    const ReviewContext ctx = resolve_review_input(input);
    return review_issues_with_facts(ctx, review_facts(ctx), reply);
}

Result<NarrationReview> review_issues_with_facts(const ReviewContext& ctx, std::string_view facts, std::string_view reply) {
    const std::string facts_key = compact_key(facts);
    const std::string brief_key = compact_key(ctx.input.brief);
    // What the recording shows, in every form: a claim it shows in another form (a weekday
    // for its abbreviation, a size in other units) is not made up.
    const Json* projected_facts = projected_of(ctx);
    const std::string_view brief_text[] = {ctx.input.brief};
    const director::ShownFacts shown =
        director::read_shown_facts(projected_facts ? *projected_facts : Json::object(), brief_text);

    auto answer = find_json_with_key(reply, "issues");
    if (!answer) answer = parse_json_loose(reply);
    if (!answer) return fail_text("film_review: the model's reply is not JSON");
    const bool english = film_check::report_in_english(ctx.input.lang);
    const auto lines = collect_reviewable_lines(ctx.input);
    const auto score = collect_review_scores(*answer, ctx.input.style);
    const std::string_view opener = trim_unicode_white(ctx.input.opener);
    const std::string opener_alnum = alnum_text(opener);

    NarrationReview out;
    out.mean = score;
    const Json* issues = nullptr;
    if (answer->is_object()) {
        const auto it = answer->find("issues");
        if (it != answer->end() && it->is_array()) issues = &*it;
    }
    std::vector<std::uint64_t> used;
    std::size_t accepted = 0;
    using film_check::truncate_with_ellipsis;
    for (std::size_t n = 0; issues && n < issues->size() && accepted < 5; ++n) {
        const Json& obj = (*issues)[n];
        if (!obj.is_object()) continue;
        const auto line_it = obj.find("line");
        if (line_it == obj.end() || !(line_it->is_number_unsigned() || line_it->is_number_integer())) continue;
        if (!line_it->is_number_unsigned() && line_it->get<std::int64_t>() < 0) continue;
        const auto index = line_it->get<std::uint64_t>();
        if (index >= lines.size()) continue;
        const auto kind_it = obj.find("kind");
        const std::string kind_name = unicode_lower(
            trim_unicode_white(kind_it != obj.end() && kind_it->is_string() ? kind_it->get_ref<const std::string&>() : ""));
        const ReviewKind* kind = find_kind(kind_name);
        if (!kind) continue;
        if (std::ranges::find(used, index) != used.end()) continue;
        const Span& line = lines[index];
        const std::string text(trim_unicode_white(line.text));
        if (!opener.empty() && !alnum_text(text).empty() && alnum_text(text) == opener_alnum) continue;

        const auto rewrite_it = obj.find("rewrite");
        const bool rewrite_is_text = rewrite_it != obj.end() && rewrite_it->is_string();
        const std::string rewrite = rewrite_is_text ? std::string(trim_unicode_white(rewrite_it->get_ref<const std::string&>())) : "";
        const std::string claim = trimmed_string(obj, "claim"), record = trimmed_string(obj, "record");

        std::optional<EvidenceVerdict> verdict;
        if (kind->name == "wrong" || kind->name == "invented") {
            ClaimGate gate = claim_gate(kind->name, claim, record, text, facts_key, brief_key);
            if (gate.stands && kind->name == "invented" && projected_facts && shown_in_other_form(text, claim, shown))
                gate.in_evidence = true, gate.stands = false;
            if (!gate.stands) {
                if (rlog()->should_log(spdlog::level::info))
                    rlog()->info("[FilmCheck] narration review: a \"{}\" issue without evidence dropped (at {:.0f} s; quote in the line {} / in the record {} / record quote checks {})",
                                 kind->name, line.start, gate.in_line, gate.in_evidence, gate.record_ok);
                continue;
            }
        }
        if (kind->name == "wrong") {
            verdict = check_wrong_claim(text, claim, record, facts);
            if (verdict && (*verdict == EvidenceVerdict::Agree || *verdict == EvidenceVerdict::Unrelated)) {
                if (rlog()->should_log(spdlog::level::info))
                    rlog()->info("[FilmCheck] narration review: a \"wrong\" issue dropped (at {:.0f} s; the program's check = {}; line \"{}\" × record \"{}\")",
                                 line.start, verdict_name(*verdict), truncate_with_ellipsis(claim, 20),
                                 truncate_with_ellipsis(record, 30));
                continue;
            }
        }
        const bool script_rule = (kind->name == "invented" && !facts_key.empty() && has_cjk(text) != has_cjk(facts_key)) ||
                                 (kind->name == "wrong" && !verdict);

        const double t = film_check::tenths(line.start);
        FilmIssue issue;
        issue.at = t;
        issue.until = film_check::tenths(line.end);
        issue.kind = "narration_review";
        issue.category = "narration";
        if (kind->name == "invented")
            issue.severity = script_rule ? "low" : "mid";
        else if (kind->name == "wrong")
            issue.severity = verdict && *verdict == EvidenceVerdict::Conflict ? "high" : "mid";
        else
            issue.severity = "low";
        const std::string quote = truncate_with_ellipsis(text, 14);
        issue.params = Json{{"kind", kind->name}, {"quote", quote}, {"claim", claim}, {"record", record}};
        Json fix = Json::object();
        fix["op"] = "rewrite_line";
        fix["at"] = film_check::json_number(t);
        if (!script_rule) {
            if (usable_rewrite(rewrite, text))
                fix["text"] = rewrite;
            else if (rewrite_is_text && rewrite.empty())
                fix["op"] = "cut_line";
        }
        issue.fix = std::move(fix);
        const std::string when = film_check::time_text(line.start);
        if (kind->name == "invented")
            issue.say = english ? fmt::format("At {} \"{}\" has no support in the recording's logs", when, truncate_with_ellipsis(claim, 24))
                                : fmt::format("第 {} 秒这句里「{}」在录像记录里找不到依据", when, truncate_with_ellipsis(claim, 16));
        else if (kind->name == "wrong")
            issue.say = english ? fmt::format("At {} the line says \"{}\", but the recording's log says \"{}\"", when,
                                              truncate_with_ellipsis(claim, 24), truncate_with_ellipsis(record, 32))
                                : fmt::format("第 {} 秒这句说「{}」,录像记录里是「{}」", when, truncate_with_ellipsis(claim, 16),
                                              truncate_with_ellipsis(record, 24));
        else
            issue.say = english ? fmt::format("The line at {} (\"{}\") {}", when, quote, kind->en)
                                : fmt::format("第 {} 秒这句「{}」{}", when, quote, kind->zh);
        out.issues.push_back(std::move(issue));
        used.push_back(index);
        ++accepted;
    }
    if (!score && accepted == 0 && !issues) return fail_text("film_review: the reply has neither scores nor an issues list");
    if (score && *score < 5.5) {
        const Json* projected = projected_of(ctx);
        bool has_events = false;
        if (projected && projected->is_object())
            if (const auto ev = projected->find("gameEvents"); ev != projected->end() && ev->is_array() && !ev->empty())
                has_events = true;
        const std::string& style = ctx.input.style;
        const bool thin = style.starts_with("game") && style != "game_teach" && style != "game_musing" && has_events &&
                          director::collect_story_moments(*projected, {}).empty();
        out.issues.insert(out.issues.begin(), thin ? thin_issue(english) : flat_issue(english));
    }
    return out;
}

std::string brief_excerpt(std::string_view brief) {
    const auto cps = utf8_code_points(brief);
    const std::u32string_view marker = U"【本次任务";
    const std::u32string text(cps.begin(), cps.end());
    const auto at = text.find(marker);
    if (at != std::u32string::npos && at > 0 && at > 1200) {
        std::u32string out = text.substr(0, 1200) + U" \u2026\n" + text.substr(at, 500);
        return utf8_from_code_points(out);
    }
    return utf8_from_code_points(std::u32string_view(text).substr(0, 1700));
}

Result<std::string> build_film_review_prompt(const Json& pack, const FilmInput& input) {
    const ReviewContext ctx = resolve_review_input(input);
    const auto lines = collect_reviewable_lines(ctx.input);
    if (lines.empty()) return fail_text("film_review: no narration to review");
    for (const auto& l : ctx.input.lines)
        if (l.director && trim_unicode_white(l.text).empty()) return fail_text("film_review: narration text is incomplete");
    const std::string& style = ctx.input.style;
    const bool teaching = style == "game_teach" || style == "summary" || style == "teach";
    const std::array<const char*, 3> keys = teaching ? std::array<const char*, 3>{"clear", "precise", "natural"}
                                                     : std::array<const char*, 3>{"connected", "subtext", "natural"};
    std::vector<std::string> script;
    for (std::size_t i = 0; i < lines.size(); ++i)
        script.push_back(fmt::format("#{} [{:.1f}s] {}", i, lines[i].start, trim_unicode_white(lines[i].text)));
    std::string facts = "(no log for this recording — judge the wording only; do not use wrong or invented)";
    if (const std::string f = review_facts(ctx); !f.empty()) facts = f;
    const std::string answer_shape = fmt::format(
        "{{\"{}\": n, \"{}\": n, \"{}\": n, \"issues\": [{{\"line\": n, \"kind\": \"...\", \"claim\": \"...\", "
        "\"record\": \"...\", \"rewrite\": \"...\"}}]}}",
        keys[0], keys[1], keys[2]);
    const double out_dur = std::max(lines.back().end, ctx.input.targetSec.value_or(0.0));
    auto head = director::fill_prompt_template(pack, teaching ? "filmReviewTeach" : "filmReviewHuman", {});
    if (!head) return std::unexpected(head.error());
    auto or_none = [](std::string v) { return trim_unicode_white(v).empty() ? std::string("(none)") : v; };
    const std::string persona = first_chars(trim_unicode_white(ctx.input.persona), 600);
    const std::string opener = first_chars(trim_unicode_white(ctx.input.opener), 120);
    std::string code = ctx.input.lang;
    if (!trim_unicode_white(ctx.input.narrationLang).empty()) code = ctx.input.narrationLang;
    if (ctx.trace && ctx.trace->is_object())
        if (const auto it = ctx.trace->find("lang"); it != ctx.trace->end() && it->is_string() &&
                                                       !trim_unicode_white(it->get_ref<const std::string&>()).empty())
            code = it->get<std::string>();
    // The language the lines are written in, whatever the request named.
    code = narration_language(lines, code);
    auto task = director::fill_prompt_template(
        pack, "filmReviewTask",
        {{"brief", or_none(brief_excerpt(ctx.input.brief))},
         {"persona", or_none(persona)},
         {"opener", or_none(opener)},
         {"outDur", fmt::format("{:.0f}", out_dur)},
         {"langName", std::string(director::lookup_narration_language(code).name)},
         {"facts", facts},
         {"script", director::join_lines(script)},
         {"jsonSpec", answer_shape}});
    if (!task) return std::unexpected(task.error());
    return *head + *task;
}

Result<Json> film_review_prompt(const Json& payload_in, const Json& pack) {
    const Json* payload = &payload_in;
    if (payload->is_object())
        if (const auto it = payload->find("payload"); it != payload->end()) payload = &*it;
    auto input = film_check::read_film_input(*payload);
    if (!input) return fail("film_review_prompt: {}", input.error().message);
    auto prompt = build_film_review_prompt(pack, *input);
    if (!prompt) return std::unexpected(prompt.error());
    return Json(std::move(*prompt));
}

Result<void> register_film_review_commands() {
    return app::register_command(app::payload_command(cmd::film_review_prompt, app::CommandKind::Blocking, [](const Json& payload) {
        return film_review_prompt(payload, settings::director_pack());
    }));
}

}  // namespace velkaro::film_review
