// An optional value kept behind one pointer: 8 bytes however large the value. For fields
// that are absent in almost every record of a long list (a click's element box), so the
// list stays small; a present value costs one allocation. Reads and writes like
// std::optional<T> (has_value, *, ->, value, emplace, reset, = nullopt, = value,
// = std::optional<T>, comparisons) and converts to it.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velkaro {

template <typename T>
class BoxedOptional {
public:
    BoxedOptional() noexcept = default;
    BoxedOptional(std::nullopt_t) noexcept {}
    // Like std::optional, the value's own forms (a braced list too) come through the
    // default U = T; an optional is taken only as itself.
    template <typename U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, BoxedOptional>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
    BoxedOptional(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}
    template <typename U>
        requires std::is_same_v<U, T>
    BoxedOptional(const std::optional<U>& o) {
        if (o) p_ = std::make_unique<T>(*o);
    }
    BoxedOptional(const BoxedOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    BoxedOptional(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(const BoxedOptional& o) {
        if (this != &o) assign(o.p_.get());
        return *this;
    }
    BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    template <typename U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, BoxedOptional>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
    BoxedOptional& operator=(U&& v) {
        const T value(std::forward<U>(v));
        assign(&value);
        return *this;
    }
    template <typename U>
        requires std::is_same_v<U, T>
    BoxedOptional& operator=(const std::optional<U>& o) {
        assign(o ? &*o : nullptr);
        return *this;
    }

    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T& operator*() noexcept { return *p_; }
    const T& operator*() const noexcept { return *p_; }
    T* operator->() noexcept { return p_.get(); }
    const T* operator->() const noexcept { return p_.get(); }
    T& value() {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    const T& value() const {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    template <typename... A>
    T& emplace(A&&... a) {
        p_ = std::make_unique<T>(std::forward<A>(a)...);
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
    friend bool operator==(const BoxedOptional& a, const T& b) { return a.p_ && *a.p_ == b; }

private:
    void assign(const T* v) {
        if (!v) {
            p_.reset();
        } else if (p_) {
            *p_ = *v;
        } else {
            p_ = std::make_unique<T>(*v);
        }
    }

    std::unique_ptr<T> p_;
};

}  // namespace velkaro
