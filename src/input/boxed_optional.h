// An optional value kept behind one pointer: 8 bytes however large the value. For fields
// that are absent in almost every record of a long list (a click's element box, its window
// title), so the list stays small; a present value costs one allocation. Reads and writes
// like std::optional<T> (has_value, *, ->, value, value_or, emplace, reset, = nullopt,
// = value, = std::optional<T>, comparisons) and converts to it.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace velkaro {

template <typename T>
class BoxedOptional {
    // Forms taken as a value: not this box, an optional of the value, or nullopt.
    template <typename U>
    static constexpr bool plain_value = !std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>;

public:
    BoxedOptional() noexcept = default;
    BoxedOptional(std::nullopt_t) noexcept {}
    // Like std::optional, the value's own forms (a braced list too) come through the
    // default U = T; an optional is taken only as itself.
    template <typename U = T>
        requires std::is_constructible_v<T, U&&> && plain_value<U>
    BoxedOptional(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}
    template <typename U>
        requires std::is_same_v<U, T>
    BoxedOptional(const std::optional<U>& o) {
        if (o) p_ = std::make_unique<T>(*o);
    }
    template <typename U>
        requires std::is_same_v<U, T>
    BoxedOptional(std::optional<U>&& o) {
        if (o) p_ = std::make_unique<T>(std::move(*o));
    }
    BoxedOptional(const BoxedOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    BoxedOptional(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(const BoxedOptional& o) {
        if (this != &o) {
            if (o.p_) {
                emplace(*o.p_);
            } else {
                p_.reset();
            }
        }
        return *this;
    }
    BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    template <typename U = T>
        requires std::is_constructible_v<T, U&&> && plain_value<U>
    BoxedOptional& operator=(U&& v) {
        emplace(std::forward<U>(v));
        return *this;
    }
    template <typename U>
        requires std::is_same_v<U, T>
    BoxedOptional& operator=(const std::optional<U>& o) {
        if (o) {
            emplace(*o);
        } else {
            p_.reset();
        }
        return *this;
    }
    template <typename U>
        requires std::is_same_v<U, T>
    BoxedOptional& operator=(std::optional<U>&& o) {
        if (o) {
            emplace(std::move(*o));
        } else {
            p_.reset();
        }
        return *this;
    }

    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T& operator*() & noexcept { return *p_; }
    const T& operator*() const& noexcept { return *p_; }
    T&& operator*() && noexcept { return std::move(*p_); }
    T* operator->() noexcept { return p_.get(); }
    const T* operator->() const noexcept { return p_.get(); }
    T& value() & {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    const T& value() const& {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    template <typename U>
    T value_or(U&& fallback) const {
        return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
    }
    // A present value is assigned in place, keeping its allocation (and a text's buffer).
    template <typename... A>
    T& emplace(A&&... a) {
        if (p_) {
            if constexpr (sizeof...(A) == 1 && (std::is_assignable_v<T&, A&&> && ...)) {
                ((*p_ = std::forward<A>(a)), ...);
            } else {
                *p_ = T(std::forward<A>(a)...);
            }
        } else {
            p_ = std::make_unique<T>(std::forward<A>(a)...);
        }
        return *p_;
    }
    void reset() noexcept { p_.reset(); }

    operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

    friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
        if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
        return *a.p_ == *b.p_;
    }
    friend bool operator==(const BoxedOptional& a, std::nullopt_t) noexcept { return !a.p_; }
    friend bool operator==(const BoxedOptional& a, const std::optional<T>& b) {
        if (!a.p_ || !b) return !a.p_ && !b;
        return *a.p_ == *b;
    }
    // Like std::optional: an absent value equals no value, and a present one is compared
    // as the value is (a text with a literal, without making a string of it).
    template <typename U>
        requires plain_value<U> && requires(const T& t, const U& u) {
            { t == u } -> std::convertible_to<bool>;
        }
    friend bool operator==(const BoxedOptional& a, const U& b) {
        return a.p_ && *a.p_ == b;
    }

private:
    std::unique_ptr<T> p_;
};

// A text field of a long list of records.
using OptionalText = BoxedOptional<std::string>;

}  // namespace velkaro
