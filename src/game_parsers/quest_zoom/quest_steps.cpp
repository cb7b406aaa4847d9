// The step-name prompt of a quest line and the strict check of the model's names.
#include "game_parsers/quest_zoom/quest_steps.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "director/prompt_parts/prompt_parts.h"
#include "settings/prompt_pack.h"
#include "util/json_loose.h"
#include "util/obf.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace velkaro::quest_zoom {
namespace {

using records::Field;

struct StepsReq {
    std::optional<std::vector<QuestStep>> steps;
    std::optional<std::string> lang;
    std::optional<std::string> raw;
    std::optional<std::string> rejected;
};

struct OptionalStep {
    std::optional<std::string> name, objective, npc;
};

Result<QuestStep> read_step(const Json& v) {
    static const std::vector<Field<OptionalStep>> fields = {
        records::optional_field("name", &OptionalStep::name, &records::read_text),
        records::optional_field("objective", &OptionalStep::objective, &records::read_text),
        records::optional_field("npc", &OptionalStep::npc, &records::read_text),
    };
    auto r = records::read_record(v, "QuestStep", fields, {0, false});
    if (!r) return std::unexpected(r.error());
    return QuestStep{r->name.value_or(""), r->objective.value_or(""), r->npc.value_or("")};
}

Result<std::vector<QuestStep>> read_steps(const Json& v) { return records::read_list_of(v, &read_step); }

Result<StepsReq> read_steps_req(const Json& payload) {
    const Json* v = &payload;
    if (payload.is_object()) {
        if (auto it = payload.find("payload"); it != payload.end()) v = &*it;
    }
    static const std::vector<Field<StepsReq>> fields = {
        records::optional_field("steps", &StepsReq::steps, &read_steps),
        records::optional_field("lang", &StepsReq::lang, &records::read_text),
        records::optional_field("raw", &StepsReq::raw, &records::read_text),
        records::optional_field("rejected", &StepsReq::rejected, &records::read_text),
    };
    return records::read_record(*v, "Req", fields, {0, false});
}

std::size_t char_count(std::string_view s) { return utf8_code_points(s).size(); }

bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every step needs a readable objective, and a line of one step needs no names.
Result<void> check_steps(const std::vector<QuestStep>& steps) {
    bool ok = steps.size() >= 2;
    for (std::size_t i = 0; ok && i < steps.size(); ++i) ok = char_count(trim_unicode_white(steps[i].objective)) >= 4;
    if (!ok) return fail_text("quest_step_names: a step's quest goal could not be read, so no names are made");
    return {};
}

// Trimmed, then stripped of quotes, brackets and punctuation around the name.
std::string clean_name(const Json& v) {
    if (!v.is_string()) return {};
    static constexpr char32_t kStrip[] = {U'「', U'」', U'『', U'』', U'"', U'\'', U'“',
                                          U'”', U'。', U'.',  U',',  U'，', U'、', U' '};
    const auto cps = utf8_code_points(trim_unicode_white(v.get_ref<const std::string&>()));
    auto stripped = [](char32_t c) { return std::find(std::begin(kStrip), std::end(kStrip), c) != std::end(kStrip); };
    std::size_t b = 0, e = cps.size();
    while (b < e && stripped(cps[b])) ++b;
    while (e > b && stripped(cps[e - 1])) --e;
    return utf8_from_code_points(std::span(cps).subspan(b, e - b));
}

// A name holds a pair of neighbouring CJK characters found side by side in the step's
// text, or a whole run of three or more ASCII letters and digits found there in any case.
bool grounded(const std::vector<char32_t>& name, const QuestStep& step) {
    const std::string text = step.name + " " + step.objective + " " + step.npc;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (is_cjk(name[i]) && is_cjk(name[i + 1]) &&
            text.find(utf8_from_code_points(std::span(name).subspan(i, 2))) != std::string::npos)
            return true;
    }
    const std::string lower = unicode_lower(text);
    for (std::size_t i = 0; i < name.size();) {
        if (!is_ascii_alnum(name[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < name.size() && is_ascii_alnum(name[j])) ++j;
        if (j - i >= 3 && lower.find(ascii_lower(utf8_from_code_points(std::span(name).subspan(i, j - i)))) !=
                              std::string::npos)
            return true;
        i = j;
    }
    return false;
}

Result<void> check_name(std::size_t i, const std::string& name, std::size_t limit, const QuestStep& step) {
    const auto cps = utf8_code_points(name);
    const std::size_t c = cps.size();
    const bool cjk = std::any_of(cps.begin(), cps.end(), is_cjk);
    const bool digits_only = std::all_of(cps.begin(), cps.end(), [](char32_t x) { return x >= '0' && x <= '9'; });
    if (c == 0 || (cjk && c < 2) || (!cjk && c > 28) || digits_only)
        return fail("quest_step_names: name {} \"{}\" has the wrong length", i, name);
    if (cjk && c > limit) return fail("quest_step_names: name {} \"{}\" has the wrong length: {} characters, at most {}", i, name, c, limit);
    if (!grounded(cps, step)) return fail("quest_step_names: name {} \"{}\" has no ground in that quest's panel text", i, name);
    return {};
}

// Letters and digits only, lower-cased: names that differ in nothing else are alike.
std::string name_key(const std::string& name) {
    std::vector<char32_t> kept;
    for (char32_t c : utf8_code_points(name)) {
        if (is_unicode_alnum(c)) kept.push_back(c);
    }
    return unicode_lower(utf8_from_code_points(kept));
}

}  // namespace

std::size_t step_name_limit(std::size_t n) {
    const std::size_t g = std::max<std::size_t>(1, (n + 4) / 5);
    const std::size_t s = (n + g - 1) / g;
    return s < 5 ? 10 : 6;
}

std::string format_step_line(std::size_t i, const QuestStep& step) {
    const std::string_view npc = trim_unicode_white(step.npc);
    return fmt::format("#{} quest「{}」 — objective: {}{}", i, trim_unicode_white(step.name),
                       first_chars(trim_unicode_white(step.objective), 200),
                       npc.empty() ? std::string() : fmt::format(" — turned in to: {}", npc));
}

Result<std::string> build_step_names_prompt(const Json& pack, const std::vector<QuestStep>& steps,
                                            std::string_view lang, std::string_view rejected) {
    if (auto ok = check_steps(steps); !ok) return std::unexpected(ok.error());
    const std::size_t n = steps.size();
    std::string lines;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) lines += '\n';
        lines += format_step_line(i + 1, steps[i]);
    }
    const auto& language = director::lookup_narration_language(lang);
    auto prompt = director::fill_prompt_template(
        pack, "questStepNames",
        {{"steps", std::move(lines)}, {"n", std::to_string(n)}, {"langName", std::string(language.name)}});
    if (!prompt) return std::unexpected(prompt.error());
    const std::size_t limit = step_name_limit(n);
    std::string out = std::move(*prompt);
    out += VK_TEXT("\n\nRules for the names:\n- Give exactly ");
    out += std::to_string(n);
    out += VK_TEXT(" names, one for each step, in the order of the steps.\n- A name in Chinese, Japanese or Korean "
                   "has from 2 to ");
    out += std::to_string(limit);
    out += VK_TEXT(" characters; a name of ");
    out += std::to_string(limit + 1);
    out += VK_TEXT(
        " characters or more is refused. A name in other letters has at most 28 characters and is never "
        "a bare number.\n- Take the words of each name from that step's own quest name, objective or "
        "person: two characters side by side in the panel text, or a whole word of three letters or "
        "more. Invent nothing.\n- No two names may be alike.\nAnswer with JSON only: "
        "{\"labels\": [\"name of step 1\", \"name of step 2\"]}");
    const std::string_view why = trim_unicode_white(rejected);
    if (!why.empty()) {
        out += VK_TEXT("\n\nYour previous answer was refused: ");
        out += first_chars(why, 160);
        out += VK_TEXT("\nWrite the answer again with exactly ");
        out += std::to_string(n);
        out += VK_TEXT(" names, keeping every rule above and mending what was refused.");
    }
    return out;
}

