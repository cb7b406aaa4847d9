// The tool objects of the interface tools that operate Velkaro's own windows, the
// demonstration scripts, recording and the filming stage.
#include "mcp/tool_definitions.h"
#include "mcp/tool_schema.h"

namespace velkaro::mcp::definition {

using namespace schema;

namespace {

Json window_prop(std::string_view description) {
    return one_of("string", {"zoom-export", "settings"}, description);
}

constexpr std::string_view kDefaultEditor = "Default: the editor.";

}  // namespace

Json list_ui_targets() {
    return tool(
        "list_ui_targets",
        "Lists the controls you can operate in a Velkaro window: by default the editor; with window \"settings\" the "
        "home window, whose tabs are targets too (tab.recording, tab.library, tab.cursor, tab.effects, tab.voice, "
        "tab.cursor-editor, tab.ai, tab.workshop, tab.shortcuts, tab.general): click one to list its controls. The list is read from the page itself, not from an "
        "accessibility-tree scan, so the call is cheap even while AI drafting or voicing runs.\n\n"
        "Each target carries `id` (independent of the interface language, e.g. \"ai.read_first\", \"ai.draft\", "
        "\"voice.all\", \"subs.from_script\", \"export.start\"), `label` (in the current interface language), `kind`, "
        "`rect` {x,y,w,h} in screen physical pixels with the DPI scale and the window position already applied — "
        "ready to aim a cursor at — `enabled`, `busy` (a heavy job behind this control is running), `visible` and "
        "`stable`. The answer also carries the window's client rectangle, `dpr` and `heavyWorkRunning`; while that is "
        "true, do not poll — wait for the job with get_task_status or get_video_status.\n\n"
        "`includeUntagged` also shows buttons and inputs that have no label id yet; their ids \"auto.N\" hold only for "
        "the current layout and language.\n\n"
        "Clicking \"export.start\" first runs a quick pre-export check; when it finds problems a popover lists them "
        "(\"precheck.item.N\" jumps to an item); \"precheck.proceed\" exports anyway and \"precheck.back\" returns. The "
        "export tool never stops for this check, while create_video stops before exporting and get_video_status "
        "reports the stage \"precheck_blocked\".",
        object({
            {"window", window_prop("Which window to list (default \"zoom-export\", the editor). The home window is "
                                   "\"settings\". Every ui tool and every script step takes the same argument.")},
            {"includeUntagged", flag("Also list controls that have no stable id yet (default false).")},
            {"onlyVisible", flag("Hide controls scrolled out of view (outside the viewport or clipped by a scrolling "
                                 "panel); default true. The ui tools scroll such controls into view by themselves.")},
        }));
}

Json ui_hover() {
    return tool("ui_hover",
                "Moves the real cursor to a control (its id from list_ui_targets) along a human-looking curve and "
                "rests on it. A control scrolled out of view is first scrolled into the centre, smoothly and on "
                "camera; pass scroll false to forbid that. A control inside a collapsed panel does not exist on the "
                "page — open the panel first.\n\n"
                "The viewer sees the cursor travel, so Velkaro's own cursor effects and its recorded input capture the "
                "movement. Only Velkaro's own controls are reachable: refuses when another window covers the spot. "
                "Does not take the focus.",
                object(
                    {
                        {"id", str("Control id from list_ui_targets.")},
                        {"window", window_prop(kDefaultEditor)},
                        {"dwellMs", num("How long to rest on the control (default 400, at most 10000).")},
                        {"scroll", flag("Scroll the control into view when it is outside (default true).")},
                        {"speed", num("Travel speed multiplier, 0.25 to 4 (default 1).")},
                    },
                    {"id"}));
}

Json ui_click() {
    return tool("ui_click",
                "Glides the real cursor to a control and clicks it: pause, press, release. Refuses disabled or busy "
                "controls; with waitIdle true it first waits for the job behind the control to finish (that wait "
                "never polls the page while AI drafting or voicing runs). Refuses when another window covers the "
                "spot.",
                object(
                    {
                        {"id", str("Control id from list_ui_targets.")},
                        {"window", window_prop(kDefaultEditor)},
                        {"button", one_of("string", {"left", "right"})},
                        {"waitIdle", flag("If the control is busy, wait (up to timeoutSec, default 60, at most 1800) "
                                          "until it is idle. Default false.")},
                        {"timeoutSec", num()},
                        {"dwellMs", num("Pause on the control before pressing (default 250).")},
                        {"afterMs", num("Pause after the click so its effect is on camera (default 300).")},
                        {"speed", num()},
                    },
                    {"id"}));
}

Json ui_type() {
    return tool("ui_type",
                "Types text with human-like timing. With \"id\" it first clicks that input to focus it; without, it "
                "types into the current focus. Refuses unless the foreground window is Velkaro, so keystrokes can "
                "never land in another application.",
                object({
                    {"text", str("The text to type, up to 2000 characters; a line break presses Enter.")},
                    {"id", str("Input control id to click first.")},
                    {"window", window_prop(kDefaultEditor)},
                    {"clear", flag("Select all and delete before typing.")},
                    {"pressEnter", flag()},
                    {"delayMs", num("Average delay per character (default 55, 5 to 500).")},
                }));
}

Json ui_key() {
    return tool("ui_key",
                "Presses a key or a chord in the Velkaro window, e.g. \"Enter\", \"Escape\", \"ctrl+z\", "
                "\"ctrl+shift+s\", \"Left\", \"F5\". Refuses unless the foreground window is Velkaro.",
                object(
                    {
                        {"key", str()},
                        {"times", num("Repeat count (default 1, at most 50).")},
                    },
                    {"key"}));
}

Json shoot_script_run() {
    return tool(
        "shoot_script_run",
        "Runs a whole demonstration script inside the application and returns per-step timestamps. It starts a "
        "background task: poll get_task_status, whose progress shows the current step.\n\n"
        "Script: {\"record\":bool, \"stage\":bool, \"onError\":\"stop\"|\"continue\", \"steps\":[...]}. Each step is "
        "{\"do\": hover|click|type|key|wait|pause|mark, then the arguments of that tool, \"heavy\":bool, "
        "\"note\":text}; a step's own window overrides the script's. A pause step takes `ms`; a mark step takes "
        "`label` (an in-recording milestone).\n\n"
        "With record true the runner records the demonstration itself and ALWAYS stops the recording at the end; "
        "with stage true it sets the stage first and ALWAYS restores it.\n\n"
        "Heavy jobs stay off the recording: when a click starts AI drafting or voicing (detected automatically, or "
        "forced with heavy true), the recording segment is closed right after the click, the runner waits for the job "
        "to finish without touching the page, then opens a new segment.\n\n"
        "Result: {steps:[{i,do,ok,startMs,endMs,segment,result|error}], "
        "segments:[{path,telemetryPath,clicks:[{t,x,y,step}]}]}. clicks[].step maps each real click in the video to "
        "the script step that made it — the click timetable for re-timing narration.\n\n"
        "dryRun true validates without touching the screen.",
        object(
            {
                {"steps", list("object")},
                {"record", flag()},
                {"stage", flag()},
                {"onError", one_of("string", {"stop", "continue"})},
                {"window", window_prop("Default window for every step; a step's own window overrides it.")},
                {"dryRun", flag()},
            },
            {"steps"}));
}

Json ui_wait() {
    return tool("ui_wait",
                "Waits for a condition: {ms} a fixed pause; {id, busy:false} or {id, enabled:true} a control's state; "
                "{text} text appearing anywhere on the editor page (case-insensitive). While a heavy job (AI drafting "
                "or voicing) runs, it sleeps without reading the page and checks once when the job ends. Errors on "
                "time-out.",
                object({
                    {"ms", num()},
                    {"id", str()},
                    {"window", window_prop(kDefaultEditor)},
                    {"busy", flag("With id: wait until busy is false.")},
                    {"enabled", flag("With id: wait until enabled is true.")},
                    {"text", str()},
                    {"timeoutSec", num("Time limit in seconds (default 60, at most 7200).")},
                }));
}

Json record_start() {
    return tool("record_start",
                "Starts a screen recording with the same recorder as the recording hotkey and the user's saved capture "
                "settings. Keeps state and is never a toggle: when a recording is already running it returns an error "
                "instead of flipping it. Returns once the recording has actually begun; a countdown of about 3.5 s "
                "can come first. Finish heavy jobs (AI drafting, voicing) before this call — never run them while "
                "recording. Pairs with record_stop.",
                no_arguments());
}

Json record_stop() {
    return tool("record_stop",
                "Stops the recording started by record_start; returns an error when nothing is recording and never "
                "toggles. Waits for the file to be finalised, then returns {path, project, telemetryPath, "
                "clicks:[{t,button,x,y}]}. clicks is the click timetable, t in seconds from the start of the file, "
                "for aligning narration or cuts to what was clicked.",
                no_arguments());
}

Json stage_begin() {
    return tool("stage_begin",
                "Sets the stage for filming a demonstration: minimizes the other open windows, hides the taskbar (the "
                "desktop's panels and docks) and centres the editor window. Everything needed to undo it is written "
                "to disk before anything changes, so stage_end — or the next start of the application, even after a "
                "crash — puts it all back. Only collapses, hides and restores windows; never reads or changes their "
                "content. It also minimizes the window your own assistant runs in; stage_end restores it. Errors when "
                "a stage is already in effect. A solid or gradient backdrop is not covered yet.",
                object({
                    {"hideTaskbar", flag("Default true.")},
                    {"minimizeOthers", flag("Minimize other applications' windows (default true).")},
                    {"centerEditor", flag("Centre the Velkaro editor window (default true).")},
                }));
}

Json stage_end() {
    return tool("stage_end",
                "Undoes stage_begin: shows the taskbar, restores the minimized windows, puts the editor back. "
                "Idempotent. If a stage was left half-finished, \"stage_restore\" is an alias of this tool for "
                "recovering it.",
                no_arguments());
}

}  // namespace velkaro::mcp::definition
