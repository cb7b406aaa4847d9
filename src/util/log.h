// Logging: one logger per module, target "app_lib::<module>". Every message starts with
// its bracketed component tag, e.g. log_for("child_guard")->info("[ChildGuard] ...").
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Before the logger, whose templates call the formatting engine.
#include "util/fmt_shared.h"

#include <spdlog/spdlog.h>

namespace velkaro {

// Where records go besides the log file. Standard output is the default; modes that
// speak a protocol on standard output send records to standard error instead.
enum class LogConsole { Stdout, Stderr, None };

// Sets the console target and adds the rolling log file "velkaro.log" (at most
// 8,000,000 bytes, then rotated) in `log_dir` (created when missing). Safe to call
// once; loggers made before it pick up the file as well.
void init_logging(const std::filesystem::path& log_dir, LogConsole console = LogConsole::Stdout);

// Changes only the console target (used by tests and protocol modes).
void set_log_console(LogConsole console);

// The least level of the records the console shows, whatever its target (every record
// unless told otherwise); the log file and the loggers' own levels stay as they are.
void set_log_console_level(spdlog::level::level_enum level);

// The logger "app_lib::<module>", created on first use, sharing the common sinks.
std::shared_ptr<spdlog::logger> log_for(std::string_view module);

// Replaces the values of secrets (API keys, tokens, passwords, "Bearer ..." headers)
// in a text meant for a log line or an error message.
std::string redact_secrets(std::string_view text);

}  // namespace velkaro
