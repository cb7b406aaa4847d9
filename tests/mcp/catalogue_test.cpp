// The tool definitions of the catalogue: every input schema is a JSON Schema object of the
// restricted form MCP clients read ("type" "object", "properties", "required" naming
// listed properties), with the keywords, member order and numbers the tools promise, and
// "tools/list" serves exactly these objects.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/catalogue.h"
#include "mcp/jsonrpc.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

std::vector<std::string> keys_of(const Json& o) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    return keys;
}

const Json& tool_named(const Json& tools, std::string_view name) {
    for (const auto& t : tools)
        if (t.at("name") == name) return t;
    throw std::runtime_error("no tool " + std::string(name));
}

// The order property keywords are written in; "description" last.
const std::vector<std::string> kKeywordOrder = {"type",    "enum",    "items",       "properties", "required",
                                                "minItems", "maxItems", "minimum",  "maximum",    "description"};

// Checks one property schema (or an items schema) and everything nested in it; `where`
// names it in failures.
void check_property(const Json& p, const std::string& where, bool description_before_items) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(p.is_object());
    const auto keys = keys_of(p);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "type");
    static const std::set<std::string> kTypes = {"string", "number", "boolean", "array", "object"};
    const std::string type = p.at("type").get<std::string>();
    EXPECT_TRUE(kTypes.contains(type)) << type;
    std::vector<std::string> order = kKeywordOrder;
    if (description_before_items) {
        order.erase(std::find(order.begin(), order.end(), "description"));
        order.insert(std::find(order.begin(), order.end(), "items"), "description");
    }
    std::size_t last = 0;
    for (const auto& k : keys) {
        const auto at = std::find(order.begin(), order.end(), k);
        ASSERT_NE(at, order.end()) << "keyword not used by MCP clients: " << k;
        const auto pos = static_cast<std::size_t>(at - order.begin());
        EXPECT_GE(pos, last) << k << " out of order";
        last = pos;
    }
    EXPECT_EQ(p.contains("items"), type == "array");
    if (p.contains("description")) {
        ASSERT_TRUE(p.at("description").is_string());
        EXPECT_FALSE(p.at("description").get<std::string>().empty());
    }
    if (p.contains("enum")) {
        const Json& e = p.at("enum");
        ASSERT_TRUE(e.is_array());
        EXPECT_FALSE(e.empty());
        std::set<std::string> seen;
        for (const auto& v : e) {
            EXPECT_TRUE(type == "number" ? v.is_number_integer() && v.get<long long>() >= 0 : v.is_string()) << v.dump();
            EXPECT_TRUE(seen.insert(v.dump()).second) << "repeated enum value " << v.dump();
        }
    }
    for (const char* bound : {"minItems", "maxItems", "minimum", "maximum"}) {
        if (p.contains(bound)) EXPECT_TRUE(p.at(bound).is_number_integer() && p.at(bound).get<long long>() >= 0) << bound;
    }
    if (p.contains("minItems") && p.contains("maxItems")) EXPECT_LE(p.at("minItems"), p.at("maxItems"));
    if (p.contains("minimum") || p.contains("maximum")) EXPECT_EQ(type, "number");
    if (p.contains("items")) check_property(p.at("items"), where + ".items", false);
    if (p.contains("properties")) {
        EXPECT_EQ(type, "object");
        for (const auto& [name, sub] : p.at("properties").items()) check_property(sub, where + "." + name, false);
    }
}

