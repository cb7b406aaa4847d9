// What the program's own windows leave in what it captures, on openbox without and with a
// compositor: the still behind a tool holds what lies under them, and recordings and snips
// hold no toast, keystroke chip or pen toolbar, only the desktop and the drawing.

#include "presenter_journey.h"

namespace {

// The still behind a tool (drawing on a plain desktop, snipping with a compositor) has
// there what lies under the program's own windows over the desktop, as the screen shows
// it once they are gone: under keys typed into a window that still show (over the known
// window, over the program's home window in English and in Chinese) and under the record
// HUD while a recording runs; not the chips, not the HUD, not a black box.
class StillBehindTheProgramsWindows : public PresenterJourney, public ::testing::WithParamInterface<bool> {
protected:
    // The still the open tool shows, read where the screen's rectangle (x, y, w, h) is
    // (every other pixel of every other row): its pixels' red, green and blue in turn.
    Result<Json> still_pixels(int x, int y, int w, int h) {
        return eval("daily", fmt::format(
            "(() => {{ const img = document.querySelector('.dm-backdrop'); const c = document.createElement('canvas');"
            "c.width = img.naturalWidth; c.height = img.naturalHeight; const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
            "const sx = img.naturalWidth / screen.width, sy = img.naturalHeight / screen.height; const out = [];"
            "for (let y = 0; y < {3}; y += 2) for (let x = 0; x < {2}; x += 2) {{"
            "const d = g.getImageData(Math.floor(({0} + x) * sx), Math.floor(({1} + y) * sy), 1, 1).data; out.push(d[0], d[1], d[2]); }}"
            "return out; }})()",
            x, y, w, h));
    }
    // Opens the tool that takes a still and reads the still where `r` is on the screen
    // (every other pixel of every other row); the tool is closed again.
    Json still_at(const test::NativeWindow& r, const std::string& shot) {
        const bool composited = GetParam();
        xdotool({"key", composited ? "ctrl+shift+s" : "ctrl+grave"});
        EXPECT_TRUE(surface(composited ? "snip" : "draw", "whole"));
        EXPECT_TRUE(wait_page("daily", "document.querySelector('.dm-backdrop')?.complete === true", 10s));
        EXPECT_TRUE(root_shot(shot + "-still.png"));
        const auto still = still_pixels(r.x, r.y, r.width, r.height);
        xdotool({"key", "Escape"});
        EXPECT_TRUE(surface("idle", "parts"));
        return still && still->is_array() ? *still : Json::array();
    }
    // The still of `r` against the screen there now: the pixels that differ, and those of
    // `own` (the colour of the program's window that was over it) where the screen has not.
    void expect_behind(const Json& still, const test::NativeWindow& r, const std::function<bool(const Rgb&)>& own) {
        const Grab behind = grab(r.x, r.y, r.width, r.height);
        std::size_t n = 0, differ = 0, ours = 0;
        for (int y = 0; y < r.height; y += 2)
            for (int x = 0; x < r.width; x += 2, ++n) {
                if (n * 3 + 2 >= still.size()) break;
                const Rgb p{still[n * 3].get<int>(), still[n * 3 + 1].get<int>(), still[n * 3 + 2].get<int>()};
                const Rgb q = behind.at(r.x + x, r.y + y);
                differ += apart(p, q);
                ours += own(p) && !own(q);
            }
        ASSERT_EQ(n * 3, still.size()) << "the still was not read";
        EXPECT_LT(differ, n / 50) << differ << " of " << n << " pixels of the still differ from what lies behind";
        EXPECT_LT(ours, n / 100) << ours << " of " << n << " pixels of the still are of the program's window";
    }
};

TEST_P(StillBehindTheProgramsWindows, HoldsWhatLiesUnderThem) {
    const bool composited = GetParam();
    const std::string desk = composited ? "composited" : "plain";
    start_desktop(composited);
    press("settings", "[data-tab=\"effects\"]");
    if (saved_settings().value("keyDisplayEnabled", false) != true) press("settings", "[data-ui-id=\"fx.keys\"]");
    ASSERT_TRUE(wait_for([&] { return saved_settings().value("keyDisplayEnabled", false) == true; }, 10s));
    // Over the home window in either language (its pages drawn anew in Chinese).
    for (const auto& [title, language] : {std::pair{"KnownWindow", "en"}, std::pair{"Velkaro Pro", "en"}, std::pair{"Velkaro Pro", "zh-CN"}}) {
        SCOPED_TRACE(std::string(title) + " " + language);
        ASSERT_NO_FATAL_FAILURE(set_language(language));
        const std::string shot = desk + "-keys-over-" + (title == std::string("KnownWindow") ? "known" : "home") + "-" + language;
        // The window under the place the chips show (low in the middle of the screen), in
        // front; the known window, where the keys are typed, elsewhere unless it is that one.
        if (title != std::string("KnownWindow")) xdotool({"windowmove", std::to_string(win.id), "60", "60"});
        auto under = wait_client(title);
        ASSERT_TRUE(under);
        xdotool({"windowmove", std::to_string(under->id), std::to_string(640 - under->width / 2),
                 std::to_string(1024 - 30 - std::min(under->height, 400))});
        xdotool({"windowactivate", "--sync", std::to_string(under->id)});
        std::this_thread::sleep_for(500ms);
        under = wait_client(title);
        xdotool({"windowactivate", "--sync", std::to_string(wait_client("KnownWindow")->id)});
        xdotool({"type", "--delay", "60", "hello"});
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length >= 3", 5s));
        auto chips = element_rect("daily-keys", ".dm-keys");
        ASSERT_TRUE(chips);
        ASSERT_TRUE(chips->x >= under->x && chips->y >= under->y && chips->x + chips->width <= under->x + under->width &&
                    chips->y + chips->height <= under->y + under->height)
            << "the chips at " << chips->x << "," << chips->y << " " << chips->width << "x" << chips->height
            << " are not over the window at " << under->x << "," << under->y << " " << under->width << "x" << under->height;
        ASSERT_GT(grab(chips->x, chips->y, chips->width, chips->height).share(chip_ground), 0.3) << "the chips on the screen";
        EXPECT_TRUE(root_shot(shot + ".png"));
        const Json still = still_at(*chips, shot);
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length === 0", 10s));
        std::this_thread::sleep_for(1s);
        expect_behind(still, *chips, chip_ground);
    }

    // A recording runs: its HUD over the known window.
    xdotool({"windowmove", std::to_string(win.id), "20", "20"});
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    xdotool({"key", "ctrl+shift+F9"});
    auto hud = wait_client("Velkaro Recording", 30s);
    ASSERT_TRUE(hud) << "no recording started";
    std::this_thread::sleep_for(1s);
    const auto hud_ground = [](const Rgb& p) { return chip_ground(p) || (p.r > 200 && p.g < 100 && p.b < 100); };
    ASSERT_GT(grab(hud->x, hud->y, hud->width, hud->height).share(hud_ground), 0.3) << "the HUD on the screen";
    EXPECT_TRUE(root_shot(desk + "-hud.png"));
    const Json still = still_at(*hud, desk + "-hud");
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_for([&] { return !client("Velkaro Recording"); }, 60s)) << "the recording did not stop";
    std::this_thread::sleep_for(1s);
    expect_behind(still, *hud, hud_ground);
}
INSTANTIATE_TEST_SUITE_P(Desktops, StillBehindTheProgramsWindows, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

// The presenter's toasts and keystroke chips tell the person presenting what happened and
// are never content: a screen recording made while they show holds what lies under them,
// and so does a snip taken as the chip of its own shortcut shows.
class NotesOutOfCaptures : public StillBehindTheProgramsWindows {
protected:
    // The path of the last screen recording, as the log names it ("" when none).
    std::string last_recording() {
        const std::string log = box.log();
        const std::string saved = "[FFmpeg] Saved to: ";
        const auto at = log.rfind(saved);
        if (at == std::string::npos) return "";
        std::string path = log.substr(at + saved.size(), log.find('\n', at) - at - saved.size());
        while (!path.empty() && (path.back() == '\r' || path.back() == '"' || path.back() == ' ')) path.pop_back();
        if (!path.empty() && path.front() == '"') path.erase(0, 1);
        return path;
    }
    std::size_t recordings_saved() {
        const std::string log = box.log();
        std::size_t n = 0;
        for (auto at = log.find("[FFmpeg] Saved to: "); at != std::string::npos; at = log.find("[FFmpeg] Saved to: ", at + 1)) ++n;
        return n;
    }
    // The frames of the last screen recording, decoded at two frames a second onto the
    // screen's size and cut to the rectangle (x, y, w, h): each frame's pixels there to
    // `frame`. The number of frames, none when it does not decode.
    std::size_t each_frame(int x, int y, int w, int h, const std::function<void(const std::vector<Rgb>&)>& frame) {
        const std::string path = last_recording();
        if (path.empty()) {
            ADD_FAILURE() << "the log names no saved recording";
            return 0;
        }
        platform::Command c("ffmpeg", {"-v", "error", "-i", path, "-vf", fmt::format("fps=2,scale=1280:1024,crop={}:{}:{}:{}", w, h, x, y),
                                       "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        platform::WaitOptions wait;
        wait.timeout = 60s;
        auto out = platform::run_to_completion(c, wait);
        if (!out || out->status.code != 0) {
            ADD_FAILURE() << "the recording " << path << " does not decode";
            return 0;
        }
        const std::size_t size = static_cast<std::size_t>(w) * h * 3;
        const auto* bytes = reinterpret_cast<const unsigned char*>(out->stdout_bytes.data());
        std::size_t frames = 0;
        std::vector<Rgb> px(static_cast<std::size_t>(w) * h);
        for (std::size_t o = 0; o + size <= out->stdout_bytes.size(); o += size, ++frames) {
            for (std::size_t i = 0; i < px.size(); ++i) px[i] = {bytes[o + i * 3], bytes[o + i * 3 + 1], bytes[o + i * 3 + 2]};
            frame(px);
        }
        return frames;
    }
    // The most pixels of one frame of the last recording, where `behind` was grabbed, that
    // are of `own` (the colour of the program's note that showed there) where the grab is
    // not: the note recorded over what lies behind it. (The snip's veil, recorded with the
    // presenter window, darkens everything a moment: no pixel of a note's colour.)
    std::size_t recorded_own(const Grab& behind, const std::function<bool(const Rgb&)>& own, std::size_t& frames) {
        std::size_t most = 0;
        frames = each_frame(behind.x, behind.y, behind.w, behind.h, [&](const std::vector<Rgb>& px) {
            std::size_t n = 0;
            for (std::size_t i = 0; i < px.size() && i < behind.px.size(); ++i) n += own(px[i]) && !own(behind.px[i]);
            most = std::max(most, n);
        });
        return most;
    }
    // The share of the rectangle `r` of the screen where `what` holds, once it is over
    // `least` or after 5 s: the page has a note in its document a moment before its window
    // draws it, a longer moment on a loaded machine and through a compositing manager.
    double shown_share(const test::NativeWindow& r, const std::function<bool(const Rgb&)>& what, double least) {
        double share = 0;
        wait_for([&] { return (share = grab(r.x, r.y, r.width, r.height).share(what)) > least; }, 5s);
        return share;
    }
    // The picture on the clipboard (a copied snip) as a grab whose top-left is at (x, y).
    std::optional<Grab> clipboard_picture(int x, int y) {
        auto get = box.command("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
        get.stderr_mode = platform::Stdio::Null;
        platform::WaitOptions wait;
        wait.timeout = 10s;
        auto png = platform::run_to_completion(get, wait);
        if (!png || png->status.code != 0 || png->stdout_bytes.size() < 24) return std::nullopt;
        // The picture's size from the PNG header.
        const auto* b = reinterpret_cast<const unsigned char*>(png->stdout_bytes.data());
        const int w = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
        const int h = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
        platform::Command decode("ffmpeg", {"-v", "error", "-f", "png_pipe", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        decode.stdin_mode = platform::Stdio::Pipe;
        platform::WaitOptions dw;
        dw.timeout = 20s;
        dw.stdin_data.assign(png->stdout_bytes.begin(), png->stdout_bytes.end());
        auto raw = platform::run_to_completion(decode, dw);
        if (!raw || raw->status.code != 0 || w <= 0 || h <= 0 || raw->stdout_bytes.size() < static_cast<std::size_t>(w) * h * 3)
            return std::nullopt;
        Grab g{x, y, w, h, {}};
        const auto* p = reinterpret_cast<const unsigned char*>(raw->stdout_bytes.data());
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) g.px.push_back({p[i * 3], p[i * 3 + 1], p[i * 3 + 2]});
        return g;
    }

    // While a screen recording runs: keys typed into the known window show as chips, then
    // a snip is taken as its shortcut's chip shows (copied to the clipboard around the
    // chip), and the copy's toast shows. Neither the recording nor the snip holds a chip or
    // the toast; the screen showed them all.
    void record_chips_snip_and_toast(const std::string& shot, const std::string& copied) {
        const std::size_t saved_before = recordings_saved();
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
        xdotool({"key", "ctrl+shift+F9"});
        ASSERT_TRUE(wait_client("Velkaro Recording", 30s)) << "no recording started";
        std::this_thread::sleep_for(1500ms);
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
        xdotool({"type", "--delay", "60", "hello"});
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length >= 3", 5s));
        auto chips = element_rect("daily-keys", ".dm-keys");
        ASSERT_TRUE(chips);
        EXPECT_GT(shown_share(*chips, chip_ground, 0.3), 0.3) << "the chips on the screen";
        EXPECT_TRUE(root_shot(shot + "-chips.png"));
        std::this_thread::sleep_for(1s);

        // A snip as its shortcut's chip shows, copied with the chip's place in it.
        ASSERT_TRUE(wait_page("daily-keys", "document.querySelectorAll('.dm-keys kbd').length === 0", 10s));
        xdotool({"key", "ctrl+shift+s"});
        ASSERT_TRUE(wait_page("daily-keys", "[...document.querySelectorAll('.dm-keys kbd')].some((k) => k.textContent === 'Ctrl + Shift + S')", 5s));
        auto snip_chip = element_rect("daily-keys", ".dm-keys");
        ASSERT_TRUE(snip_chip);
        ASSERT_TRUE(surface("snip", "whole"));
        ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-backdrop')?.complete === true", 10s));
        const auto still = still_pixels(snip_chip->x, snip_chip->y, snip_chip->width, snip_chip->height);
        ASSERT_TRUE(still && still->is_array());
        EXPECT_GT(shown_share(*snip_chip, chip_ground, 0.3), 0.3) << "the snip's chip on the screen";
        EXPECT_TRUE(root_shot(shot + "-snip.png"));
        const int x0 = snip_chip->x - 30, y0 = snip_chip->y - 30;
        drag(x0, y0, snip_chip->x + snip_chip->width + 30, snip_chip->y + snip_chip->height + 30, 8);
        ASSERT_TRUE(wait_page("daily", "!!document.querySelector('.dm-snipbar')", 10s));
        press("daily", "[data-ui-id=\"daily.snip.copy\"]");
        ASSERT_TRUE(surface("idle", "parts"));
        ASSERT_TRUE(wait_page("daily-notes", "!!document.querySelector('.toast')", 10s)) << "no toast after the copy";
        EXPECT_EQ(eval("daily-notes", "document.querySelector('.toast .toast-text').textContent").value_or(Json()), Json(copied));
        auto toast = element_rect("daily-notes", ".toast");
        ASSERT_TRUE(toast);
        EXPECT_GT(shown_share(*toast, [](const Rgb& p) { return !window_blue(p); }, 0.5), 0.5) << "the toast on the screen";
        EXPECT_TRUE(root_shot(shot + "-toast.png"));
        const auto snip = clipboard_picture(x0, y0);
        ASSERT_TRUE(snip) << "no picture on the clipboard";
        {
            std::size_t n = 0, ours = 0;
            for (int y = snip_chip->y; y < snip_chip->y + snip_chip->height; ++y)
                for (int x = snip_chip->x; x < snip_chip->x + snip_chip->width; ++x, ++n)
                    if (x - snip->x < snip->w && y - snip->y < snip->h) ours += chip_ground(snip->at(x, y));
            EXPECT_LT(ours, n / 100) << ours << " of " << n << " pixels of the snip where its chip showed are the chip's";
            EXPECT_GT(snip->share(window_blue), 0.5) << "the snip is not of the known window";
        }
        std::this_thread::sleep_for(1500ms);
        xdotool({"key", "ctrl+shift+F9"});
        ASSERT_TRUE(wait_for([&] { return !client("Velkaro Recording"); }, 60s)) << "the recording did not stop";
        ASSERT_TRUE(wait_for([&] { return recordings_saved() > saved_before; }, 60s)) << "the recording was not saved";
        ASSERT_TRUE(toasts_gone());
        ASSERT_TRUE(wait_page("daily-keys", "!document.querySelector('.dm-keys')", 30s));
        std::this_thread::sleep_for(1s);

        // What lies behind them now, against the recording: the chips' ground (the encoder
        // moves a colour a little: a wider tolerance than on the screen) and the toast's.
        const auto recorded_chip = [](const Rgb& p) { return near(p, 0x14, 0x14, 0x18, 12); };
        const auto toast_ground = [](const Rgb& p) { return p.r >= 200 && p.g >= 200 && p.b >= 200; };
        for (const auto& [what, r] : {std::pair{"typed keys", *chips}, std::pair{"the snip's shortcut", *snip_chip}}) {
            const Grab behind = grab(r.x, r.y, r.width, r.height);
            std::size_t frames = 0;
            const std::size_t most = recorded_own(behind, recorded_chip, frames);
            EXPECT_GE(frames, 6u);
            EXPECT_LT(most, behind.px.size() / 50)
                << "pixels of the chips of " << what << " in a frame of the recording: " << most << " of " << behind.px.size();
        }
        const Grab behind_toast = grab(toast->x, toast->y, toast->width, toast->height);
        std::size_t frames = 0;
        const std::size_t most = recorded_own(behind_toast, toast_ground, frames);
        EXPECT_LT(most, behind_toast.px.size() / 50) << "pixels of the toast in a frame of the recording: " << most << " of " << behind_toast.px.size();
        expect_behind(*still, *snip_chip, chip_ground);
    }
};

TEST_P(NotesOutOfCaptures, NoToastOrChipInARecordingOrASnip) {
    const bool composited = GetParam();
    const std::string desk = std::string(composited ? "composited" : "plain") + "-notes";
    start_desktop(composited);
    press("settings", "[data-tab=\"effects\"]");
    if (saved_settings().value("keyDisplayEnabled", false) != true) press("settings", "[data-ui-id=\"fx.keys\"]");
    ASSERT_TRUE(wait_for([&] { return saved_settings().value("keyDisplayEnabled", false) == true; }, 10s));
    // The known window under the whole lower part of the screen, where the chips (low in
    // the middle) and the toasts (bottom right) show.
    xdotool({"windowmove", std::to_string(win.id), "20", "420"});
    xdotool({"windowsize", std::to_string(win.id), "1240", "580"});
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    std::this_thread::sleep_for(500ms);
    win = *wait_client("KnownWindow");
    for (const auto& [language, copied] : {std::pair{"en", "Copied to the clipboard"}, std::pair{"zh-CN", "已复制到剪贴板"}}) {
        SCOPED_TRACE(language);
        ASSERT_NO_FATAL_FAILURE(set_language(language));
        ASSERT_NO_FATAL_FAILURE(record_chips_snip_and_toast(desk + "-" + language, copied));
    }
}
INSTANTIATE_TEST_SUITE_P(Desktops, NotesOutOfCaptures, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

// What the program's captures hold of its own overlays and controls, and of the moment
// they are of, on a desktop without and with a compositor. Over the bare desktop (no window
// under an overlay) what a capture paints in its place is the desktop itself: the picture
// holds what the screen shows once the overlay is gone.
class CapturesOfTheDesktop : public NotesOutOfCaptures {
protected:
    // The chips' text (white, 22 px) against the desktop's dark or grey ground: a pixel
    // plainly lighter than anything of the bare desktop, also under the snip's veil.
    static bool chip_text(const Rgb& p) { return p.r > 150 && p.g > 150 && p.b > 150; }
    // How many pixels of `px` (the place `behind` was grabbed) are chip text where the
    // grab is not.
    static std::size_t chip_text_over(const std::vector<Rgb>& px, const Grab& behind) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < px.size() && i < behind.px.size(); ++i) n += chip_text(px[i]) && !chip_text(behind.px[i]);
        return n;
    }
    // The chips' row at the bottom of the screen, where every chip shows.
    test::NativeWindow chips_row(const test::NativeWindow& chip) { return {0, chip.x - 240, chip.y, chip.width + 480, chip.height}; }
    // Keys shown, the chips over nothing but the desktop: the home window away from them.
    void keys_on_over_the_desktop() {
        press("settings", "[data-tab=\"effects\"]");
        if (saved_settings().value("keyDisplayEnabled", false) != true) press("settings", "[data-ui-id=\"fx.keys\"]");
        ASSERT_TRUE(wait_for([&] { return saved_settings().value("keyDisplayEnabled", false) == true; }, 10s));
        auto home = wait_client("Velkaro Pro");
        ASSERT_TRUE(home);
        xdotool({"windowsize", std::to_string(home->id), "700", "600"});
        xdotool({"windowactivate", "--sync", std::to_string(win.id)});
        std::this_thread::sleep_for(500ms);
    }
    // The open snip's region dragged from (x0, y0) to (x1, y1) and copied: the picture on
    // the clipboard.
    std::optional<Grab> copy_snip(int x0, int y0, int x1, int y1) {
        drag(x0, y0, x1, y1, 8);
        if (!wait_page("daily", "!!document.querySelector('.dm-snipbar')", 10s)) return std::nullopt;
        press("daily", "[data-ui-id=\"daily.snip.copy\"]");
        if (!surface("idle", "parts")) return std::nullopt;
        return clipboard_picture(x0, y0);
    }
    // Where the chips show once one of `text` does.
    std::optional<test::NativeWindow> chip_of(const std::string& text) {
        if (!wait_page("daily-keys", "[...document.querySelectorAll('.dm-keys kbd')].some((k) => k.textContent === " + Json(text).dump() + ")", 5s))
            return std::nullopt;
        return element_rect("daily-keys", ".dm-keys");
    }
};

// A screen recording started by its chord while keys show: the chord's own chip shows as
// the recording starts and other keys show while it runs; no frame holds any of them.
// Then a snip, its region copied around its shortcut's chip: the copy and the still behind
// the snip hold none of it, and the screen shows the chip no longer once its time is up.
TEST_P(CapturesOfTheDesktop, NoChipInARecordingStartedByItsChordNorInASnip) {
    const bool composited = GetParam();
    const std::string desk = std::string(composited ? "composited" : "plain") + "-bare";
    start_desktop(composited);
    ASSERT_NO_FATAL_FAILURE(keys_on_over_the_desktop());
    const std::size_t saved_before = recordings_saved();
    xdotool({"key", "ctrl+shift+F9"});
    auto chip = chip_of("Ctrl + Shift + F9");
    ASSERT_TRUE(chip) << "no chip of the recording's chord";
    for (const auto& title : {"KnownWindow", "Velkaro Pro"}) {
        auto w = client(title);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->y + w->height < chip->y || w->x + w->width < chip->x - 240 || w->x > chip->x + chip->width + 240)
            << title << " lies under the chips";
    }
    ASSERT_TRUE(wait_client("Velkaro Recording", 30s)) << "no recording started";
    EXPECT_GT(grab(chip->x, chip->y, chip->width, chip->height).share(chip_text), 0.03) << "the chord's chip on the screen";
    EXPECT_TRUE(root_shot(desk + "-chord-chip.png"));
    for (int i = 0; i < 5; ++i) {
        xdotool({"type", "--delay", "150", "ab"});
        std::this_thread::sleep_for(700ms);
    }
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_for([&] { return recordings_saved() > saved_before; }, 60s)) << "the recording was not saved";
    ASSERT_TRUE(wait_page("daily-keys", "!document.querySelector('.dm-keys')", 30s));
    std::this_thread::sleep_for(1s);
    const auto row = chips_row(*chip);
    const Grab behind = grab(row.x, row.y, row.width, row.height);
    std::size_t most = 0;
    const std::size_t frames = each_frame(row.x, row.y, row.width, row.height,
                                          [&](const std::vector<Rgb>& px) { most = std::max(most, chip_text_over(px, behind)); });
    EXPECT_GE(frames, 8u);
    EXPECT_LT(most, behind.px.size() / 200) << "pixels of a chip's text in a frame of the recording: " << most << " of " << behind.px.size();

    // The snip.
    xdotool({"key", "ctrl+shift+s"});
    auto snip_chip = chip_of("Ctrl + Shift + S");
    ASSERT_TRUE(snip_chip) << "no chip of the snip's shortcut";
    ASSERT_TRUE(surface("snip", "whole"));
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-backdrop')?.complete === true", 10s));
    const auto still = still_pixels(snip_chip->x, snip_chip->y, snip_chip->width, snip_chip->height);
    ASSERT_TRUE(still && still->is_array());
    EXPECT_TRUE(root_shot(desk + "-snip-chip.png"));
    // Once the notes show the chip no longer, neither does the screen.
    ASSERT_TRUE(wait_page("daily-keys", "!document.querySelector('.dm-keys')", 10s));
    const Grab snip_place = [&] {
        Grab g;
        wait_for([&] { return (g = grab(snip_chip->x, snip_chip->y, snip_chip->width, snip_chip->height)).share(chip_text) < 0.002; }, 1s);
        return g;
    }();
    EXPECT_TRUE(root_shot(desk + "-snip-after-chip.png"));
    EXPECT_LT(snip_place.share(chip_text), 0.002) << "the snip's chip stays on the screen after its time";
    const auto snip = copy_snip(snip_chip->x - 30, snip_chip->y - 30, snip_chip->x + snip_chip->width + 30,
                                snip_chip->y + snip_chip->height + 30);
    ASSERT_TRUE(snip) << "no snip copied";
    ASSERT_TRUE(toasts_gone());
    std::this_thread::sleep_for(500ms);
    const Grab snip_behind = grab(snip_chip->x, snip_chip->y, snip_chip->width, snip_chip->height);
    std::vector<Rgb> copied, held;
    for (int y = snip_chip->y; y < snip_chip->y + snip_chip->height; ++y)
        for (int x = snip_chip->x; x < snip_chip->x + snip_chip->width; ++x) copied.push_back(snip->at(x, y));
    for (std::size_t i = 0; i + 2 < still->size(); i += 3) held.push_back({(*still)[i].get<int>(), (*still)[i + 1].get<int>(), (*still)[i + 2].get<int>()});
    EXPECT_LT(chip_text_over(copied, snip_behind), snip_behind.px.size() / 200) << "the snip holds its shortcut's chip";
    EXPECT_LT(std::count_if(held.begin(), held.end(), chip_text), static_cast<long>(held.size() / 200)) << "the still behind the snip holds its shortcut's chip";
}

// Drawing while a screen recording runs: the drawing is in the recording (the presenter
// window is its content); the pen's toolbar, the program's own control as the record HUD
// is, is not: its place holds what the screen shows there once drawing has ended.
TEST_P(CapturesOfTheDesktop, ARecordingHoldsTheDrawingNotThePensToolbar) {
    const bool composited = GetParam();
    const std::string desk = std::string(composited ? "composited" : "plain") + "-pen-recorded";
    start_desktop(composited);
    const std::size_t saved_before = recordings_saved();
    xdotool({"windowactivate", "--sync", std::to_string(win.id)});
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_client("Velkaro Recording", 30s)) << "no recording started";
    std::this_thread::sleep_for(1s);
    const int y = win.y + win.height / 2;
    xdotool({"mousemove", "--sync", std::to_string(win.x + 20), std::to_string(y)});
    xdotool({"key", "ctrl+grave"});
    ASSERT_TRUE(surface("draw", "whole"));
    auto toolbar = element_rect("daily", ".dm-toolbar");
    ASSERT_TRUE(toolbar && toolbar->width > 100 && toolbar->height > 20);
    drag(win.x + 30, y, win.x + win.width - 30, y);
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-draw').dataset.items === '1'", 10s));
    // The pointer away from the toolbar, as the drawing stays on the screen a while.
    xdotool({"mousemove", "--sync", std::to_string(win.x + 20), std::to_string(y + 40)});
    std::this_thread::sleep_for(300ms);
    const Grab shown = grab(toolbar->x, toolbar->y, toolbar->width, toolbar->height);
    EXPECT_TRUE(root_shot(desk + ".png"));
    std::this_thread::sleep_for(2500ms);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(surface("idle", "parts"));
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_for([&] { return recordings_saved() > saved_before; }, 60s)) << "the recording was not saved";
    std::this_thread::sleep_for(1s);
    const Grab behind = grab(toolbar->x, toolbar->y, toolbar->width, toolbar->height);
    ASSERT_GT(apart_count(shown, behind), behind.px.size() / 3) << "the toolbar did not stand out from what lies behind it";
    std::size_t most = 0;
    EXPECT_GE(each_frame(toolbar->x, toolbar->y, toolbar->width, toolbar->height,
                         [&](const std::vector<Rgb>& px) {
                             std::size_t n = 0;
                             for (std::size_t i = 0; i < px.size(); ++i) n += apart(px[i], behind.px[i]);
                             most = std::max(most, n);
                         }),
              8u);
    EXPECT_LT(most, behind.px.size() / 50) << "pixels of the pen's toolbar in a frame of the recording: " << most << " of " << behind.px.size();
    // The stroke across the window is in the frames while drawing lasted: most columns of
    // its band hold its red (blended with the window's blue by the encoding, a line 4 px wide).
    const int bw = win.width - 80, bh = 17;
    const auto recorded_red = [](const Rgb& p) { return p.r > 120 && p.r > p.g + 60 && p.r > p.b + 40; };
    std::size_t stroked = 0;
    each_frame(win.x + 40, y - 8, bw, bh, [&](const std::vector<Rgb>& px) {
        int columns = 0;
        for (int x = 0; x < bw; ++x)
            for (int j = 0; j < bh; ++j)
                if (recorded_red(px[static_cast<std::size_t>(j) * bw + x])) {
                    ++columns;
                    break;
                }
        stroked += columns * 10 >= bw * 7 ? 1 : 0;
    });
    EXPECT_GE(stroked, 3u) << "frames of the recording with the stroke drawn";
}

