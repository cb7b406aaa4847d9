// Pictures for agents: a frame of the open project's source video (get_frame) and of the
// editor's last finished export (get_output_frame; with no editor open, the film the
// last export of this run finished), decoded by FFmpeg to a JPEG of the
// asked width (FFmpeg runs with a time-out, and only on an existing local file); and the
// editor's preview as the screen shows it (get_preview_frame), after the page has put it
// at the asked time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "platform/screen_capture.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

// The longest a frame grab may take before FFmpeg is killed.
inline constexpr std::chrono::seconds kFrameGrabTimeout{30};

struct FrameServices {
    std::function<bool()> editor_open;
    // A page request with its time-out in seconds (call_editor under the editor lock).
    std::function<Result<Json>(const std::string& tool, const Json& args, int timeout_secs)> ask_page;
    std::function<std::optional<std::string>()> ffmpeg;
    // The film the last export of this run finished, when one has.
    std::function<std::optional<std::string>()> last_export;
    // The length of a local video in seconds, when it can be read (the prober's).
    std::function<std::optional<double>(const std::string& path)> duration;
    std::chrono::milliseconds timeout = kFrameGrabTimeout;
    // The editor window's page area: its corner on the screen (physical pixels) and its
    // size (logical pixels, as the page's own), when it has one.
    struct EditorWindow {
        int x = 0, y = 0;
        bool visible = true, minimized = false;
        int width = 0, height = 0;
    };
    std::function<std::optional<EditorWindow>()> editor_window;
    // A picture of a part of the screen.
    std::function<Result<platform::BgraFrame>(platform::ScreenRect)> grab_screen;
    // Whether the screen point shows the editor window itself (not a window over it), and
    // bringing the editor to the front. Without them the screen is taken as it is.
    std::function<bool(int x, int y)> point_on_editor;
    std::function<void()> raise_editor;
    std::function<void(std::chrono::milliseconds)> sleep;
};

FrameServices default_frame_services();

// "maxWidth": a number clamped to 160..1920 with its fraction dropped, else `fallback`.
int frame_max_width(const Json& args, int fallback = 960);

// Width and height from a JPEG's baseline or progressive frame header; nothing when none.
std::optional<std::pair<int, int>> jpeg_frame_size(std::string_view jpeg);

// One frame of the local video `path` at `t` seconds, `width` pixels wide. A time with no
// frame at or past the video's end is refused as past the end of `what` ("the video").
Result<FramePicture> grab_video_frame(const FrameServices& services, const std::string& path, double t, int width,
                                      std::string_view what = "the video");

// The picture of the frame tool `name`, taken as its catalogue row says; get_preview_frame
// needs the graphical editor window.
Result<FramePicture> grab_tool_frame(const FrameServices& services, const std::string& name, const Json& args);

}  // namespace velkaro::mcp
