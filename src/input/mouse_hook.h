// The input hooks: one hook thread watching the whole desktop's pointer and keyboard,
// three subscriber slots (0 screen recording, 1 game telemetry, 2 all-day recording)
// sharing one time base, the shared input state other modules read, and the live input
// events sent to the pages.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/input_hook.h"
#include "util/json.h"

namespace velkaro::input {

inline constexpr std::int32_t kNoFocus = INT32_MIN;
inline constexpr std::size_t kHookChannelCapacity = 16384;
inline constexpr std::size_t kHookSlots = 3;

enum HookKind : std::uint8_t {
    kHookMove = 0,
    kHookClick = 1,  // never produced by the hooks
    kHookRightDown = 2,
    kHookKeyDown = 3,
    kHookWheel = 4,
    kHookLeftDown = 5,
    kHookLeftUp = 6,
    kHookMiddleDown = 7,
    kHookWheelModified = 8,
    kHookKeyUp = 9,
};

struct HookEvent {
    std::uint64_t t = 0;  // ms from the shared base time
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t key = 0;
    std::int32_t fx = kNoFocus;
    std::int32_t fy = kNoFocus;
    std::int32_t fw = 0;
    std::int32_t fh = 0;
    std::uint8_t cursor = 0;
    std::uint8_t kind = 0;
    std::uint8_t key_class = 0;
    std::uint8_t mods = 0;  // 1 Ctrl, 2 Shift, 4 Alt, 8 Windows key
    bool repeat = false;
    bool operator==(const HookEvent&) const = default;
};

// The typing focus box of a key-down: where typing happens, from the text caret (x, y,
// width, height on the screen) and the box of the field that holds it. The box runs from
// the field's left edge (no further left than 1800 pixels before the caret's right edge)
// to the caret's right edge, and 14 pixels above and below the caret; fx, fy are its
// centre, fw, fh its size. Nothing for an empty caret.
struct FocusBox {
    std::int32_t fx = kNoFocus;
    std::int32_t fy = kNoFocus;
    std::int32_t fw = 0;
    std::int32_t fh = 0;
    bool operator==(const FocusBox&) const = default;
};
std::optional<FocusBox> typing_focus_box(const std::array<int, 4>& caret, const std::array<int, 4>& field);

// A bounded channel of hook events with one sender (the subscriber table) and one
// receiver. Sends never wait for room: a full channel loses the event.
class HookChannel {
public:
    explicit HookChannel(std::size_t capacity = kHookChannelCapacity) : capacity_(capacity) {}
    bool try_send(const HookEvent& e);
    void close_sender();
    std::optional<HookEvent> try_recv();
    // Waits up to `timeout_ms` for an event; nothing when closed and drained or timed out.
    std::optional<HookEvent> recv_for(int timeout_ms);
    // True once the sender is gone and every queued event was taken.
    bool closed();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<HookEvent> queue_;
    std::size_t capacity_;
    bool sender_closed_ = false;
};

using HookReceiver = std::shared_ptr<HookChannel>;

struct HookSubscription {
    HookReceiver receiver;
    std::uint64_t offset_ms = 0;  // ms from the shared base time to the open
};

// ---- Subscriber table -----------------------------------------------------------
HookSubscription open_hook_subscription(std::size_t slot);
void close_hook_subscription(std::size_t slot);
bool has_hook_subscribers();
// t = 0 of all subscribers, as the recording clock (util/steady_unix.h) tells it in ns; 0
// when no slot is open. The events' own times run on the monotonic clock from there.
std::uint64_t hook_base_time_ns();
// Hands a copy to every open slot; drops the event when the table is busy.
void deliver_hook_event(const HookEvent& e);

// ---- Hook thread ------------------------------------------------------------------
// Starts the hooks unless running. A start that fails leaves the hooks stopped, so a
// later start tries again; there is never more than one hook thread.
void start_mouse_hook();
// Stops the hook thread and waits for it; live page events stop with it.
void stop_mouse_hook();
bool mouse_hook_running();

// ---- Shared input state ----------------------------------------------------------
struct CursorPos {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
CursorPos last_cursor_pos();
// Where the pointer is: the last position the hooks saw, or, before they saw any (the
// pointer has not moved since the start), the display's answer.
CursorPos pointer_pos();
// 0 none, 1 left, 2 right; taking it exchanges it with 0.
std::uint8_t take_pending_click();
void set_border_offset(std::int32_t x, std::int32_t y);
CursorPos border_offset();
bool key_is_down(std::uint32_t vk);

// ---- Page side ------------------------------------------------------------------
// Where live events go: event name, payload, optional target window (nullopt = all).
using HookPageSink = std::function<void(std::string_view, const Json&, const std::optional<std::string>&)>;
// Set once (by the command registration); page events are sent only once it is set.
void set_hook_page_sink(HookPageSink sink);
// A second receiver of the same live events (the broadcast feed), called on the hook
// thread right after the pages' sink; it must not wait. An empty function removes it.
using HookFeedSink = std::function<void(std::string_view, const Json&)>;
void set_hook_feed_sink(HookFeedSink sink);
// Key-downs ("keydown" {keycode, modifiers}) go to the keystroke chips' page ("daily-keys")
// only while the chips are on (off at first), and to the feed; a key typed into a password
// field goes to neither (key_gate.h), when the accessibility service can tell:
// key_password_guard().
void set_key_display(bool on);
bool key_password_guard();

// What the hook procedures need of the live overlays (live zoom, magnifier, VFX
// overlay). Unset members count as "off".
struct HookOverlayServices {
    std::function<bool()> live_zoom_on;
    std::function<int()> live_zoom_wheel_modifier;  // 0, 1 ("alt+shift") or 2 ("ctrl+shift")
    std::function<void(bool up)> step_live_zoom;    // applies step_live_zoom_level under its lock
    std::function<void()> stop_magnifier;
    std::function<bool()> vfx_overlay_active;
};
void set_hook_overlay_services(HookOverlayServices services);

// ---- Pure rules --------------------------------------------------------------------
// Virtual-key code → key code (scan-code set 1 numbering; unlisted keys keep their code).
std::uint32_t key_code_from_vk(std::uint32_t vk);
std::uint8_t key_class_from_vk(std::uint32_t vk);
std::uint8_t cursor_code_from_kind(std::string_view kind);
const char* cursor_kind_from_code(std::uint8_t code);
// One live-zoom wheel notch: ×1.1 up, ÷1.1 down, clamped to 1..4, below 1.04 → 1.
float step_live_zoom_level(float level, bool up);
enum class WheelGesture { PassOn, LiveZoom, Magnifier };
WheelGesture classify_wheel_gesture(int modifier_setting, bool ctrl, bool alt, bool shift);

// The cursor-kind name of the cursor shown now ("default" when unknown).
const char* current_cursor_kind();

// The hook procedures; run on the hook thread (public so that tests can feed them).
void mouse_hook_proc(const platform::RawInput& ev);
void keyboard_hook_proc(const platform::RawInput& ev);
// Clears the held-key set and drag state (tests).
void reset_hook_state_for_tests();

}  // namespace velkaro::input
