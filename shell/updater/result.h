/*
 * Result<T> keeps either the value or an Error in one variant, index 0 for the value and index 1
 * for the error, so ok() is only an index check. Result<void>, aliased as Status, keeps a
 * default-constructed Error and a failure flag instead. UPDATER_TRY evaluates its expression once
 * and returns the Error from the enclosing function on failure; otherwise it yields the released
 * value. It depends on statement expressions, a GNU extension.
 */
#pragma once
// Errors travel as values: Result<T> holds either a T or an error text. TRY() returns early on
// error. The updater's errors are plain texts because they end up verbatim as bridge rejections.

#include <string>
#include <utility>
#include <variant>

namespace tsm::updater {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

// Check ok() before value(), release_value(), operator-> or operator*: std::get throws
// std::bad_variant_access when the other alternative is held. The same applies to error() and
// release_error() on a success.
template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    // Moves the value out, leaving a moved-from T inside; UPDATER_TRY uses it as the result of the
    // whole macro.
    T release_value() { return std::get<0>(std::move(m_value)); }
    const Error& error() const { return std::get<1>(m_value); }
    Error release_error() { return std::get<1>(std::move(m_value)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

  private:
    std::variant<T, Error> m_value;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    // Only this constructor sets m_failed, so a default-constructed Status counts as success.
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return m_error; }
    Error release_error() { return std::move(m_error); }
    // A no-op, so that UPDATER_TRY also compiles for Status expressions; the macro's last
    // statement is then void.
    void release_value() {}

  private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

} // namespace tsm::updater

// The returned Error converts into whatever Result the enclosing function returns, through its
// Error constructor. The statement expression's value is its last statement, which is the
// moved-out value.
#define UPDATER_TRY(expression)                                                                    \
    ({                                                                                             \
        auto _upd_result = (expression);                                                           \
        if (!_upd_result.ok())                                                                     \
            return _upd_result.release_error();                                                    \
        _upd_result.release_value();                                                               \
    })