// A snip is the picture of the moment it began: it holds the pointer where the pointer was
// then, drawn once, and not where it was when the region was dragged or copied.
TEST_P(CapturesOfTheDesktop, ASnipHoldsThePointerWhereItWasAsTheSnipBegan) {
    start_desktop(GetParam());
    const int px = win.x + win.width / 2, py = win.y + win.height / 2 + 20;
    xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
    std::this_thread::sleep_for(300ms);
    xdotool({"key", "ctrl+shift+s"});
    ASSERT_TRUE(surface("snip", "whole"));
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-backdrop')?.complete === true", 10s));
    // Below the window's prompt line, whose text cursor changes as the focus moves.
    const int x0 = win.x + 10, y0 = win.y + 40;
    const auto snip = copy_snip(x0, y0, win.x + win.width - 10, win.y + win.height - 10);
    ASSERT_TRUE(snip) << "no snip copied";
    xdotool({"mousemove", "--sync", "4", "1018"});
    ASSERT_TRUE(toasts_gone());
    std::this_thread::sleep_for(500ms);
    const Grab behind = grab(x0, y0, snip->w, snip->h);
    ASSERT_EQ(behind.px.size(), snip->px.size());
    // Where the snip differs from the window's place now: the pointer it holds.
    int n = 0, left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = 0; y < snip->h; ++y)
        for (int x = 0; x < snip->w; ++x) {
            if (!apart(snip->at(x0 + x, y0 + y), behind.at(x0 + x, y0 + y))) continue;
            ++n;
            left = std::min(left, x0 + x), right = std::max(right, x0 + x);
            top = std::min(top, y0 + y), bottom = std::max(bottom, y0 + y);
        }
    EXPECT_TRUE(root_shot(std::string(GetParam() ? "composited" : "plain") + "-snip-pointer.png"));
    ASSERT_GE(n, 12) << "the snip holds no pointer";
    EXPECT_TRUE(left >= px - 24 && right <= px + 24 && top >= py - 24 && bottom <= py + 24)
        << "the snip differs from the window from " << left << "," << top << " to " << right << "," << bottom
        << ", not only at the pointer's place as the snip began (" << px << "," << py << ")";
}

INSTANTIATE_TEST_SUITE_P(Desktops, CapturesOfTheDesktop, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithACompositor" : "OnAPlainDesktop"); });

}  // namespace
