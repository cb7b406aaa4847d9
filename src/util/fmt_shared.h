// The formatting library's engine, taken from its shared library instead of being compiled
// again in every unit that formats.
//
// The logger (and fmt::format_to into a buffer) calls the engine's vformat_to<char>, a
// template the library's header defines but does not declare as instantiated elsewhere,
// so every unit that logs with arguments compiled the whole engine (floating point and
// integer writers, the format string parser) at full optimisation. The shared library
// holds that very instantiation; declaring it here lets the units call it there.
#pragma once

#include <fmt/core.h>

// GCC only: the library is built with GCC, and clang spells this function's name apart (it
// mangles the dependent type of its arguments otherwise), so clang builds compile their own.
#if defined(__GNUC__) && !defined(__clang__) && !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000
namespace fmt {
FMT_BEGIN_DETAIL_NAMESPACE
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>,
                                              locale_ref);
FMT_END_DETAIL_NAMESPACE
}  // namespace fmt
#endif
