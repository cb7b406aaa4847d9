// An input-log event with every field the collector writes set, for the read and write tests.
#pragma once

#include "input/mouse_event.h"

namespace input_test {

inline velkaro::MouseEvent full_event() {
    velkaro::MouseEvent e;
    e.t = 99; e.x = -5; e.y = 7; e.type = "keydown"; e.cursor = "text"; e.cam_x = 960.0; e.cam_y = 540.5;
    e.key_class = 5; e.key = 28; e.mods = 3; e.fx = 1; e.fy = 2; e.fw = 3; e.fh = 4; e.uin = "OK"; e.uir = "button";
    e.uia = true; e.win = "Title"; e.label = "l"; e.text = "h\xC3\xA9llo"; e.ub = {{-1, -2, 3, 4}}; e.ubc = 2; e.pw = true;
    e.fb = {{1, 2, 3, 4}}; e.proc = "p.exe"; e.ct = 50000; e.pen = true;
    return e;
}

}  // namespace input_test
