// Tools over recorded days: the day list, the frame grab, the labels of a day, and the
// argument reading that the day commands share (top-level camelCase over "payload").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/commands.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::daily {

// One field of a day command: its snake_case payload name and its camelCase name (the
// top-level key; equal to the snake name when it has no other form).
struct DayArgField {
    const char* snake;
    const char* camel;
};
// The fields' values, top-level over payload; null and missing give nothing. The
// payload is an object (either name of a field, not both: "duplicate field `{}`") or an
// array of exactly the fields ("struct {} with {} elements"; with `longer_wants_fewer`, an
// array that is too long is refused with "fewer elements in array").
Result<std::vector<std::optional<Json>>> read_day_args(const app::CommandContext& ctx, const Json& args,
                                                       const std::vector<DayArgField>& fields,
                                                       std::string_view struct_name, bool longer_wants_fewer = false);

// A field's value converted to T, with the IPC layer's error text naming `key`.
template <typename T>
Result<std::optional<T>> day_field(const app::CommandContext& ctx, const std::optional<Json>& v, const char* key) {
    if (!v) return std::optional<T>{};
    auto c = app::detail::convert<T>(*v);
    if (!c) return fail_text(app::invalid_args_text(key, ctx.command, c.error().message));
    return std::optional<T>(std::move(*c));
}

// The record of a command over a stretch of a day: its date, start and end (each one
// required: "缺 date", "缺 start_ms", "缺 end_ms") and one optional text field `text`,
// read as read_day_args reads them. With `text_second` the text field stands right after
// the date (the order of the record's array form); else it is the last field.
struct DayRangeArgs {
    std::string date;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::optional<std::string> text;
};
Result<DayRangeArgs> read_day_range_args(const app::CommandContext& ctx, const Json& args, DayArgField text,
                                         std::string_view struct_name, bool text_second = false);

// Runs a day command's file work, turning an escaped exception into
// "<failure_prefix>: <description>".
Result<Json> guarded_day_job(const std::function<Result<Json>()>& body,
                             std::string_view failure_prefix = "worker join failed");

// The day folders under the daily root, newest first.
Result<std::vector<std::string>> list_recorded_days();
Result<std::vector<std::string>> list_recorded_days_in(const std::filesystem::path& root);

// The JPEG of the moment `unix_ms` of a day, `max_w` wide (240..1600), as a data URL.
Result<std::string> grab_day_frame(const std::filesystem::path& root, std::string_view date, std::uint64_t unix_ms,
                                   std::uint32_t max_w);
std::uint32_t clamp_frame_width(std::optional<std::uint32_t> w);

struct Label {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string text;
    bool operator==(const Label&) const = default;
};
std::filesystem::path day_labels_path(const std::filesystem::path& root, std::string_view date);
// Never fails: a missing or unreadable file, or one in neither form, holds no labels.
std::vector<Label> read_day_labels(const std::filesystem::path& root, std::string_view date);
// Adds, replaces (same exact range) or, with a blank text, removes one label.
Result<void> set_day_label(const std::filesystem::path& root, std::string_view date, std::uint64_t start_ms,
                           std::uint64_t end_ms, std::string_view text);

Result<void> register_day_tool_commands();

}  // namespace velkaro::daily
