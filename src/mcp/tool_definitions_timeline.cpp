// The tool objects of the film check and its fixer, the timeline, its edit operations and
// the source and preview frames.
#include "mcp/tool_definitions.h"

#include "mcp/tool_schema.h"

namespace velkaro::mcp::definition {

using namespace schema;

Json auto_fix() {
    return tool(
        "auto_fix",
        "Fixes what check_film found where the fix is mechanical and measurable, then exports and checks again, up "
        "to 2 rounds.\n\n"
        "Fixes: black stretches cut, long silent gaps sped up, a dragging tail trimmed, narration lines that are cut "
        "off re-fitted, the review's rewrite applied to lines that are wrong or unsupported (and re-voiced), lines "
        "the review says to cut dropped, loudness normalisation turned on.\n\n"
        "Not fixed (left in the report for you or the user): the opening hook, flat narration as a whole, a camera "
        "that is not on what is said, a recording that missed the window where the work happened, aspect and length, "
        "and style suggestions (severity low).\n\n"
        "Off by default: Velkaro never runs it on its own; call it only when the user wants fixes applied.\n\n"
        "It exports a new file <name>_fixed.mp4 and leaves the export it started from untouched. If the result is "
        "worse (more high-severity issues), the timeline is restored automatically. Returns what was applied, what "
        "was skipped, the new check report and the new path.\n\n"
        "`action` \"undo\" restores the timeline from before the last run. `when` \"before_export\" fixes the same "
        "things on the timeline before any export: nothing is rendered, the fixes are reverted if the re-check is "
        "worse, and the project is saved — prefer it when nothing has been exported yet.",
        object({
            {"path", str("Exported .mp4 whose check report to fix. Default: the last export. Ignored with `when` "
                         "\"before_export\".")},
            {"rounds", num("Fix → export → re-check rounds, 1 or 2 (default 2). Ignored with `when` "
                           "\"before_export\" (one round, no export).")},
            {"action", one_of("string", {"fix", "undo"},
                              "\"undo\" restores the timeline to what it was before the last auto_fix run; exported "
                              "files stay.")},
            {"review", flag("Only with `when` \"before_export\": true (default) runs the narration review first so its "
                            "rewrites can be applied; false applies timeline fixes only.")},
            {"when", one_of("string", {"after_export", "before_export"},
                            "\"after_export\" (default) fixes what the check of the exported file found, exports "
                            "<name>_fixed.mp4 and re-checks. \"before_export\" fixes the timeline now and exports "
                            "nothing (what the editor's \"Fix these N\" does on the pre-export check), returns what was "
                            "applied, skipped and reverted with the new `preCheck`, and saves the project; export when "
                            "ready.")},
        }));
}

Json check_film() {
    return tool(
        "check_film",
        "Checks the finished file the way a careful editor would before shipping it, in four areas:\n"
        "- structure: something said in the first seconds, a closing, long stretches with nobody talking, aspect and "
        "duration;\n"
        "- picture: blurred or black frames while the narration talks; things the narration names (controls clicked "
        "or text typed in the recording) that are not visible on screen while it says them; agent steps whose "
        "command or file never shows on screen — the recording missed the window where the work happened;\n"
        "- narration: the same phrase repeated across lines, too little narration, lines cut off before they "
        "finish, and, with the user's own text model, lines that read data aloud, say nothing concrete, contradict "
        "or go beyond what the recording shows, lecture, repeat or sound written — such issues may carry a "
        "rewrite;\n"
        "- polish: captions that flash by or wrap with a lone character, and loudness.\n\n"
        "Returns a verdict (\"pass\" or \"fix\"), a score from 0 to 1 per area, the issues (each with its output "
        "second, what is wrong in plain words and a suggested fix operation) and what passed.\n\n"
        "Checks the last export of the open project unless `path` names another export of it. create_video runs "
        "this check by itself, and get_video_status returns it as `check`. Fixing is up to you or the user: Velkaro "
        "does not fix anything by itself by default.\n\n"
        "`when` \"before_export\" checks the timeline instead of a file (no export needed; seconds instead of "
        "minutes) and adds `blocking`: the issues that would stop the user's own export. Run it before exporting, "
        "to catch problems while they are cheap to fix.",
        object({
            {"path", str("Exported .mp4 to check. Default: the last export.")},
            {"force", flag("Run the check again even if this file has had one before.")},
            {"review", flag("true (default) also has the user's own text model review the narration (one model call; "
                            "skipped when there is no narration or no text model); false only measures the file.")},
            {"when", one_of("string", {"after_export", "before_export"},
                            "\"after_export\" (default) checks the exported file. \"before_export\" checks the current "
                            "timeline before any export: everything that needs only the timeline (narration cut off, "
                            "captions that flash by or wrap badly, long silent stretches, length, too little "
                            "narration, repetition, and the narration review); picture and loudness need a file and "
                            "are not measured. It is the same check the editor runs when the user clicks Export.")},
        }));
}

Json get_timeline() {
    return tool(
        "get_timeline",
        "Reads the current timeline of the open Velkaro editor: the video duration, the kept segments (each with its "
        "position in the final cut), speed ranges, subtitles, voice-over takes and the playhead. Call it first, to "
        "understand the project before editing.\n\n"
        "For game recordings it also returns `gameEvents`: kills, multi-kill streaks, interrupts, defensive saves, "
        "objective captures and the like, parsed from the game's own combat log, each with an importance score from "
        "0 to 100. They are objective facts about what happened, not guesses from the picture — the ground truth for "
        "finding highlights. But a high score means the game logged something significant, not that it is on "
        "screen: events flagged `isOpponent` in which the player is not involved often happen entirely off camera; "
        "look at one with get_frame before building a segment around it.\n\n"
        "`events` holds the chapters and the user's own manual marks; a manual mark outranks any automatic signal.\n\n"
        "The returned `projectToken` identifies the open project: pass it back as `expectProject` on every write, "
        "so an edit meant for this project can never land on another project the user opened meanwhile.\n\n"
        "All times are in seconds of the source video unless the member name says output: each `narration` line "
        "and each of its `voiceoverTakes` has `start` (and `end`) on the source and `outputStart` (and `outputEnd`) "
        "where the finished film plays it.\n\n"
        "Game events are filtered to those worth editing around (a 24-minute battleground logs about 6400 events, "
        "about 6100 of them routine spell casts that only feed the on-screen HUD); `gameEventsInfo` always reports "
        "the total and the threshold used, so you can widen the selection when you need more.",
        object({
            {"gameEventsMinScore", num("Importance floor for gameEvents, 0 to 100 (default 40). Kills and deaths are "
                                       "always included regardless.")},
            {"gameEventsLimit", num("The most gameEvents to return (default 300).")},
        }));
}

namespace {

constexpr std::string_view kApplyOpsDescription =
    "Applies edit operations to the timeline of the open editor. Pass an array of operations; each is an object "
    "whose `op` names one of the operations below, with the members listed.\n\n"
    "Times are seconds of the source timeline unless said otherwise; x, y, w, h are fractions (0–1) of the frame; "
    "angles everywhere: 0 = left to right, 90 = top down. Values are clamped to valid ranges. The answer lists the "
    "changes actually applied. Every call is one undo step.\n\n"
    "Operations:\n"
    "- del_range {start, end}: cuts the time range out.\n"
    "- add_range {start, end}: restores a range.\n"
    "- set_speed {start, end, speed}: playback speed of the range (speed clamped to 0.25–8).\n"
    "- add_text {t (start, seconds; required), dur, zh, en, x, y, size (px), opacity (0–1), bg (true or object), "
    "grad (object), insertId}: adds a caption; start/end are accepted as aliases of t/dur. bg true puts a default "
    "dark rounded backing block behind the text (readable over busy footage); bg as an object {color e.g. "
    "\"#000000\", opacity 0–1, radius 0–0.5, stops [{color, opacity, pos}], angle (degrees)} gives a custom block or "
    "a 2- or 3-stop gradient block. grad {stops, angle} fills the glyphs themselves with a 2- or 3-stop gradient — "
    "for title text only, not body captions. opacity fades the whole text (semi-transparent, watermark-style "
    "callouts). Giving both zh and en creates two captions, Chinese on layer A and English on layer B, and both "
    "layers render at the same time, stacked: a bilingual overlay burned into one video, not two language versions "
    "— for one language on screen pass only that one. x/y default to bottom centre, which is often wrong for game or "
    "application footage whose lower third holds action bars, chat or a taskbar: look at a frame first and put text "
    "where the picture is empty. With insertId the caption is put on that insert card and t is an offset inside the "
    "card, not source time: an insert card has zero width on the source timeline, so a normally anchored caption can "
    "never land on it.\n"
    "- del_text {id} or {start, end, layer (1 or 2)}, optional voice (true): deletes one caption by the id "
    "get_timeline returned, or the captions overlapping a source-time window (both layers when layer is omitted). "
    "voice true also deletes each caption's own voice take; deleting only the text leaves its take on the track, "
    "and adding the line again later stacks two voices.\n"
    "- edit_sub {id, t, insertId, zh, en, size, x, y, color (\"#rrggbb\"), opacity, bg (true, object, or false)}: "
    "changes an existing caption — text, size, position or colour, any subset. id (from the subtitles of "
    "get_timeline) targets exactly that caption and is preferred; without id, t matches the captions on the source "
    "timeline whose span contains t; captions on an insert card match only when that card's insertId is given, "
    "with t as the offset inside the card. bg false strips the backing block. This is how to act on review_cut's "
    "advice without creating duplicates.\n"
    "- set_title {zh, en}: sets the title.\n"
    "- dub_cues {ids (caption ids), voice (e.g. \"en-elder\"), language (e.g. \"en\"), track (e.g. 1), speed (e.g. "
    "1.3), tone (e.g. \"pro\")}: re-voices only those subtitle ids in the background. speed and tone mean what they "
    "mean for dub_subtitles and are the values the track was made with; voice is the key the track was made with, "
    "since the editor's selection resets when a project is reopened. Put it in the same batch as the edit_sub that "
    "changed the captions; poll progress with dub_subtitles action \"status\".\n"
    "- fit_seams {}: pushes every cut seam past the narration that crosses it: a take that starts in a segment but "
    "ends after that segment's outputEnd extends the segment by the overrun (idle footage comes back, never the next "
    "scene), the seam transition moves with it, and captions straddling the seam are trimmed to it. Run it after "
    "voicing, or whenever get_timeline shows a voice-over ending after its segment's outputEnd.\n"
    "- add_spotlight {start, end, mode (\"follow\"|\"lock\"|\"fixed\"|\"screen\"), x, y, radius (0.08–0.6; default "
    "0.20 of frame height), dim (0.1–0.9; default 0.70), feather (0–0.8; default 0.05), blur (0–1), insertId}: dims "
    "everything outside a circle so the viewer looks at what matters. \"follow\" tracks the recorded cursor (no x/y "
    "needed); \"lock\" glues the circle tightly to the cursor; \"fixed\" pins it at x/y (required); \"screen\" dims "
    "or blurs the whole frame with no clear circle (softening the background under overlaid text; pair with blur). "
    "The defaults are the editor's — omit them without a reason to change them. With insertId (an insert id from "
    "get_timeline) a \"screen\" spotlight is anchored on that insert card and start/end become offsets inside the "
    "card; a normal spotlight can never reach a card (zero source width), so this is the only way to cover one. "
    "Spotlights belong on the few seconds that matter, not the whole clip: constant dimming is oppressive and hurts "
    "text-dense frames.\n"
    "- del_spotlight {start, end} or {insertId}: removes the spotlight ranges overlapping that source-time window, or "
    "the spotlights anchored on that card (a source-time window never matches card-anchored ones).\n"
    "- add_highlight {t, dur, zoom (1–6), speed (0.1–1), freeze (bool), x, y}: the signature Velkaro move — one "
    "marker for four things: zoom in on a moment (zoom > 1), slow it down (speed < 1), hold a still frame (freeze "
    "true), or pull the camera back to the full frame (zoom 1), wanted when the automatic zoom stayed tight too long "
    "and the viewer lost context. t is the CENTRE of the window, which runs from t − dur/2 to t + dur/2 (a freeze "
    "holds from t), so place it on the middle of the moment, not its start. x/y aim the camera; without them it "
    "follows the cursor. These markers change the output length: read get_timeline again before timing captions "
    "after adding them.\n"
    "- del_highlight {start, end}: removes the highlight markers in the range.\n"
    "- set_volume {start, end, gain (0–2)}: gain is a linear multiplier, not dB: 0 silences the stretch, 1 leaves it "
    "alone, 2 doubles it.\n"
    "- set_transition {t, style (\"dissolve\"|\"black\"|\"white\"), dur}: a transition anchors to a cut seam (a "
    "boundary between kept segments): cut first, then place the transition on the join; a transition in open "
    "footage does nothing and is rejected.\n"
    "- add_redact {start, end, x, y, w, h; optional fill (\"solid\"|\"mosaic\"|\"blur\"; default \"solid\"), color "
    "(\"#rrggbb\"; solid only; default near-black), feather (0–1), radius (0–0.5), cell (0.005–0.06), opacity "
    "(0.1–1), track (true), t0 (source seconds; default start)}: covers a rectangle to hide a key, e-mail address or "
    "password seen with get_frame: x/y are the box centre, w/h its size. feather is a soft edge as a fraction of the "
    "box's short side that grows outward, so the box itself stays fully covered; radius rounds the corners; cell is "
    "the mosaic cell size or blur strength as a fraction of the frame height. Use solid for keys, passwords and "
    "e-mail addresses — small mosaic cells or light blur over text can sometimes be reversed; mosaic and blur suit "
    "names and faces. track true makes the box follow something that moves in the picture (e.g. a name over a "
    "moving character): x, y, w, h then describe the box on the frame at t0, where it covers the target; tracking "
    "runs in the background for a few seconds, and where the target is lost the box grows a bit (look with "
    "get_preview_frame).\n"
    "- add_arrow {start, end, x, y, size (0.03–0.5; default 0.12), angle (degrees), style (\"ar1\"|\"ar2\"|\"ar3\"), "
    "track (true), t0 (default start); for a drawn arrow also tx, ty, color (\"#rrggbb\"), stroke (0.002–0.02), head "
    "(false)}: puts an arrow sticker on screen to point the viewer at something: x/y are the arrow box centre in "
    "source-frame fractions, size its height as a fraction of the frame; with track true it follows the thing under "
    "it as it moves (anchor frame t0). The AI narration draft treats an arrow as \"the creator is pointing at this\" "
    "and talks about what it points at. With tx/ty (the tip) the sticker becomes a drawn vector arrow: x/y become "
    "the tail and the tip lands exactly on the target; stroke is the line thickness as a fraction of the output "
    "height; head false draws a plain line without arrowhead (underline or strike-through); with track a vector "
    "arrow follows what its tip points at (a line follows its middle).\n"
    "- add_box {start, end, x, y, w, h, badge (true or a number), corner (\"tl\"|\"tr\"|\"bl\"|\"br\"), color "
    "(\"#rrggbb\"), stroke (0.002–0.02), track (true), t0, radius (0–0.5), shape (\"ellipse\")}: draws an outline box "
    "around the control the viewer should look at: x/y the box centre, w/h its size, exact source-frame fractions; "
    "the stroke is drawn just outside the box so it never covers the control. badge true adds a step number (①②③) "
    "that numbers itself by the order boxes appear in the finished video and renumbers when you cut; a number pins "
    "that value. track true follows the boxed content as it moves. radius rounds the corners (fraction of the box's "
    "short side); shape \"ellipse\" draws a circle or ellipse inside the same box, which is then its bounding box.\n"
    "- del_sticker {id}: deletes one box, arrow or redact box by the id from the annotations or redacts of "
    "get_timeline.\n"
    "- del_redact {start, end}: removes the redact boxes overlapping that source window; other stickers stay.\n"
    "- add_insert {t, path (e.g. \"/home/me/cards/card.mp4\"), duration, fit (\"contain\"|\"cover\"), inOffset, "
    "id}: adds a full-frame cut-in card whose picture is a file you rendered (with Remotion, with FFmpeg, a "
    "screenshot) in the recordings folder or a folder the user chose in Velkaro. t is source time and the card is inserted there, pushing everything "
    "after it later, so it never covers the recording; an id lets you retime or delete it afterwards. The file must "
    "exist and be png, jpg or webp, or mp4, mov or webm; a video card plays from inOffset. Cards change the output "
    "length: read get_timeline again before timing captions. A card belongs where nobody is speaking: a card landing "
    "mid-sentence covers the picture while that line keeps talking.\n"
    "- del_insert {id}: removes one insert card.\n"
    "- set_insert {id, duration, inOffset, t, fade}: retimes an existing insert card (id from the insertMarkers of "
    "get_timeline) with any subset of: duration; inOffset (where inside the card's source clip it starts); t (moves "
    "it to this source time, and the captions and voice takes on the card move with it — whereas del_insert followed "
    "by add_insert deletes them as orphans); fade (cross-fade with the main footage in seconds, 0 = hard cut). An end "
    "card belongs exactly at the end of the last kept segment: nothing plays after it and it does not fade out. "
    "Retiming only: create a card with add_insert. Changing duration changes the output length.\n"
    "- set_cursor_hidden {start, end, hidden (true|false)}: hides, or shows again, the composited cursor in a "
    "source-time range — for when a static end card or overlay sits on top of the recording and the cursor keeps "
    "drifting along its recorded path underneath.";

}  // namespace

Json apply_ops() {
    return tool("apply_ops", kApplyOpsDescription,
                object(
                    {
                        {"ops", list("object", "Edit operations, applied in order.")},
                        {"expectProject",
                         str("Required projectToken from get_timeline. The user can open another project between "
                             "your read and your write; a mismatch is refused instead of modifying the wrong "
                             "timeline.")},
                    },
                    {"ops", "expectProject"}));
}

Json get_preview_frame() {
    return tool("get_preview_frame",
                "LOOK AT YOUR OWN WORK: photographs the editor's preview with everything composited (captions, "
                "spotlight dimming, avatar) — exactly what the user sees on pressing play. get_frame shows the raw "
                "source; this tool shows the result.\n\n"
                "Use it after writing captions to check what no measurement can tell: whether the text is readable "
                "at its size, whether it sits on top of something important, whether the spotlight lands where "
                "meant.\n\n"
                "Times are source seconds; `t` is required unless `live` is true. Needs the editor window open and "
                "not minimised.\n\n"
                "Preview captions are drawn by the browser and those of the exported file by FFmpeg; both follow the "
                "same position and size contract, so the picture verifies the composition, not the final pixels.",
                object({
                    {"t", num("Time in the source video, in seconds.")},
                    {"maxWidth", num("Width in pixels to scale the picture down to (default 960).")},
                    {"live", flag("Photograph the preview at this very moment, without seeking or pausing; start "
                                  "playback first (ui_click on player.play). The only way to see effects that exist "
                                  "only while playing, such as shutter motion blur during a camera move (a paused "
                                  "frame is never blurred). `t` is ignored; the reply reports the playhead at "
                                  "capture time.")},
                }));
}

Json get_frame() {
    return tool("get_frame",
                "LOOK at the video: returns the actual picture at a given source second as an image.\n\n"
                "Use it before writing captions or choosing where to put them: the log tells what happened, only the "
                "frame tells what it looks like — which parts of the screen are covered by HUD, action bars, chat or "
                "a taskbar, how much health was left, what the on-screen text says. Cheap enough to sample several "
                "moments. Times are source seconds.",
                object(
                    {
                        {"t", num("Time in the source video, in seconds.")},
                        {"maxWidth", num("Width in pixels to scale the picture down to (default 960); smaller is "
                                         "cheaper.")},
                    },
                    {"t"}));
}

}  // namespace velkaro::mcp::definition