Result<std::vector<std::string>> check_step_names(const std::vector<QuestStep>& steps, std::string_view raw) {
    if (auto ok = check_steps(steps); !ok) return std::unexpected(ok.error());
    std::optional<Json> doc = find_json_with_key(raw, "labels");
    if (!doc) doc = parse_json_loose(raw);
    if (!doc) return fail_text("quest_step_names: the answer is not JSON");
    if (!doc->is_object() || !doc->contains("labels") || !(*doc)["labels"].is_array())
        return fail_text("quest_step_names: the answer has no labels");
    std::vector<std::string> names;
    for (const auto& v : (*doc)["labels"]) names.push_back(clean_name(v));
    const std::size_t n = steps.size();
    if (names.size() != n) return fail("quest_step_names: {} names were asked for, {} given", n, names.size());
    const std::size_t limit = step_name_limit(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto ok = check_name(i + 1, names[i], limit, steps[i]); !ok) return std::unexpected(ok.error());
    }
    std::vector<std::string> keys;
    for (const auto& name : names) {
        std::string key = name_key(name);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return fail("quest_step_names: the name \"{}\" is given twice", name);
        keys.push_back(std::move(key));
    }
    return names;
}

Result<Json> quest_step_names_prompt(const Json& payload) {
    auto req = read_steps_req(payload);
    if (!req) return fail("quest_step_names_prompt: {}", req.error().message);
    auto prompt = build_step_names_prompt(settings::director_pack(), req->steps.value_or(std::vector<QuestStep>{}),
                                          req->lang.value_or(""), req->rejected.value_or(""));
    if (!prompt) return std::unexpected(prompt.error());
    return Json(std::move(*prompt));
}

Result<Json> quest_step_names_apply(const Json& payload) {
    auto req = read_steps_req(payload);
    if (!req) return fail("quest_step_names_apply: {}", req.error().message);
    auto names = check_step_names(req->steps.value_or(std::vector<QuestStep>{}), req->raw.value_or(""));
    if (!names) return std::unexpected(names.error());
    return Json(std::move(*names));
}

}  // namespace velkaro::quest_zoom