TEST(ToolDefinitions, EverySchemaIsAnObjectSchemaClientsAccept) {
    const Json tools = build_mcp_tools();
    ASSERT_EQ(tools.size(), 41u);
    for (const auto& t : tools) {
        const std::string name = t.at("name").get<std::string>();
        SCOPED_TRACE(name);
        ASSERT_TRUE(t.at("description").is_string());
        const std::string description = t.at("description").get<std::string>();
        EXPECT_GE(description.size(), 40u);
        EXPECT_TRUE(is_valid_utf8(description));
        const Json& s = t.at("inputSchema");
        const auto keys = keys_of(s);
        EXPECT_TRUE(keys == (std::vector<std::string>{"type", "properties"}) ||
                    keys == (std::vector<std::string>{"type", "properties", "required"}))
            << s.dump();
        EXPECT_EQ(s.at("type"), "object");
        ASSERT_TRUE(s.at("properties").is_object());
        for (const auto& [prop, p] : s.at("properties").items())
            check_property(p, name + "." + prop, name == "attach_context" && prop == "steps");
        if (s.contains("required")) {
            const Json& r = s.at("required");
            ASSERT_TRUE(r.is_array());
            EXPECT_FALSE(r.empty()) << "an empty required array is written as no key";
            std::set<std::string> seen;
            for (const auto& n : r) {
                ASSERT_TRUE(n.is_string());
                EXPECT_TRUE(s.at("properties").contains(n.get<std::string>())) << n;
                EXPECT_TRUE(seen.insert(n.get<std::string>()).second);
            }
        }
    }
}

TEST(ToolDefinitions, RequiredArgumentsPerTool) {
    const std::map<std::string, std::vector<std::string>> required = {
        {"mark_milestone", {"label"}},        {"apply_ops", {"ops", "expectProject"}},
        {"get_frame", {"t"}},                 {"draft_narration", {"expectProject"}},
        {"refit_narration", {"expectProject"}}, {"voice_narration", {"expectProject"}},
        {"auto_chapters", {"expectProject"}}, {"cut_silence", {"expectProject"}},
        {"match_loudness", {"expectProject"}}, {"save_project", {"expectProject"}},
        {"add_motion_card", {"expectProject"}}, {"undo", {"expectProject"}},
        {"redo", {"expectProject"}},          {"get_output_frame", {"t"}},
        {"ui_hover", {"id"}},                 {"ui_click", {"id"}},
        {"ui_key", {"key"}},                  {"shoot_script_run", {"steps"}},
    };
    for (const auto& t : build_mcp_tools()) {
        const std::string name = t.at("name").get<std::string>();
        const Json& s = t.at("inputSchema");
        const auto want = required.find(name);
        if (want == required.end()) {
            EXPECT_FALSE(s.contains("required")) << name;
            continue;
        }
        ASSERT_TRUE(s.contains("required")) << name;
        EXPECT_EQ(s.at("required").get<std::vector<std::string>>(), want->second) << name;
    }
}

TEST(ToolDefinitions, PropertiesInTheirOrderAndTheOnesWithoutDescription) {
    const Json tools = build_mcp_tools();
    const std::map<std::string, std::vector<std::string>> order = {
        {"create_video",
         {"source", "sources", "window", "goal", "audience", "feel", "tone", "format", "layout", "guideKind",
          "duration", "range", "narration", "style", "persona", "voice", "resolution", "language", "sfx"}},
        {"attach_context", {"source", "task", "files", "commands", "summary", "steps", "cwd", "sessionId"}},
        {"dub_subtitles",
         {"action", "expectProject", "language", "track", "clearTrack", "allowPaidVoice", "cueIds", "voice", "speed",
          "tone"}},
        {"export",
         {"action", "filename", "expectProject", "aspect", "resolution", "fps", "motionBlur", "shutterAngle", "sfx",
          "reveal"}},
        {"add_motion_card",
         {"expectProject", "style", "title", "subtitle", "label", "t", "prompt", "spec", "name", "id"}},
        {"ui_click", {"id", "window", "button", "waitIdle", "timeoutSec", "dwellMs", "afterMs", "speed"}},
        {"ui_key", {"key", "times"}},
        {"shoot_script_run", {"steps", "record", "stage", "onError", "window", "dryRun"}},
        {"ui_wait", {"ms", "id", "window", "busy", "enabled", "text", "timeoutSec"}},
        {"cut_silence", {"expectProject", "noiseDb", "minDurSec", "detectOnly"}},
    };
    for (const auto& [name, props] : order)
        EXPECT_EQ(keys_of(tool_named(tools, name).at("inputSchema").at("properties")), props) << name;
    EXPECT_EQ(keys_of(tool_named(tools, "attach_context").at("inputSchema").at("properties").at("steps").at("items")
                          .at("properties")),
              (std::vector<std::string>{"title", "detail", "before", "after", "evidence", "card"}));

    // Every property without a description, as "tool.property" ("steps.*" for the step object).
    const std::set<std::string> bare = {
        "attach_context.cwd", "attach_context.sessionId", "attach_context.steps.title",
        "attach_context.steps.detail", "attach_context.steps.before", "attach_context.steps.after",
        "mark_milestone.source", "review_cut.requireCaptions", "review_cut.requireVoiceover",
        "ui_click.button", "ui_click.timeoutSec", "ui_click.speed", "ui_type.pressEnter", "ui_key.key",
        "shoot_script_run.steps", "shoot_script_run.record", "shoot_script_run.stage", "shoot_script_run.onError",
        "shoot_script_run.dryRun", "ui_wait.id", "ui_wait.text",
    };
    std::set<std::string> found;
    for (const auto& t : tools) {
        for (const auto& [prop, p] : t.at("inputSchema").at("properties").items()) {
            const std::string here = t.at("name").get<std::string>() + "." + prop;
            if (!p.contains("description")) found.insert(here);
            if (p.contains("items") && p.at("items").contains("properties"))
                for (const auto& [sub, q] : p.at("items").at("properties").items())
                    if (!q.contains("description")) found.insert(here + "." + sub);
        }
    }
    EXPECT_EQ(found, bare);
}

