// An optional value kept behind one pointer: 8 bytes however large the value. For fields
// that are absent in almost every record of a long list (a click's element box, its window
// title), so the list stays small; a present value costs one allocation. Reads and writes
// like std::optional<T> (has_value, *, ->, value, value_or, emplace, reset, = nullopt,
// = value, = std::optional<T>, comparisons) and converts to it.
#pragma once

#include <atomic>
#include <compare>
#include <cmath>
#include <limits>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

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

// An optional text shared by the copies of a record: 8 bytes, one pointer to a counted,
// never-changed text, so a copied list of records copies no text, and a reader that meets
// the same window title or program name a million times keeps it once (`same_as`). Reads
// like a const std::optional<std::string>; a write (emplace, an assignment) gives this
// record a text of its own when the text is shared, so no other record sees the change.
class SharedText {
    struct Block {
        std::atomic<std::uint32_t> refs{1};
        std::string text;
        template <typename... A>
        explicit Block(A&&... a) : text(std::forward<A>(a)...) {}
    };
    template <typename U>
    static constexpr bool plain_value = !std::is_same_v<std::remove_cvref_t<U>, SharedText> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, std::optional<std::string>> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>;

public:
    SharedText() noexcept = default;
    SharedText(std::nullopt_t) noexcept {}
    template <typename U = std::string>
        requires std::is_constructible_v<std::string, U&&> && plain_value<U>
    SharedText(U&& v) : p_(new Block(std::forward<U>(v))) {}
    SharedText(const std::optional<std::string>& o) : p_(o ? new Block(*o) : nullptr) {}
    SharedText(std::optional<std::string>&& o) : p_(o ? new Block(std::move(*o)) : nullptr) {}
    SharedText(const SharedText& o) noexcept : p_(o.p_) {
        if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~SharedText() { release(); }
    SharedText& operator=(const SharedText& o) noexcept {
        if (p_ != o.p_) {
            if (o.p_) o.p_->refs.fetch_add(1, std::memory_order_relaxed);
            release();
            p_ = o.p_;
        }
        return *this;
    }
    SharedText& operator=(SharedText&& o) noexcept {
        if (this != &o) {
            release();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    SharedText& operator=(std::nullopt_t) noexcept {
        release();
        return *this;
    }
    template <typename U = std::string>
        requires std::is_constructible_v<std::string, U&&> && plain_value<U>
    SharedText& operator=(U&& v) {
        emplace(std::forward<U>(v));
        return *this;
    }
    SharedText& operator=(const std::optional<std::string>& o) {
        if (o) emplace(*o);
        else release();
        return *this;
    }
    SharedText& operator=(std::optional<std::string>&& o) {
        if (o) emplace(std::move(*o));
        else release();
        return *this;
    }

    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Reads never change the record (a list read from several threads at once stays as
    // it is); a write goes through emplace or an assignment.
    const std::string& operator*() const noexcept { return p_->text; }
    const std::string* operator->() const noexcept { return &p_->text; }
    const std::string& value() const {
        if (!p_) throw std::bad_optional_access();
        return p_->text;
    }
    template <typename U>
    std::string value_or(U&& fallback) const {
        return p_ ? p_->text : static_cast<std::string>(std::forward<U>(fallback));
    }
    // A text of this record's own, assigned in place when it is not shared.
    template <typename... A>
    std::string& emplace(A&&... a) {
        if (p_ && p_->refs.load(std::memory_order_acquire) == 1) {
            if constexpr (sizeof...(A) == 1 && (std::is_assignable_v<std::string&, A&&> && ...)) {
                ((p_->text = std::forward<A>(a)), ...);
            } else {
                p_->text = std::string(std::forward<A>(a)...);
            }
        } else {
            release();
            p_ = new Block(std::forward<A>(a)...);
        }
        return p_->text;
    }
    void reset() noexcept { release(); }
    // The text to write into in place: this record's own (copied first when shared), an
    // empty one when there is none.
    std::string& edit() {
        if (!p_) p_ = new Block();
        return own();
    }
    // Shares `other`'s text (the same as this one's): the reader's way of keeping a
    // repeated text once.
    void same_as(const SharedText& other) noexcept { *this = other; }

    operator std::optional<std::string>() const { return p_ ? std::optional<std::string>(p_->text) : std::nullopt; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
        return a.p_ == b.p_ || a.p_->text == b.p_->text;
    }
    friend bool operator==(const SharedText& a, std::nullopt_t) noexcept { return !a.p_; }
    friend bool operator==(const SharedText& a, const std::optional<std::string>& b) {
        if (!a.p_ || !b) return !a.p_ && !b;
        return a.p_->text == *b;
    }
    template <typename U>
        requires plain_value<U> && std::is_convertible_v<const U&, std::string_view>
    friend bool operator==(const SharedText& a, const U& b) {
        return a.p_ && std::string_view(a.p_->text) == std::string_view(b);
    }

private:
    void release() noexcept {
        if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
        p_ = nullptr;
    }
    std::string& own() {
        if (p_->refs.load(std::memory_order_acquire) != 1) {
            Block* mine = new Block(p_->text);
            release();
            p_ = mine;
        }
        return p_->text;
    }

    Block* p_ = nullptr;
};

// A text field of a long list of records.
using OptionalText = SharedText;

// A text that is always there (empty unless given), shared like SharedText: an event's
// kind, one of a dozen words over a long list. Reads like a const std::string.
class SharedName {
public:
    SharedName() noexcept = default;
    template <typename U>
        requires std::is_constructible_v<std::string, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, SharedName>)
    SharedName(U&& v) : t_(std::string(std::forward<U>(v))) {}
    template <typename U>
        requires std::is_constructible_v<std::string, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, SharedName>)
    SharedName& operator=(U&& v) {
        t_.emplace(std::forward<U>(v));
        return *this;
    }

    const std::string& str() const noexcept { return t_ ? *t_ : empty_text(); }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }
    bool empty() const noexcept { return str().empty(); }
    std::size_t size() const noexcept { return str().size(); }
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }
    bool starts_with(std::string_view p) const noexcept { return str().starts_with(p); }
    bool ends_with(std::string_view p) const noexcept { return str().ends_with(p); }
    // A text of this record's own to write into (the reader's).
    std::string& own() { return t_.edit(); }
    // Shares `other`'s text (the same as this one's).
    void same_as(const SharedName& other) noexcept { t_.same_as(other.t_); }
    const SharedText& shared() const noexcept { return t_; }
    SharedText& shared() noexcept { return t_; }

