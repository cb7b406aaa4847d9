// The loggers: one per module, their console and file sinks, and the redaction of secrets
// in log lines.
#include "util/log.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include <re2/re2.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace velkaro {
namespace {

constexpr std::size_t kMaxLogFileBytes = 8'000'000;
constexpr std::size_t kMaxLogFiles = 3;

struct Sinks {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> all = std::make_shared<spdlog::sinks::dist_sink_mt>();
    spdlog::sink_ptr console;
    spdlog::sink_ptr file;
    spdlog::level::level_enum console_level = spdlog::level::trace;

    Sinks() {
        console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        all->add_sink(console);
    }
};

Sinks& sinks() {
    static Sinks* s = new Sinks();  // never destroyed: loggers may log during exit
    return *s;
}

}  // namespace

void set_log_console(LogConsole console) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    if (s.console) s.all->remove_sink(s.console);
    s.console.reset();
    if (console == LogConsole::Stdout) s.console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    if (console == LogConsole::Stderr) s.console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    if (s.console) {
        s.console->set_level(s.console_level);
        s.all->add_sink(s.console);
    }
}

void set_log_console_level(spdlog::level::level_enum level) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    s.console_level = level;
    if (s.console) s.console->set_level(level);
}

void init_logging(const std::filesystem::path& log_dir, LogConsole console) {
    set_log_console(console);
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    if (s.file) return;
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    try {
        // The log names the person's recordings and folders: the file is its owner's alone,
        // whether it is new, left open by an earlier run, or started again at a rotation.
        spdlog::file_event_handlers private_file;
        private_file.after_open = [](const spdlog::filename_t&, std::FILE* f) { (void)::fchmod(::fileno(f), 0600); };
        s.file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (log_dir / "velkaro.log").string(), kMaxLogFileBytes, kMaxLogFiles, false, private_file);
        s.all->add_sink(s.file);
    } catch (const spdlog::spdlog_ex& e) {
        log_for("app")->warn("[Log] cannot open the log file in {}: {}", log_dir.string(), e.what());
    }
}

std::shared_ptr<spdlog::logger> log_for(std::string_view module) {
    const std::string name = "app_lib::" + std::string(module);
    if (auto existing = spdlog::get(name)) return existing;
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, s.all);
    logger->set_level(spdlog::level::info);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
    logger->flush_on(spdlog::level::warn);
    spdlog::register_logger(logger);
    return logger;
}

std::string redact_secrets(std::string_view text) {
    static const RE2 key_value(
        R"re((?i)((?:api[_-]?key|apikey|access[_-]?token|token|secret|password|authorization|x-api-key)"?\s*[:=]\s*"?)(?:bearer\s+)?[^\s"',;&}]+)re");
    static const RE2 bearer(R"re((?i)(bearer\s+)[A-Za-z0-9._~+/=-]+)re");
    std::string out(text);
    RE2::GlobalReplace(&out, key_value, "\\1***");
    RE2::GlobalReplace(&out, bearer, "\\1***");
    return out;
}

}  // namespace velkaro
