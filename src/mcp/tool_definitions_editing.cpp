// The tool objects of the transcript, dubbing, narration, chapters, silence, privacy,
// loudness, persona, the cut review, the project, motion cards, undo and redo, the export
// and its frames.
#include <string>

#include "mcp/tool_definitions.h"
#include "mcp/tool_schema.h"

namespace velkaro::mcp::definition {

using namespace schema;

namespace {

std::string with_async(std::string_view text) { return std::string(text) + "\n\n" + std::string(kAsync); }

}  // namespace

Json get_transcript() {
    return tool("get_transcript",
                "Gets what is actually said in the video, as timed cues in source seconds. Use it before writing "
                "narration, captions or a summary: get_timeline only describes the structure, not the content.\n\n"
                "Returns the project's own subtitles when it has them; otherwise reads a .srt or .vtt file next to "
                "the source video and converts it to source time (such files are written in final-cut time, so their "
                "raw numbers do not line up with edit operations). If nothing is found, the answer says so.",
                no_arguments());
}

Json dub_subtitles() {
    return tool(
        "dub_subtitles",
        "Speaks the subtitles out loud as a background job.\n\n"
        "`action` \"start\" with `expectProject` voices the active text layer with the voice selected in Velkaro; "
        "`language`, `track` and `clearTrack` are optional and control where the takes go. If the selected voice is a "
        "paid cloud voice, \"start\" is rejected unless `allowPaidVoice` is true. `action` \"status\" reports the real "
        "state of the job and its result.\n\n"
        "Dub after the wording is final: text edited later leaves audio that says the old line. To fix a few edited "
        "lines, pass `cueIds` together with the voice, speed and tone the track was made with.\n\n"
        "`speed` and `tone` set the delivery for this job and are also written to the editor's speech-rate slider and "
        "tone drop-down; neither is saved with the project, so pass them on every start. \"status\" reports "
        "`currentSpeed` and `currentTone`.",
        object({
            {"action", one_of("string", {"start", "status"},
                              "Start a dubbing job (default \"start\"), or report the current one.")},
            {"expectProject", str("Required projectToken from get_timeline for \"start\".")},
            {"language", str("Language hint for the voice (BCP-47-like, e.g. \"en\", \"zh\", \"ja\", \"ko\").")},
            {"track", num("Index of the voice track to lay the takes on.")},
            {"clearTrack", flag("Replace the selected voice track before laying takes; ignored when cueIds is "
                                "given.")},
            {"allowPaidVoice", flag("Must be true to use the currently selected paid cloud voice.")},
            {"cueIds", list("string",
                            "Re-voice only these subtitle ids (from the subtitles of get_timeline); every other take "
                            "on the track stays. For use after editing a few lines.")},
            {"voice", str("The voice to speak with, e.g. \"en-elder\", \"en-f1\", \"zh-f1\", or a cloud voice key "
                          "from the editor's voice list. Default: the voice selected in the editor. The editor's "
                          "selection is not persisted and falls back to the default Chinese voice whenever a project "
                          "is reopened, so pass `voice` explicitly for tracks that are not Chinese; \"status\" reports "
                          "`currentVoice`.")},
            {"speed", num("Speech rate as on the editor's slider, 0.7 to 2.0: 1.3 is 30% faster; a value of 130 is "
                          "read as 1.30. Default: the slider's current value, which resets to 1.0 whenever a project "
                          "is reopened.")},
            {"tone", one_of("string", {"auto", "none", "hype", "fun", "pro", "calm", "warm"},
                            "Delivery tone for voices that take instructions (Gemini, ElevenLabs, DashScope instruct "
                            "voices, Doubao 2.0): \"pro\" clear and professional, \"calm\" neutral, \"warm\" friendly, "
                            "\"fun\" playful, \"hype\" fired up, \"auto\" follows the narration style, \"none\" sends no "
                            "instruction. Default: the editor's tone drop-down, which resets to \"auto\" on reopen.")},
        }));
}

Json draft_narration() {
    return tool(
        "draft_narration",
        with_async("Writes the narration script for the recording with the editor's own AI director — the same "
                   "pipeline as the one-click flow, so it reads the interaction log, the game's combat log when there "
                   "is one, and the user's persona or character card.\n\n"
                   "Returns the drafted lines with their source-time slots (`start`, `end`: seconds of the source "
                   "video; `outputStart`, `outputEnd`: where the finished film plays them, after the cuts and speed "
                   "changes) and a receipt: how much of the video is speakable, how many lines the pace calls for, "
                   "and in how many windows a long video was drafted.\n\n"
                   "It does not speak the lines: voice_narration does that afterwards. Prefer this over composing "
                   "narration yourself — you cannot see the persona or the log the way the director can."),
        object(
            {
                {"expectProject", str(kExpectProject)},
                {"style", str("Narration style code, e.g. \"game\", \"knowledge\", \"quick\". Default: the editor's "
                              "current selection.")},
                {"feel", one_of("string", {"auto", "precise"},
                                "\"auto\" (default) follows the style; tutorial styles decide from the content — "
                                "precise when the viewer will copy the steps, looser when the video shares "
                                "experience. \"precise\": every step with exact names and numbers and almost no "
                                "asides, for viewers who must repeat the steps exactly.")},
                {"language", str("Output language code, e.g. \"zh\", \"en\". Default: the editor's current "
                                 "selection.")},
                {"coldOpen", flag("true opens with a cold open: the moment the opening hook previews (or else the "
                                  "highest-scoring event) is copied to the very start (about 4.5 s), the hook plays "
                                  "over it, then the narration rewinds to the beginning. false: no automatic cold "
                                  "open. Default: the editor's own toggle.")},
            },
            {"expectProject"}));
}

Json refit_narration() {
    return tool("refit_narration",
                "Makes every drafted line fit the time it has. Voiced lines are judged by the measured length of "
                "their take, not by an estimate. Lines that cannot be spoken inside their slot are shortened by the "
                "AI and re-voiced automatically.\n\n"
                "If the script is still too long for the video after that, the least valuable whole lines are "
                "dropped and the result is reviewed for flow (dangling references, broken cause and effect, abrupt "
                "jumps, ending against opening); a drop the review does not pass is not applied. If it still does "
                "not fit, the ending is extended, by up to 6 s and within the source footage.\n\n"
                "Returns {over, left, rewrote, restored, trimmed, trimReview: {ok, problems}, extendedSec, "
                "truncated}.\n\n"
                "Call it after draft_narration and voice_narration, and whenever you edited narration text: a line "
                "that overruns its slot is the most common defect in a finished cut.",
                object({{"expectProject", str(kExpectProject)}}, {"expectProject"}));
}

Json voice_narration() {
    return tool(
        "voice_narration",
        with_async("Speaks the drafted narration and lays the takes on the voice track, with speech synthesis in the "
                   "voice selected in the editor, cloud and cloned voices included. It runs in the background and can "
                   "take minutes for a long script; every take is levelled to the narration standard (-16 LUFS) as "
                   "it lands, and its level is measured in the file.\n\n"
                   "draft_narration comes first; dub_subtitles is the tool for voicing the caption layer rather than "
                   "the narration.\n\n"
                   "The result is {voiced, levels: [{id, lufs}], truncated: [{id, wavSec, clipSec}], overlaps: [{id, "
                   "overlapsId, overlapSec}], note}. `levels` is each take's loudness as measured (null when it could "
                   "not be measured); the note names every take more than 2 LU from -16 LUFS. Takes are never cut to "
                   "make room for the next line: a take that starts before the one before it ends on the film is "
                   "listed in `overlaps` (move the later line or call refit_narration); only the end of the video "
                   "can cut a take (listed in `truncated`). A line that starts in a cut plays where the film "
                   "resumes, and the note says so."),
        object(
            {
                {"expectProject", str(kExpectProject)},
                {"allowPaidVoice", flag("Must be true to use the currently selected paid cloud voice.")},
            },
            {"expectProject"}));
}

Json auto_chapters() {
    return tool("auto_chapters",
                with_async("Names the chapters of the recording from what actually happens in it, by beat detection "
                           "and AI naming. Off-screen stretches are excluded, so a chapter is never named after a "
                           "program the viewer cannot see. Chapters can be burned into the exported film and never "
                           "remove content. Returns the chapter list with source-time starts."),
                object({{"expectProject", str(kExpectProject)}}, {"expectProject"}));
}

Json cut_silence() {
    return tool("cut_silence",
                with_async("Finds and removes silent stretches (jump-cut editing for spoken recordings): scans the "
                           "voiced audio track, then removes the detected gaps from the timeline. Returns how many "
                           "ranges were found and how many seconds were removed. The change can be undone."),
                object(
                    {
                        {"expectProject", str(kExpectProject)},
                        {"noiseDb", num("Silence threshold in dBFS (default -32); lower means only true silence "
                                        "counts.")},
                        {"minDurSec", num("Shortest gap worth cutting, in seconds (default 0.8).")},
                        {"detectOnly", flag("Report the ranges without changing the timeline.")},
                    },
                    {"expectProject"}));
}

Json privacy_scan() {
    return tool("privacy_scan",
                with_async("Scans the recording for things the user would most likely not want published: visible "
                           "windows and on-screen text that look private. Read-only: returns findings with their "
                           "positions in SOURCE time, so you can decide what to blur (the add_redact op of apply_ops) "
                           "or cut. Run it before telling the user a cut is ready to publish."),
                no_arguments());
}

Json match_loudness() {
    return tool("match_loudness",
                with_async("Brings voice clips to the narration loudness standard (-16 LUFS) by baking the gain into "
                           "the file, so preview and export sound the same. For a clip that is noticeably quieter or "
                           "louder than the rest (a microphone take recorded later, an imported sound file, a "
                           "narration take far from its level). Without clipIds every voice clip on the timeline is "
                           "matched: the voice-over takes and the narration's takes (the clipId of each entry of "
                           "get_timeline's voiceoverTakes). Returns each clip's loudness before and after, as "
                           "measured."),
                object(
                    {
                        {"expectProject", str(kExpectProject)},
                        {"clipIds", list("string", "Voice clip ids from get_timeline; omit for all.")},
                    },
                    {"expectProject"}));
}

Json get_persona() {
    return tool("get_persona",
                "Reads the character the narration speaks as: the active character's name and persona text, plus the "
                "roster of the other characters. The persona is what makes narration sound like this specific person "
                "rather than generic AI — read it before drafting or judging narration.",
                no_arguments());
}

Json review_cut() {
    return tool("review_cut",
                "Checks your own work before you call it done. Returns problems computed from the real timeline: "
                "caption size, reading speed judged per language (LANGUAGE-AWARE), overlaps, captions outside the "
                "kept segments or in the bottom strip of the interface, segments without captions, flash cuts, "
                "voice-over collisions, voice takes that stop before their audio ends (truncated: speech cut off "
                "mid-sentence), and the optional requirements of a production brief.\n\n"
                "Passing deliveryLanguage makes the English and CJK checks reliable; targetDurationSec, "
                "requireCaptions and requireVoiceover turn the brief into hard gates.\n\n"
                "It cannot tell whether the story works: for that, inspect preview and output frames.",
                object({
                    {"deliveryLanguage", str("Delivery language, e.g. \"en-US\" or \"zh-CN\". Default: detected per "
                                             "cue.")},
                    {"targetDurationSec", list("number", "Optional inclusive [min, max] gate on the output duration, "
                                                         "in seconds.",
                                               2, 2)},
                    {"requireCaptions", flag()},
                    {"requireVoiceover", flag()},
                }));
}

Json save_project() {
    return tool("save_project",
                "Writes the current timeline to a \".velkaro\" project file on disk. CALL THIS after a batch of edits "
                "worth keeping: until then what apply_ops and dub_subtitles do is only in the open edit and its "
                "recovery file, which the user may decline or let go (\"Don't save\"); the project file itself "
                "changes only here.\n\n"
                "Saves over the project the user already had open unless `path` is given. The response carries the "
                "projectToken for your next write, because the first save turns an unsaved project into one backed "
                "by a file.",
                object(
                    {
                        {"path", str("Where to save (a \".velkaro\" path). Default: the open project's file; when "
                                     "there is none yet, a new file next to the source video.")},
                        {"expectProject", str(kExpectProject)},
                    },
                    {"expectProject"}));
}

Json add_motion_card() {
    return tool(
        "add_motion_card",
        "Puts a motion card — an animated full-frame title card — into the timeline: the same feature and code as "
        "\"Packaging ▸ Motion card\" in the editor.\n\n"
        "Pick one look, one of three ways:\n"
        "- `style`: a built-in look, free: \"vibeParticle\" (particles gather into the title), \"riseTitle\" (the "
        "title rises in with a subtitle and a small label) or \"typeChapter\" (a typewriter chapter heading);\n"
        "- `prompt`: one sentence such as \"techy, gold title, slow\" — Velkaro's AI designs the animation with the "
        "user's text model, in one AI call that costs the user's own key;\n"
        "- `spec`: your own motion-spec JSON: {version: 1, duration: 1–8, dust: 0–1, layers: [ ... ]}, each layer of "
        "kind text, particleText or rect, with x, y (its centre, fractions), size (a fraction of the short side), "
        "color (a theme role title|body|muted|accent|accentSoft or a \"#hex\" colour), enter {preset, at, dur} with "
        "preset fade|rise|scale|typewriter|wipe, and exit; a particleText layer gathers or scatters. The main title "
        "layer must use the text \"{title}\". The spec is validated and self-checked, and problems are reported.\n\n"
        "Texts go in `title`, `subtitle` and `label`; inside a spec they are \"{title}\", \"{subtitle}\" and "
        "\"{label}\".\n\n"
        "The card is drawn in the project's brand colours at the current output aspect, rendered to an mp4 next to "
        "the source (a few seconds; a prompt adds the AI round trip) and inserted at SOURCE time `t` (default: the "
        "playhead), pushing later footage back like any insert card. When the aspect or the brand colours change "
        "later, the card is rendered again from its recipe, and an export waits for that.\n\n"
        "With `id` (an insert from get_timeline that has a \"motion\" member) the tool changes that card instead of "
        "adding one: new text alone costs nothing, and a prompt makes the AI edit that card's current animation "
        "(e.g. \"slower, make the line gold\"). Text fields left out keep the card's current text.",
        object(
            {
                {"expectProject", str(kExpectProject)},
                {"style", one_of("string", {"vibeParticle", "riseTitle", "typeChapter"},
                                 "Built-in look. Default \"vibeParticle\" when neither prompt nor spec is given; with "
                                 "`id`, the card's current look.")},
                {"title", str("Main text, up to 24 characters. Required for a new card.")},
                {"subtitle", str("For \"riseTitle\" and \"typeChapter\": one line under the title, up to 80 "
                                 "characters.")},
                {"label", str("For \"riseTitle\": a small label above the title, up to 80 characters, e.g. \"PART "
                              "1\".")},
                {"t", num("SOURCE second to insert the card at (default: the playhead); ignored with `id`.")},
                {"prompt", str("One sentence describing the animation; Velkaro's AI writes the spec with the user's "
                               "text model, once. With `id`: how to change that card's animation.")},
                {"spec", prop("object", "Your own motion-spec JSON (see the description); validated and "
                                        "self-checked before rendering.")},
                {"name", str("With `spec`: a short style name shown in the editor.")},
                {"id", str("Existing motion card to edit instead of adding a new one.")},
            },
            {"expectProject"}));
}

Json undo() {
    return tool("undo",
                "Undoes the last timeline change in the open editor (the same undo stack as the user's Ctrl+Z).",
                object({{"expectProject", str(kExpectProject)}}, {"expectProject"}));
}

Json redo() {
    return tool("redo", "Redoes the last undone timeline change in the open editor.",
                object({{"expectProject", str(kExpectProject)}}, {"expectProject"}));
}

Json get_project_info() {
    return tool("get_project_info",
                "Information about the project open in the editor: the source video's path and duration; the saved "
                "project file (`projectPath`, null when it was never saved); `unsavedWork` (the user or an agent "
                "changed it since the last save — create_video will then not close it to open another source); "
                "`busy` (a cut, an export or voicing is running); and whether it is a multi-clip (stitched) project "
                "that supports appending more clips.",
                no_arguments());
}

Json export_tool() {
    return tool(
        "export",
        "Renders the final video file: the last step, turning the edited timeline into an .mp4 on disk.\n\n"
        "{\"action\":\"start\"} may set aspect, resolution, fps and shutter motion blur explicitly, so deterministic "
        "variants (e.g. a Steam version and a vertical one) come from one timeline; settings left out keep the "
        "editor's current choices. {\"action\":\"status\"} reports progress and the output; {\"action\":\"cancel\"} "
        "stops the rendering without touching the timeline.\n\n"
        "Poll every 15–30 seconds. Save first, and inspect the pixels of the opening, a caption and the ending with "
        "get_output_frame before declaring success.",
        object({
            {"action", one_of("string", {"start", "status", "cancel"}, "What to do (default \"start\").")},
            {"filename", str("Output base name, no extension. Default \"<source>_agent_<hhmmss>\".")},
            {"expectProject", str("Required projectToken from get_timeline on start.")},
            {"aspect", one_of("string", {"original", "16:9", "9:16", "3:4", "4:3", "1:1"},
                              "Output aspect. Default: the editor's current setting.")},
            {"resolution", one_of("string", {"original", "4k", "2k", "1080p", "720p"},
                                  "Output resolution profile. Default: the editor's current setting.")},
            {"fps", one_of("number", {24, 30, 60}, "Output frame rate (default 30).")},
            {"motionBlur", flag("Shutter motion blur: while the camera zooms or pans, the recording blurs along the "
                                "motion like a real camera; cursor, stickers and captions stay sharp and still frames "
                                "are untouched. It exists only in the rendered file (the editor preview does not show "
                                "it — judge it with get_output_frame on a camera move) and costs export time on moving "
                                "frames. Default: the editor's current setting.")},
            {"shutterAngle",
             [] {
                 Json p = {{"type", "number"}, {"minimum", 45}, {"maximum", 180}};
                 p["description"] =
                     "Shutter angle in degrees, rounded to 15°; 180 is the strongest blur. Passing it implies "
                     "motionBlur true unless motionBlur is false. Default: the editor's current setting (120 for new "
                     "projects).";
                 return p;
             }()},
            {"sfx", one_of("string", {"auto", "on", "off"},
                           "Automatic sound effects (kills, deaths, card and dip transitions, freeze frames, chapter "
                           "starts). \"auto\" (default) takes the project's setting; \"on\" and \"off\" also save the "
                           "choice into the project. get_timeline lists the effects that will be mixed in.")},
            {"reveal", flag("Open the file manager on the finished file. Default false for exports you start: the "
                            "user may be in a game or a meeting, and a window popping up takes the foreground away — "
                            "report the path instead, and pass true only when the user asked to see the folder.")},
        }));
}

Json get_output_frame() {
    return tool("get_output_frame",
                "LOOK at the FINISHED file: returns a frame from the last completed export — the final pixels "
                "rendered by FFmpeg, with captions, spotlight dimming, canvas and speed changes burned in. It is the "
                "only view that verifies what the viewer will actually receive: get_frame shows the raw source and "
                "get_preview_frame the editor's preview drawn by the browser (same contract, different "
                "rasteriser).\n\n"
                "Times are OUTPUT seconds of the exported cut, 0 = the first frame of the file. Works after any "
                "export made during this run of the application, whether you started it with export or the user ran "
                "it by hand. Sample the opening, a caption moment and the ending before declaring an export good.",
                object(
                    {
                        {"t", num("Timestamp in OUTPUT seconds of the exported file.")},
                        {"maxWidth", num("Width in pixels to scale the frame down to (default 960).")},
                    },
                    {"t"}));
}

}  // namespace velkaro::mcp::definition