    friend bool operator==(const SharedName& a, const SharedName& b) noexcept { return a.str() == b.str(); }
    friend auto operator<=>(const SharedName& a, const SharedName& b) noexcept { return a.str() <=> b.str(); }
    template <typename U>
        requires std::is_convertible_v<const U&, std::string_view> && (!std::is_same_v<std::remove_cvref_t<U>, SharedName>)
    friend bool operator==(const SharedName& a, const U& b) noexcept {
        return std::string_view(a.str()) == std::string_view(b);
    }

    friend std::string operator+(std::string_view a, const SharedName& b) { return std::string(a) + b.str(); }
    friend std::string operator+(const SharedName& a, std::string_view b) { return a.str() + std::string(b); }
    template <typename Os>
        requires requires(Os& o, const std::string& t) { o << t; }
    friend Os& operator<<(Os& o, const SharedName& n) {
        o << n.str();
        return o;
    }

private:
    static const std::string& empty_text() noexcept {
        static const std::string none;
        return none;
    }
    SharedText t_;
};

// An optional number in the 8 bytes of the number, absence held as NaN: for the
// coordinates of a long list of records, which a log never gives as NaN (its reader
// refuses what is not a finite number). Reads and writes like std::optional<double>; a
// NaN given to it is no value.
class OptionalNumber {
public:
    constexpr OptionalNumber() noexcept = default;
    constexpr OptionalNumber(std::nullopt_t) noexcept {}
    constexpr OptionalNumber(double v) noexcept : v_(v) {}
    constexpr OptionalNumber(const std::optional<double>& o) noexcept : v_(o ? *o : kNone) {}
    OptionalNumber& operator=(std::nullopt_t) noexcept {
        v_ = kNone;
        return *this;
    }
    OptionalNumber& operator=(double v) noexcept {
        v_ = v;
        return *this;
    }
    OptionalNumber& operator=(const std::optional<double>& o) noexcept {
        v_ = o ? *o : kNone;
        return *this;
    }

    bool has_value() const noexcept { return !std::isnan(v_); }
    explicit operator bool() const noexcept { return has_value(); }
    const double& operator*() const noexcept { return v_; }
    double& operator*() noexcept { return v_; }
    double value() const {
        if (!has_value()) throw std::bad_optional_access();
        return v_;
    }
    template <typename U>
    double value_or(U&& fallback) const {
        return has_value() ? v_ : static_cast<double>(std::forward<U>(fallback));
    }
    double& emplace(double v = 0.0) noexcept {
        v_ = v;
        return v_;
    }
    void reset() noexcept { v_ = kNone; }

    operator std::optional<double>() const { return has_value() ? std::optional<double>(v_) : std::nullopt; }

    friend bool operator==(const OptionalNumber& a, const OptionalNumber& b) noexcept {
        if (!a.has_value() || !b.has_value()) return !a.has_value() && !b.has_value();
        return a.v_ == b.v_;
    }
    friend bool operator==(const OptionalNumber& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalNumber& a, const std::optional<double>& b) noexcept { return a == OptionalNumber(b); }
    friend bool operator==(const OptionalNumber& a, double b) noexcept { return a.has_value() && a.v_ == b; }

private:
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    double v_ = kNone;
};

}  // namespace velkaro

template <>
struct fmt::formatter<velkaro::SharedName> : fmt::formatter<std::string_view> {
    auto format(const velkaro::SharedName& n, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view(n.str()), ctx);
    }
};
