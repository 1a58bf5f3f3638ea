#pragma once
// Errors travel as values: Result<T> holds either a T or an Error. TRY() returns early on error.
// Shared by the service and the desktop program (and its updater).

#include <string>
#include <utility>
#include <variant>

namespace tsm {

// The HTTP layer maps kinds to statuses; other layers only pick the kind.
enum class ErrorKind {
    BadRequest,
    Unauthorized,
    Forbidden,
    NotFound,
    Conflict,
    PayloadTooLarge,
    Unprocessable,
    TooManyRequests,
    Internal,
    Unavailable,
};

struct Error {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;
    std::string code; // machine-readable code, where a peer reads one

    Error() = default;
    // A bare message, where only the text reaches the reader (the desktop program, the updater).
    // Explicit, so that a Result<std::string> never takes a string for an error.
    explicit Error(std::string m) : message(std::move(m)) {}
    Error(ErrorKind k, std::string m, std::string c = {})
        : kind(k), message(std::move(m)), code(std::move(c)) {}

    static Error bad_request(std::string m) { return {ErrorKind::BadRequest, std::move(m)}; }
    static Error unauthorized(std::string m) { return {ErrorKind::Unauthorized, std::move(m)}; }
    static Error forbidden(std::string m) { return {ErrorKind::Forbidden, std::move(m)}; }
    static Error not_found(std::string m) { return {ErrorKind::NotFound, std::move(m)}; }
    static Error conflict(std::string m) { return {ErrorKind::Conflict, std::move(m)}; }
    static Error internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }
    static Error unavailable(std::string m) { return {ErrorKind::Unavailable, std::move(m)}; }
    Error&& with_code(std::string c) && {
        code = std::move(c);
        return std::move(*this);
    }
};

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T release_value() { return std::get<0>(std::move(m_value)); }
    const Error& error() const { return std::get<1>(m_value); }
    Error release_error() { return std::get<1>(std::move(m_value)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

  private:
    std::variant<T, Error> m_value;
};

struct Unit {};

// A status is a Result without a value.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return m_error; }
    Error release_error() { return std::move(m_error); }
    void release_value() {}

  private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

} // namespace tsm

// Statement expression (GCC/Clang): evaluates to the value, or returns the error from the caller.
#define TRY(expression)                                                                            \
    ({                                                                                             \
        auto _tsm_result = (expression);                                                           \
        if (!_tsm_result.ok())                                                                     \
            return _tsm_result.release_error();                                                    \
        _tsm_result.release_value();                                                               \
    })