TEST(ToolDefinitions, SchemaValuesTheToolsPromise) {
    const Json tools = build_mcp_tools();
    auto prop = [&](std::string_view tool, std::string_view p) -> const Json& {
        return tool_named(tools, tool).at("inputSchema").at("properties").at(std::string(p));
    };
    const std::vector<std::tuple<std::string, std::string, std::string>> exact = {
        {"create_video", "sources", R"({"type":"array","items":{"type":"string"},"minItems":2,)"},
        {"create_video", "range", R"({"type":"array","items":{"type":"number"},"minItems":2,"maxItems":2,)"},
        {"create_video", "window", R"({"type":"string","enum":["hidden","visible"],)"},
        {"create_video", "resolution", R"({"type":"string","enum":["original","4k","2k","1080p","720p"],)"},
        {"review_cut", "targetDurationSec", R"({"type":"array","items":{"type":"number","minimum":0},"minItems":2,"maxItems":2,)"},
        {"auto_fix", "rounds", R"({"type":"number","minimum":1,"maximum":2,)"},
        {"get_preview_frame", "maxWidth", R"({"type":"number","minimum":160,)"},
        {"get_output_frame", "maxWidth", R"({"type":"number","minimum":160,)"},
        {"ui_wait", "ms", R"({"type":"number","minimum":0,)"},
        {"ui_wait", "timeoutSec", R"({"type":"number","minimum":1,"maximum":7200,)"},
        {"export", "fps", R"({"type":"number","enum":[24,30,60],)"},
        {"export", "shutterAngle", R"({"type":"number","minimum":45,"maximum":180,)"},
        {"add_motion_card", "spec", R"({"type":"object","description")"},
        {"apply_ops", "ops", R"({"type":"array","items":{"type":"object"},"description")"},
        {"shoot_script_run", "steps", R"({"type":"array","items":{"type":"object"}})"},
        {"ui_click", "button", R"({"type":"string","enum":["left","right"]})"},
        {"dub_subtitles", "tone", R"({"type":"string","enum":["auto","none","hype","fun","pro","calm","warm"],)"},
        {"attach_context", "steps", R"({"type":"array","description":)"},
        {"mark_milestone", "source", R"({"type":"string"})"},
    };
    for (const auto& [tool, p, start] : exact)
        EXPECT_TRUE(prop(tool, p).dump().starts_with(start)) << tool << "." << p << ": " << prop(tool, p).dump();
    for (const char* tool : {"list_ui_targets", "ui_hover", "ui_click", "ui_type", "ui_wait", "shoot_script_run"})
        EXPECT_EQ(prop(tool, "window").at("enum").dump(), R"(["zoom-export","settings"])") << tool;
    EXPECT_FALSE(tool_named(tools, "ui_key").at("inputSchema").at("properties").contains("window"));
    for (const char* tool : {"get_transcript", "privacy_scan", "get_persona", "get_project_info", "record_start",
                             "record_stop", "stage_end"})
        EXPECT_EQ(tool_named(tools, tool).at("inputSchema").dump(), R"({"type":"object","properties":{}})") << tool;
    for (const char* tool : {"ui_hover", "ui_click", "ui_type", "ui_wait"})
        EXPECT_EQ(prop(tool, "window").at("description"), "Default: the editor.") << tool;
    EXPECT_EQ(prop("match_loudness", "clipIds").at("description"), "Voice clip ids from get_timeline; omit for all.");
    EXPECT_EQ(prop("get_recent_recordings", "limit").at("description"), "Max entries (default 10).");
    EXPECT_EQ(prop("stage_begin", "hideTaskbar").at("description"), "Default true.");
    EXPECT_EQ(prop("export", "expectProject").at("description"), "Required projectToken from get_timeline on start.");
    for (const char* tool : {"save_project", "add_motion_card", "undo", "redo", "match_loudness"})
        EXPECT_EQ(prop(tool, "expectProject").at("description"), "Required projectToken from get_timeline.") << tool;
}

