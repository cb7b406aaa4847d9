// The tool objects of the recordings, the video job, the agents' work records, milestones
// and the job status.
#include "mcp/tool_definitions.h"

#include "mcp/tool_schema.h"

namespace velkaro::mcp::definition {

using namespace schema;

Json get_recent_recordings() {
    return tool("get_recent_recordings",
                "Lists the user's recent screen recordings from the Velkaro recording folder, newest first. For each "
                "recording: its path, when it was made, its size, whether a saved project (a \".velkaro\" file) "
                "exists, whether a separate microphone track exists, and \"films\": the finished videos Velkaro has "
                "already exported from that recording, newest first.\n\n"
                "Films are results, not recordings: never pass a film as `source` or `sources` of create_video.\n\n"
                "Use this to pick the source for create_video when the user says \"my latest recording\" or names a "
                "recording loosely. Works without an editor window.",
                object({{"limit", num("Max entries (default 10).")}}));
}

Json create_video() {
    return tool(
        "create_video",
        "HIGH-LEVEL: turns a recording into a finished video in one call. Velkaro's director does the whole job: it "
        "drops idle stretches, picks the moments worth keeping (for reels), writes the narration from what actually "
        "happened on screen (from the telemetry: clicks, windows, sites, typed text; never guessed from the pixels "
        "alone), voices it with the user's chosen voice and persona, adds captions and smart zoom, and renders an .mp4 "
        "file.\n\n"
        "The job runs in the background for minutes; poll get_video_status.\n\n"
        "`source`: omitted = the project open in the editor; \"latest\" = the newest recording, opening its newest "
        "saved project if it has one; otherwise a path from get_recent_recordings, and the editor is opened "
        "automatically. A recording path opens the raw recording, unless the editor already has that recording open, "
        "in which case the job works on what is open; a \".velkaro\" path builds on that project.\n\n"
        "The result is saved as \"<recording>_quickedit.velkaro\" next to the recording. A project the user saved "
        "under that name is never overwritten: the new project becomes \"_quickedit-2\" (then \"-3\" and so on) and "
        "the .mp4 file is named the same way. get_video_status returns the actual \"project\"; the reply of "
        "create_video lists \"existingProjects\" when the recording already had projects.\n\n"
        "`sources`, given instead of `source`, makes one video from several recordings. Velkaro first joins them, in "
        "the order given, into a single source: recordings of one size keep that size, up to 4K; mixed sizes are "
        "fitted to 1080p; each recording's click, window and typing telemetry and its agent milestones are carried "
        "over, game combat logs and quest panels are not. Then the same pipeline runs on the joined source. Joining "
        "takes seconds to minutes: the reply gives the stage \"stitching\", and get_video_status reports it until "
        "the cut starts. A set of recordings that was joined before is not joined again. At most 24 recordings. "
        "`range` cannot be combined with `sources`.\n\n"
        "The user does not need the editor open: with no editor open the job runs in an editor window that stays "
        "hidden; `window` \"visible\" shows it. get_video_status says which kind of window the job runs in "
        "(\"window\"), and its `reveal` true brings a hidden window in front of the user — do that when a stage needs "
        "a human (\"privacy_review\", \"precheck_blocked\").\n\n"
        "`goal`, `audience` and `tone` go to the director as the brief for this video only.\n\n"
        "`format`: \"youtube_short\", \"tiktok\", \"reels\", \"vertical\" and \"9:16\" give a vertical reel; "
        "\"landscape\", \"youtube\" and \"16:9\" give landscape; \"square\" and \"1:1\" give a square video.\n\n"
        "`duration` in seconds (10 to 180) makes a highlight reel of about that length; without it the cut is "
        "full-length (idle stretches sped up, nothing dropped).\n\n"
        "`narration` false skips the AI narration and the voice, so no API key is needed.",
        object({
            {"source", str("Omitted: the project open in the editor. \"latest\": the newest recording. Otherwise a "
                           "recording path or a \".velkaro\" project path.")},
            {"sources", list("string",
                             "Two or more recording paths in playing order, joined into one video (at most 24). Use "
                             "instead of `source`.",
                             2)},
            {"window", one_of("string", {"hidden", "visible"},
                              "\"hidden\" (default): when no editor window is open, the job runs in an editor window "
                              "the user never sees — nothing pops up, nothing takes the focus. \"visible\": the editor "
                              "opens in front of the user so they can watch. An editor the user already has open is "
                              "used unchanged either way.")},
            {"goal", str("What this video should explain or show, e.g. \"Explain the dark-mode feature I just "
                         "built\".")},
            {"audience", str("Who watches it, e.g. \"developers\" or \"beginners\".")},
            {"feel", one_of("string", {"auto", "precise"},
                            "\"auto\" (default) follows the style; tutorial styles decide from the content — precise "
                            "when the viewer will copy the steps, looser when the video shares experience. "
                            "\"precise\": every step with exact names and numbers and almost no asides, for viewers "
                            "who must repeat the steps exactly.")},
            {"tone", str("Tone words, e.g. \"concise\", \"friendly tutorial\", \"hype\".")},
            {"format", str("Output aspect: \"youtube_short\", \"tiktok\", \"reels\", \"vertical\", \"9:16\", \"3:4\", "
                           "\"landscape\", \"youtube\", \"16:9\", \"square\", \"1:1\". Default: the editor's current "
                           "aspect.")},
            {"layout", str("Portrait framing: \"auto\" (default), \"guide\", \"fill\", \"padded\". \"guide\" is the "
                           "tutorial layout — title and captions above, the recording in a 4:3 panel, numbered "
                           "chapter steps below — for the portrait aspects 3:4 and 9:16 only. \"auto\" picks \"guide\" "
                           "for narrated game recordings in portrait and otherwise keeps the editor's framing.")},
            {"guideKind",
             str("What a World of Warcraft highlight reel is built around: \"auto\" (default), \"quest\", \"fight\". "
                 "Applies to a highlight reel (a `duration` is given) of a World of Warcraft recording made by "
                 "Velkaro, with any layout or narration, since it needs the click telemetry. \"quest\" is a quest "
                 "walkthrough: the cut is built around the moments the player accepts and turns in quests, each gets "
                 "a zoom and a freeze on the quest panel, and the quest names become the numbered steps; quests "
                 "finished on camera come first, fights on the way fill what is left. \"fight\" takes the key fights, "
                 "the default reel rule for game recordings. \"auto\" means \"quest\" when the fights in the "
                 "recording cannot fill the target length, otherwise \"fight\". When no quest panels are found the "
                 "job falls back to \"fight\" and says so, and get_video_status then has no \"quest\" member.")},
            {"duration", num("Target length in seconds, 10 to 180; makes a highlight reel. Omitted: the video is "
                             "full-length.")},
            {"range", list("number",
                           "[start, end] in seconds of the source. Only this stretch of the recording is used: moment "
                           "selection, narration and the privacy check never look outside it. With `duration` the "
                           "reel is picked from inside the stretch; without it the cut keeps the whole stretch, idle "
                           "parts sped up. Use it when you already know where the action is (e.g. a fight window "
                           "taken from the game's combat log), so the director does not pick menus or setup screens "
                           "elsewhere in a long recording. Not with `sources`.",
                           2, 2)},
            {"narration", flag("Default true. false gives a silent cut that needs no AI key.")},
            {"style", str("Director style code: \"teach\", \"talkthrough\", \"game\", \"game_teach\", \"game_epic\", "
                          "\"game_musing\" and further codes. \"game_musing\" is a player musing about life while "
                          "playing, with punchlines and foreshadowing landed on the key moments. Omitted: videos with "
                          "agent steps use \"teach\"; otherwise the editor's current style, except that a game style "
                          "on a recording without game events falls back to \"teach\".")},
            {"persona", str("\"neutral\" (the default for agent videos) is a plain, competent technical narrator; "
                            "\"user\" narrates in the user's saved persona.")},
            {"voice", str("Narration voice key. Local Chinese voices \"zh-m2\" (male, Beijing accent, the most "
                          "stable, default for Chinese agent videos), \"zh-m1\" (male), \"zh-f1\" (female); English "
                          "\"en-f1\", \"en-m1\". Omitted: the default voice.")},
            {"resolution", one_of("string", {"original", "4k", "2k", "1080p", "720p"},
                                  "Output resolution. Default: the nearest real tier at or above the source (a 4K "
                                  "source gives \"4k\"); shorts rarely need more than 1080p.")},
            {"language", str("Narration language, e.g. \"zh\", \"en\". Default: the director's current setting.")},
            {"sfx", one_of("string", {"auto", "on", "off"},
                           "Subtle automatic sound effects at kills, deaths, insert-card and dip transitions, freeze "
                           "frames and chapter starts, quiet under narration and sparse by rule. \"auto\" (default) "
                           "takes the project's setting, which is off unless the user turned it on (games already "
                           "have their own sound design; turn it on only when the user asks). \"on\" and \"off\" also "
                           "save the choice into the project.")},
        }));
}

Json attach_context() {
    Json steps = {{"type", "array"},
                  {"description",
                   "The work step by step: one entry per step, in the order the work happened, told as a human would "
                   "tell it. The entries become the on-screen step cards, so write them for a viewer: `title` a verb "
                   "phrase of 2 to 6 words (e.g. \"Read the old notes\"), `detail` one plain sentence with the "
                   "concrete result (e.g. \"zh/en bodies are 86 lines each, addendum 33\"); add `before` and `after` "
                   "only when the step changed something nameable (e.g. \"v0.8.0\" → \"v0.8.1\", \"86 lines\" → \"100 "
                   "lines\"). Never invent numbers."},
                  {"items",
                   object({
                       {"title", str()},
                       {"detail", str()},
                       {"before", str()},
                       {"after", str()},
                       {"evidence", str("The raw command or file behind this step (optional).")},
                       {"card", str("Card layout of this step: \"terminal\" shows a command in a terminal panel; "
                                    "\"commit\" shows the commit id as the headline; \"file\" shows the changed file "
                                    "as the headline; \"diff\" shows a before/after pair and needs both `before` and "
                                    "`after`; \"state\" shows the title and one sentence only; \"none\" gives the "
                                    "step no card at all. Omitted: Velkaro picks the layout from the evidence, which "
                                    "is right most of the time — set it when that pick is wrong or a step does not "
                                    "deserve a card.")},
                   })}};
    return tool("attach_context",
                "Tells Velkaro what you (the agent) just did, so the next create_video narrates what actually "
                "happened instead of guessing: the task the user asked for, which files changed, which commands ran, "
                "and a short summary of the outcome.\n\n"
                "Text only. It stays on this machine for 24 hours; your next call from the same session replaces it.\n\n"
                "The Stop hook of the Claude Code agent can send it automatically: see \"integrations/claude-code\".",
                object({
                    {"source", str("Which agent, e.g. \"claude-code\".")},
                    {"task", str("What the user asked for, in their words.")},
                    {"files", list("string", "Files created or edited.")},
                    {"commands", list("string", "Commands run (build, test, ...).")},
                    {"summary", str("What changed and how it ended, in a few sentences.")},
                    {"steps", steps},
                    {"cwd", str()},
                    {"sessionId", str()},
                }));
}

Json mark_milestone() {
    return tool("mark_milestone",
                "Puts a labelled marker into the recording that is running right now — a normal recording or the "
                "all-day record — e.g. \"build passed\", \"feature works in browser\", \"tests green\". The director "
                "uses these markers as the most trustworthy beats of the story.\n\n"
                "The reply says which recorder took the marker (with `atSec`, the marker's wall-clock time in "
                "seconds since 1970, for a normal recording); if nothing is recording, the marker is dropped and "
                "the reply says so.",
                object(
                    {
                        {"label", str("Short, past tense, factual, e.g. \"✓ npm run build\".")},
                        {"source", str()},
                        {"session", str("Your session id — the same one you pass to attach_context as `sessionId`. "
                                        "create_video uses it to pick the work record of the session that did the "
                                        "work in this recording.")},
                    },
                    {"label"}));
}

Json get_task_status() {
    return tool("get_task_status",
                "Polls a long-running job started by draft_narration, voice_narration, auto_chapters, cut_silence, "
                "privacy_scan or match_loudness. Those six tools return a `taskId` at once instead of holding the "
                "call open for minutes.\n\n"
                "Returns the job's status: \"running\" with `elapsedSec`, \"done\" with the starting tool's own "
                "result, or \"failed\" with the error. Without `taskId` the most recent job is reported. Only one "
                "long job runs at a time.",
                object({{"taskId", str("The taskId returned when the job started. Default: the most recent job.")}}));
}

Json get_video_status() {
    return tool(
        "get_video_status",
        "Pass reveal:true to bring a hidden job window in front of the user.\n\n"
        "Reports the progress of the create_video job: the stage (selecting, drafting narration, voicing, "
        "prechecking, exporting), the export percentage, and the path of the output .mp4 when done. While the job "
        "runs, `stageDetail` says what the current stage is doing right now (e.g. voice line 5 of 13 with elapsed and "
        "estimated time, or the director's current sub-step) — relay it rather than only the stage name.\n\n"
        "For a quest-walkthrough reel (`guideKind` \"quest\"), `quest` reports how many quests were recognised, how "
        "many were kept and how many of the kept ones have both the accept and the turn-in on camera, the fights "
        "added and the step names. When the main quest line (the longest chain of quests turned in and re-accepted "
        "at the same NPC) does not fit the requested duration, `quest.mainLine` says how many of its steps were kept "
        "and `durationToFitAll` gives the duration to pass to fit the whole line — tell the user instead of silently "
        "delivering a partial walkthrough. A quest walkthrough also keeps a short sped-up stretch of travel before "
        "each NPC and the fight that belongs to a quest.\n\n"
        "Poll every 15–30 seconds.\n\n"
        "When done, the status also holds `qa`: the voice actually used against the one requested, narration lines "
        "against agent steps, the speech fit of each line (raw seconds against its slot, and the atempo factor — "
        "≥ 1.35 means the line is cut off), leftovers of the automatic fit, the legibility of step cards (titles "
        "shrunk, details cut, captions over cards) and `cardTimesOut` (output seconds to sample). `needsReview` true "
        "means at least one flag is raised: fix it or disclose it, never report a flagged cut as finished, then "
        "sample get_output_frame at the `cardTimesOut` times and near the end.\n\n"
        "It also holds `check`, the self-check of the finished file as check_film gives it (while it is still "
        "measuring, `check.running` is true — poll again), and `preCheck`, the pre-export check (check_film with "
        "`when` \"before_export\") taken right before the export started, whose `blocking` lists what would have "
        "stopped a human's export.\n\n"
        "create_video fixes one kind of problem by itself only — narration lines that are cut off (re-fitted, or the "
        "tail given time; reverted if the re-check is worse) — and reports it as `preFix` with `applied`, `skipped` "
        "and `reverted`. If anything in `blocking` is left after that, the job does not export: the stage becomes "
        "\"precheck_blocked\", and the note says how to fix the problems and then export with the export tool. The "
        "caption flags in `qa` come from these same reports.",
        object({{"reveal", flag("true brings the hidden job window in front of the user — do so when a stage needs "
                                "a human (\"privacy_review\", \"precheck_blocked\").")}}));
}

}  // namespace velkaro::mcp::definition
