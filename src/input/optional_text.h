// An optional text kept behind one pointer: 8 bytes where std::optional<std::string>
// takes 40. For text fields that are absent in almost every record of a long list, so
// the list stays small; a present text costs one allocation. Reads and writes like
// std::optional<std::string> (has_value, *, ->, value_or, emplace, reset, = nullopt,
// comparisons) and converts to it.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkaro {

class OptionalText {
public:
    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    template <typename S>
        requires std::constructible_from<std::string, S&&> && (!std::same_as<std::remove_cvref_t<S>, OptionalText>) &&
                 (!std::same_as<std::remove_cvref_t<S>, std::optional<std::string>>) &&
                 (!std::same_as<std::remove_cvref_t<S>, std::nullopt_t>)
    OptionalText(S&& s) : p_(std::make_unique<std::string>(std::forward<S>(s))) {}
    OptionalText(const std::optional<std::string>& o) {
        if (o) p_ = std::make_unique<std::string>(*o);
    }
    OptionalText(std::optional<std::string>&& o) {
        if (o) p_ = std::make_unique<std::string>(std::move(*o));
    }
    OptionalText(const OptionalText& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
    OptionalText(OptionalText&&) noexcept = default;
    OptionalText& operator=(const OptionalText& o) {
        if (this != &o) {
            if (!o.p_) {
                p_.reset();
            } else if (p_) {
                *p_ = *o.p_;
            } else {
                p_ = std::make_unique<std::string>(*o.p_);
            }
        }
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;
    OptionalText& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    template <typename S>
        requires std::constructible_from<std::string, S&&> && (!std::same_as<std::remove_cvref_t<S>, OptionalText>) &&
                 (!std::same_as<std::remove_cvref_t<S>, std::optional<std::string>>) &&
                 (!std::same_as<std::remove_cvref_t<S>, std::nullopt_t>)
    OptionalText& operator=(S&& s) {
        emplace(std::forward<S>(s));
        return *this;
    }
    OptionalText& operator=(const std::optional<std::string>& o) {
        if (o) {
            emplace(*o);
        } else {
            p_.reset();
        }
        return *this;
    }
    OptionalText& operator=(std::optional<std::string>&& o) {
        if (o) {
            emplace(std::move(*o));
        } else {
            p_.reset();
        }
        return *this;
    }

    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    std::string& operator*() & noexcept { return *p_; }
    const std::string& operator*() const& noexcept { return *p_; }
    std::string&& operator*() && noexcept { return std::move(*p_); }
    std::string* operator->() noexcept { return p_.get(); }
    const std::string* operator->() const noexcept { return p_.get(); }
    std::string& value() & {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    const std::string& value() const& {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    template <typename U>
    std::string value_or(U&& fallback) const {
        return p_ ? *p_ : std::string(std::forward<U>(fallback));
    }
    template <typename... A>
    std::string& emplace(A&&... a) {
        if (p_) {
            *p_ = std::string(std::forward<A>(a)...);
        } else {
            p_ = std::make_unique<std::string>(std::forward<A>(a)...);
        }
        return *p_;
    }
    void reset() noexcept { p_.reset(); }

    operator std::optional<std::string>() const { return p_ ? std::optional<std::string>(*p_) : std::nullopt; }

    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
        if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
        return *a.p_ == *b.p_;
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.p_; }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) noexcept {
        if (!a.p_ || !b) return !a.p_ && !b;
        return *a.p_ == *b;
    }
    // Like std::optional: an absent text equals no string.
    template <typename S>
        requires std::convertible_to<const S&, std::string_view> && (!std::same_as<S, OptionalText>) &&
                 (!std::same_as<S, std::optional<std::string>>)
    friend bool operator==(const OptionalText& a, const S& s) noexcept {
        return a.p_ && std::string_view(*a.p_) == std::string_view(s);
    }

private:
    std::unique_ptr<std::string> p_;
};

}  // namespace velkaro
