// The application handle: the shell and the one AppState, reachable from every part of
// the program once start-up has installed them.
#pragma once

#include "platform/shell.h"

namespace velkaro::app {

struct AppState;

struct AppHandle {
    platform::Shell* shell = nullptr;
    AppState* state = nullptr;
};

// Makes the handle current: the command dispatch, the event emitter and current_app() use it.
void install_app(AppHandle handle);
AppHandle current_app();

}  // namespace velkaro::app
