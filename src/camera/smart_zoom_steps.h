// The steps of the smart zoom, each testable alone: the zone sources and their merge
// (stage 1), the per-frame targets (stage 2) and the spring motion (stage 3).
// compute_smart_zoom_path and plan_smart_zones (camera.h) chain them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "camera/camera.h"

namespace velkaro::smart_zoom {

inline std::uint64_t sub_sat(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
inline double dist(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// A bounding box grown point by point.
struct Box {
    double x0, y0, x1, y1;
    double w() const { return x1 - x0; }
    double h() const { return y1 - y0; }
    void add(double x, double y) {
        x0 = std::min(x0, x); y0 = std::min(y0, y);
        x1 = std::max(x1, x); y1 = std::max(y1, y);
    }
    static Box at(double x, double y) { return {x, y, x, y}; }
};

// ---- Stage 1: zones -----------------------------------------------------------------

using EventRefs = std::vector<const MouseEvent*>;

// Step 1: runs of events within an 800 px diagonal, then neighbours merged.
std::vector<SmartZone> mouse_clusters(const EventRefs& work, double deadzone_radius, double src_h);

// Per event, when the pointer set off towards it: the first event of the unbroken run of
// pointer motion and clicks (gaps under 250 ms) that ends at it; its own time when the
// pointer was resting before it. One pass for all events (a walk back from each click
// was quadratic on a log of long runs).
std::vector<std::uint64_t> approach_starts(const EventRefs& work);
// A zone made from an action never starts before the pointer sets off towards it (the
// frame loop activates zones 300 ms ahead), and never later than the action itself.
std::uint64_t action_zone_start(std::uint64_t base, std::uint64_t lead, std::uint64_t approach);

// The events with the typing probe's boxes on the typing keys that name no caret (their
// fx, fy, fw, fh: the text is where the pixels changed); nothing when there is no probe
// or no such key.
std::optional<std::vector<MouseEvent>> with_probed_text(const std::vector<MouseEvent>& events, const SmartZoomOptions& opt);

// Step 2: typing zones. `consumed` marks clicks a typing zone used; `approach` is
// approach_starts(work).
std::vector<SmartZone> typing_zones(const EventRefs& work, const std::vector<std::uint64_t>& approach,
                                    std::vector<char>& consumed);

// Step 3: drag zones; `records` counts the drag records (including those too large).
struct DragZones {
    std::vector<SmartZone> zones;
    std::size_t records = 0;
};
DragZones drag_zones(const EventRefs& work, std::vector<char>& consumed, double src_h);

// Step 4: agent focus zones, with the hold spans and focus columns they leave.
struct FocusColumn {
    double x;
    std::uint64_t start, end;
};
struct AgentZones {
    std::vector<SmartZone> zones;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holds;
    std::vector<FocusColumn> columns;
};
AgentZones agent_focus_zones(const EventRefs& agent, const std::vector<std::uint64_t>& interaction_times);

// Step 5: clicks into text fields not used by typing; step 6: clicks.
std::vector<SmartZone> text_field_click_zones(const EventRefs& work, const std::vector<std::uint64_t>& approach,
                                              const std::vector<char>& consumed);
std::vector<SmartZone> click_zones(const EventRefs& work, const std::vector<std::uint64_t>& approach);
// Step 7: highlight zones (split into click groups when long).
std::vector<SmartZone> highlight_zones(const EventRefs& work, const std::map<std::uint64_t, double>& eases,
                                       double src_h);
// Steps 8 and 9: stable sort by start, then automatic neighbours merged.
std::vector<SmartZone> merge_priority_zones(std::vector<SmartZone> zones);
// Step 10: short automatic zones that would whip the camera away and back.
std::vector<SmartZone> filter_whip_zones(const std::vector<SmartZone>& merged);
// Step 11: near-1x highlights follow the focus column they sit in.
void pin_highlights_to_columns(std::vector<SmartZone>& zones, const std::vector<FocusColumn>& columns);
// The largest zoom whose view (of the output's aspect) still holds a line of text
// `text_width` source px wide with room either side; at least 1.
inline constexpr double kTextViewRoom = 1.1;
double text_zoom_limit(double text_width, double sw, double sh, double aspect);
// Step 13: the fixed zoom of portrait output.
double portrait_stable_zoom(const std::vector<SmartZone>& zones, std::size_t priority_count, double src_w,
                            double src_h, double aspect, double intensity);

// ---- Stage 2: frame targets -----------------------------------------------------------

// Times of the events a person made (everything but in-memory markers), sorted.
std::vector<std::uint64_t> input_times(const std::vector<MouseEvent>& events);
// No input within the last `kIdleAfterMs` and none in the next `kIdleBeforeMs`: the
// person is doing nothing, and the camera shows the whole picture (until the next input:
// the frame loop keeps a spell that has begun).
inline constexpr std::uint64_t kIdleAfterMs = 1500;
inline constexpr std::uint64_t kIdleBeforeMs = 2500;
bool is_idle(const std::vector<std::uint64_t>& input_times, std::uint64_t t);

// What one call works with: the arguments, the zone plan and derived constants.
struct SmartContext {
    const std::vector<MouseEvent>& events;
    const SmartZonePlan& plan;
    const SmartZoomOptions& opt;
    double sw, sh, fps, dt, aspect, intensity;
    double ow;  // output width
    bool portrait;
    double fxr, fyr, g, mismatch;
    std::vector<std::uint64_t> pstarts, cstarts;  // zone starts, priority and clusters
    std::vector<std::uint64_t> inputs;            // input_times(events)
    std::vector<bool> made_by_input;              // per zone: input inside its window
    // Spatial grid over clusters for the "near a cluster, whatever its window" rule.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> grid;
    std::vector<std::size_t> huge_clusters;
    // For a zone's activity box over any stretch of events without walking it: per event,
    // the last event at or before it that is not a "move" (kNoEvent when none), and the
    // box of each block of kBlockEvents events.
    static constexpr std::size_t kNoEvent = static_cast<std::size_t>(-1);
    static constexpr std::size_t kBlockEvents = 512;
    std::vector<std::size_t> last_action;
    std::vector<Box> blocks;
    // The typing points of the keys that have one, in time order: where the text goes
    // (the right edge of the key's focus box, the caret) and when.
    struct Caret {
        std::uint64_t t = 0;
        double x = 0, y = 0;
    };
    std::vector<Caret> carets;
    // The caret a frame at t keeps in view for typed text over [start, end] ms: the
    // latest one by the look-ahead time, else the first one to come; none outside.
    std::optional<Caret> caret_for(std::uint64_t t, std::uint64_t start, std::uint64_t end) const;
    // The box of the positions of events [a, b] (a <= b < events.size()).
    Box events_box(std::size_t a, std::size_t b) const;

    SmartContext(const std::vector<MouseEvent>& events, const SmartZonePlan& plan, const SmartZoomOptions& opt,
                 std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h, double fps);
    double view_w(double z) const;
    bool zone_starts_within(std::uint64_t lo_excl, std::uint64_t hi_incl) const;  // any zone
    bool priority_starts_within(std::uint64_t lo_excl, std::uint64_t hi_incl) const;
};

// An axis spring whose target is approached through an eased lead point, so a move
// from rest starts gently (no step in acceleration) and a retarget during a move keeps
// the current velocity.
struct EasedSpring {
    CameraSpring spring;
    double lead = 0;  // the point the spring is pulled to; eases towards spring.target
    double omega_goal = 0;  // the stiffness spring.omega eases to (0: keep it)
    void retarget(double target, double omega);
    void jump_to(double position);  // the guard moved the camera: lead and position agree
};
// Advances the lead towards the target and the spring towards the lead by dt.
void advance_eased_spring(EasedSpring& s, double dt);

// The three springs of the camera and the previous frame's zoom.
struct SmartCamera {
    EasedSpring x, y, zoom;
    double Z = 1.0;
    SmartCamera(double sw, double sh);
};

// The frame loop's state carried from frame to frame.
struct FrameLoopState {
    bool in_zone = false;
    std::size_t cur = 0;
    std::optional<std::uint64_t> grace_start;
    std::uint64_t last_in_zone_t = 0;
    std::uint64_t hold_until = 0, zoom_out_until = 0, freeze_until = 0;
    double frozen_px = 0, frozen_py = 0, frozen_tz = 1;
    double zoom_hold = 1.0;
    std::optional<std::uint64_t> pending_zoom, pending_pan;
    std::optional<std::size_t> last_pan_zone;
    bool last_pan_in_zone = false;
    double last_tx = 0, last_ty = 0;
    std::vector<std::uint64_t> zone_frames;
    std::uint64_t forced_frames = 0;
    std::map<std::size_t, std::optional<std::pair<double, double>>> probe_cache;
    // Per zone, where its activity walk began and the event that ended it: any walk that
    // starts between the two ends at the same event.
    std::unordered_map<std::size_t, std::pair<std::size_t, std::size_t>> activity_ends;
    std::optional<std::size_t> last_zone_R;         // last zone the camera was in
    std::optional<std::size_t> zone_before_change;  // zone before the most recent change
    std::optional<std::size_t> frame_zone_prev;     // zone of the previous frame
    std::vector<std::size_t> active_p, active_c;    // started and not ended
    std::size_t next_p = 0, next_c = 0;
    std::size_t ci = 0, ai = 0, ev_prev = 0;        // event cursors
    std::size_t next_input = 0;                     // first input after the frame
    bool idle = false;                              // in an idle spell
    bool guard_was_pinned = false;                  // last frame guarded a pinned place
    bool guard_catching_up = false;                 // the pointer is being brought back
    std::optional<std::pair<double, double>> prev_center;  // the last frame's view centre
    double prev_dx = 0, prev_dy = 0;                // its move from the frame before, source px
    std::optional<double> prev_log_zoom;            // the last frame's log zoom
    double prev_zoom_rate = 0;                      // its change from the frame before
    bool been_in_zone = false;                      // some frame so far was in a zone
};
FrameLoopState start_frame_loop(const SmartContext& ctx, std::uint64_t first_frame);

// The targets of one frame, handed from stage 2 to stage 3.
struct FrameTargets {
    std::uint64_t t = 0;
    double cx = 0, cy = 0;  // cursor
    double px = 0, py = 0;  // target centre
    double tz = 1.0;        // target zoom
    double qx = 0, qy = 0;  // guard point
    bool click = false, forced = false, fitted = false;
    bool opening = false;  // the film's first moment: the whole picture, no zoom
    bool idle = false;     // an idle spell: nobody is doing anything
    double fit_zoom = 0;
    std::optional<std::size_t> zone;  // the frame's zone
};
FrameTargets frame_targets(const SmartContext& ctx, FrameLoopState& st, const SmartCamera& cam, std::uint64_t frame);

// The zone of a frame: active priority zones, then clusters near the cursor, the grace
// period on leaving, and the refusal to enter a cluster about to be left.
struct ZoneChoice {
    std::optional<std::size_t> chosen;
    bool use_grace = false;    // no zone chosen, the previous one still holds
    bool zone_change = false;  // a zone other than the current one was entered
};
ZoneChoice choose_zone(const SmartContext& ctx, FrameLoopState& st, const SmartCamera& cam, std::uint64_t t, double cx,
                       double cy, bool forced, bool idle);

// Where to look inside zone `cur` at zoom zz: the box of the next events around the
// look-ahead cursor (ax, ay), the zone's activity, and a smaller zoom when they do not fit.
struct NearFuture {
    double px = 0, py = 0;
    bool fitted = false;
    double fit_zoom = 0;
};
NearFuture frame_near_future(const SmartContext& ctx, FrameLoopState& st, std::size_t cur, std::uint64_t t, double ax,
                             double ay, double zz);

// ---- Stage 3: motion ----------------------------------------------------------------

// A pan never starts with a jump: from one frame to the next, the view centre's move may
// change by at most this many output pixels (at 30 frames a second; a faster path scales
// it), however the springs and the guard moved it; and it never moves more than
// kMaxPanPerFrame output pixels in one frame, at any zoom. A pan slows down in time to
// stop where it is going.
inline constexpr double kMaxPanRisePerFrame = 10.0;
inline constexpr double kMaxPanPerFrame = 50.0;
// The zoom likewise: its logarithm changes by at most kMaxZoomStep a frame (at 30 frames
// a second), and that change grows or shrinks by at most kMaxZoomRise a frame.
inline constexpr double kMaxZoomStep = 0.03;
inline constexpr double kMaxZoomRise = 0.005;
// The film's first moment shows the whole picture (an establishing view).
inline constexpr std::uint64_t kOpeningHoldMs = 1000;

// Applies the freeze, hold and retarget rules to the springs, advances them, keeps the
// guard point in view, eases any start of the view centre and returns the frame.
CameraFrame move_camera(const SmartContext& ctx, FrameLoopState& st, SmartCamera& cam, FrameTargets tg);

}  // namespace velkaro::smart_zoom
