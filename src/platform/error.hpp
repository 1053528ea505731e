#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace quinvel {

// An error value: a message and an optional chain of causes. `display()` gives the
// one-line form "message: cause: cause" that the top-level report prints.
class Error {
public:
  explicit Error(std::string message, std::optional<int> code = std::nullopt);

  template <class... A>
  static Error format(fmt::format_string<A...> f, A&&... args)
  {
    return Error(fmt::format(f, std::forward<A>(args)...));
  }

  // A context message in front of `cause`: "context: cause".
  template <class... A>
  static Error with_cause(Error cause, fmt::format_string<A...> f, A&&... args)
  {
    return with_cause_text(std::move(cause), fmt::format(f, std::forward<A>(args)...));
  }
  static Error with_cause_text(Error cause, std::string message);

  // The operating system's error: "No such file or directory (os error 2)".
  static Error from_errno(int os_code);
  static Error from_error_code(const std::error_code& ec);

  const std::string& message() const { return m_message; }
  const Error* cause() const { return m_cause.get(); }
  // The OS error number or the SQLite extended result code, when the error has one.
  std::optional<int> code() const { return m_code; }

  std::string display() const;

private:
  std::string m_message;
  std::optional<int> m_code;
  std::shared_ptr<const Error> m_cause;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <class... A>
std::unexpected<Error> fail(fmt::format_string<A...> f, A&&... args)
{
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<A>(args)...)));
}

} // namespace quinvel

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

// Returns the error of a Result-valued expression from the enclosing function.
#define QV_TRY(expr)                                                                     \
  do {                                                                                   \
    auto&& qv_try_result_ = (expr);                                                      \
    if (!qv_try_result_) {                                                               \
      return std::unexpected(std::move(qv_try_result_).error());                         \
    }                                                                                    \
  } while (false)

// `QV_TRY_ASSIGN(auto x, f());` declares x from the value or returns the error.
#define QV_TRY_ASSIGN(decl, expr) QV_TRY_ASSIGN_IMPL(QV_CONCAT(qv_try_, __LINE__), decl, expr)
#define QV_TRY_ASSIGN_IMPL(tmp, decl, expr)                                              \
  auto tmp = (expr);                                                                     \
  if (!tmp) {                                                                            \
    return std::unexpected(std::move(tmp).error());                                      \
  }                                                                                      \
  decl = std::move(*tmp)
