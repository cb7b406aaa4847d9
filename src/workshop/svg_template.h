// SVG template preparation: a designer's SVG becomes a colourable template ("{COLOR}"
// for the most frequent fill colour, "{STROKE}" for the most frequent stroke colour),
// class rules become attributes, style blocks and the XML declaration go, the picture is
// fitted into a 32 x 32 viewBox, and anything that could run in a page (scripts, event
// handlers, foreign objects, script or external references) is removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::workshop {

std::string prepare_svg_template(std::string_view text);

std::string normalize_color(std::string_view value);
std::vector<std::string> attr_values(std::string_view text, std::string_view name);
// The most frequent colour; ties go to the colour that occurs first.
std::optional<std::string> dominant_color(const std::vector<std::string>& values);
std::string replace_attr_color(std::string_view text, std::string_view name, std::string_view color,
                               std::string_view placeholder);
// Removes script, foreignObject, event-handler attributes and script/external references.
std::string sanitize_svg(std::string_view text);

}  // namespace velkaro::workshop
