// Unwrapping a Result inside a function that itself returns one.
#pragma once

#include <expected>
#include <utility>

#include "util/result.h"

// Assigns the value of the Result `expr` to `dst`, or returns its error from the enclosing
// function (a Result of any value type).
#define VELKARO_TRY_SET(dst, expr)                                                   \
    do {                                                                             \
        auto velkaro_try_set_ = (expr);                                              \
        if (!velkaro_try_set_) return std::unexpected(std::move(velkaro_try_set_.error())); \
        (dst) = std::move(*velkaro_try_set_);                                        \
    } while (0)