TEST(ToolDefinitions, DescriptionsCarryThePhrasesAgentsLookFor) {
    const Json tools = build_mcp_tools();
    const std::string async =
        "ASYNC: returns a taskId immediately; poll get_task_status until it says done, then read its result.";
    const std::vector<std::pair<std::string, std::vector<std::string>>> phrases = {
        {"get_recent_recordings", {"\".velkaro\"", "\"films\"", "\"my latest recording\"", "newest first"}},
        {"create_video",
         {"HIGH-LEVEL:", "\"latest\"", "\"<recording>_quickedit.velkaro\"", "\"_quickedit-2\"", "\"-3\"",
          "\"existingProjects\"", "\"stitching\"", "\"visible\"", "\"privacy_review\"", "\"precheck_blocked\"",
          "\"youtube_short\"", "\"1:1\"", "24", "10 to 180"}},
        {"attach_context", {"24 hours", "\"integrations/claude-code\"", "Text only"}},
        {"mark_milestone", {"\"build passed\"", "\"feature works in browser\"", "\"tests green\""}},
        {"get_task_status", {"\"running\"", "\"done\"", "\"failed\"", "`elapsedSec`", "Only one long job"}},
        {"get_video_status", {"reveal", "\"precheck_blocked\"", "`stageDetail`", "`qa`", "`needsReview`",
                              "`cardTimesOut`", "`preFix`", "1.35", "`durationToFitAll`"}},
        {"auto_fix", {"<name>_fixed.mp4", "\"undo\"", "\"before_export\"", "2 rounds"}},
        {"check_film", {"\"pass\"", "\"fix\"", "`blocking`", "\"before_export\""}},
        {"get_timeline", {"`projectToken`", "`expectProject`", "`gameEventsInfo`", "`isOpponent`", "6400"}},
        {"apply_ops", {"del_range", "add_text", "edit_sub", "dub_cues", "fit_seams", "add_spotlight",
                       "add_highlight", "set_transition", "add_redact", "add_arrow", "add_box", "add_insert",
                       "set_insert", "set_cursor_hidden", "\"the creator is pointing at this\"", "①②③", "0.25–8"}},
        {"get_preview_frame", {"LOOK AT YOUR OWN WORK"}},
        {"get_frame", {"LOOK at the video"}},
        {"get_output_frame", {"LOOK at the FINISHED file", "OUTPUT seconds"}},
        {"dub_subtitles", {"\"start\"", "\"status\"", "`allowPaidVoice`", "`currentSpeed`", "`currentTone`"}},
        {"refit_narration", {"6 s", "trimReview: {ok, problems}", "extendedSec"}},
        {"voice_narration", {"background", "`levels`", "`overlaps`", "`truncated`"}},
        {"match_loudness", {"-16 LUFS"}},
        {"review_cut", {"LANGUAGE-AWARE"}},
        {"save_project", {"CALL THIS", "\".velkaro\""}},
        {"add_motion_card", {"\"Packaging ▸ Motion card\"", "\"vibeParticle\"", "\"{title}\"", "\"{subtitle}\"",
                             "\"{label}\"", "\"techy, gold title, slow\"", "\"slower, make the line gold\""}},
        {"export", {"{\"action\":\"start\"}", "{\"action\":\"status\"}", "{\"action\":\"cancel\"}"}},
        {"list_ui_targets", {"\"ai.read_first\"", "\"export.start\"", "\"auto.N\"", "\"precheck.item.N\"",
                             "\"precheck.proceed\"", "\"precheck.back\"", "`heavyWorkRunning`"}},
        {"ui_key", {"\"Enter\"", "\"Escape\"", "\"ctrl+z\"", "\"ctrl+shift+s\"", "\"Left\"", "\"F5\""}},
        {"shoot_script_run", {"ALWAYS", "dryRun", "clicks[].step"}},
        {"stage_end", {"\"stage_restore\"", "Idempotent"}},
    };
    for (const auto& [tool, want] : phrases) {
        const std::string d = tool_named(tools, tool).at("description").get<std::string>();
        for (const auto& p : want) EXPECT_NE(d.find(p), std::string::npos) << tool << " lacks " << p;
    }
    const std::set<std::string> asynchronous = {"draft_narration", "voice_narration", "auto_chapters",
                                                "cut_silence",     "privacy_scan",    "match_loudness"};
    for (const auto& t : tools) {
        const std::string name = t.at("name").get<std::string>();
        const std::string d = t.at("description").get<std::string>();
        EXPECT_EQ(d.find(async) != std::string::npos, asynchronous.contains(name)) << name;
    }
    // The interface tools write no character outside ASCII but the em dash.
    const Json interface_tools = build_ui_tools();
    ASSERT_EQ(interface_tools.size(), 11u);
    EXPECT_EQ(interface_tools.front().at("name"), "list_ui_targets");
    for (const auto& t : interface_tools) {
        std::string d = t.dump();
        for (std::size_t at = d.find("—"); at != std::string::npos; at = d.find("—")) d.erase(at, 3);
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << t.at("name");
    }
}

