#pragma once

#include <string_view>

namespace velkaro {

// Event names may hold only ASCII letters, digits, "-", "/", ":" and "_", and are not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace velkaro
