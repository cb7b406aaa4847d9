// The keyboard tools agents use on the program's own windows: ui_key presses a key or a
// chord, ui_type types text. Keys go only to a foreground window of this process, tested
// before every key and character, so nothing lands in another program when the focus
// moves away mid-way.
#pragma once

#include <functional>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

struct UiServices {
    // True when the foreground window belongs to this process.
    std::function<bool()> foreground_is_ours;
};

UiServices default_ui_services();

Result<Json> ui_key(const UiServices& services, const Json& args);
Result<Json> ui_type(const UiServices& services, const Json& args);

}  // namespace velkaro::mcp