// The list clients are served, as it was recorded (tests/mcp/golden/tools_list.json, the
// list written with an indent of 2): a change to a name, a description, a schema or their
// order shows here as a difference to confirm.
TEST(ToolDefinitions, ToolsListIsTheRecordedOne) {
    const auto golden = std::filesystem::path(VELKARO_SOURCE_DIR) / "tests/mcp/golden/tools_list.json";
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    const std::string recorded{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(build_mcp_tools().dump(2) + "\n", recorded);
}

TEST(ToolDefinitions, ToolsListServesTheCatalogueAndCopiesStayApart) {
    auto reply = handle_jsonrpc(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/list"}}, {});
    EXPECT_EQ(reply.at("result").at("tools").dump(), build_mcp_tools().dump());
    EXPECT_EQ(keys_of(reply.at("result")), (std::vector<std::string>{"tools"}));
    // The reply written once and reused is the same text, whatever the id.
    for (const Json& id : {Json(7), Json("a\"b"), Json(nullptr)}) {
        const Json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}};
        EXPECT_EQ(tools_list_reply_text(msg), handle_jsonrpc(msg, {}).dump());
    }
    EXPECT_FALSE(tools_list_reply_text({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}).has_value());
    Json copy = build_ui_tools();
    copy[7]["inputSchema"]["properties"]["x"] = 1;  // record_start
    EXPECT_EQ(build_ui_tools()[8].at("inputSchema").dump(), R"({"type":"object","properties":{}})");
    EXPECT_EQ(build_mcp_tools()[37].at("inputSchema").dump(), R"({"type":"object","properties":{}})");
}

}  // namespace
}  // namespace velkaro::mcp
