// The application handle: the shell and the one AppState, reachable from every part of
// the program once start-up has installed them.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell.h"
#include "util/json.h"

namespace velkaro::app {

struct AppState;

struct AppHandle {
    platform::Shell* shell = nullptr;
    AppState* state = nullptr;
};

// Makes the handle current: the command dispatch, the event emitter and current_app() use it.
void install_app(AppHandle handle);
AppHandle current_app();

// The language of the texts the back end says to a person: Chinese when the settings'
// "language" is a Chinese tag ("zh", "zh-CN", "zh-TW", …), or, when it is not set, the
// session's language is; else English.
bool reads_chinese(const Json& settings);
// `english` or `chinese`, as the current settings ask (English without settings).
std::string in_person_language(std::string_view english, std::string_view chinese);

}  // namespace velkaro::app
