/*
 * Builds error values from text or system codes and links them into chains, which display() walks
 * from the outermost message to the deepest cause.
 */
#include "platform/error.hpp"

#include <cstring>

namespace quinvel {

Error::Error(std::string message, std::optional<int> code)
  : m_message(std::move(message)),
    m_code(code)
{
}

Error Error::with_cause_text(Error cause, std::string message)
{
  Error e(std::move(message));
  // The cause is shared and const, so copies of an error share one chain.
  e.m_cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::from_errno(int os_code)
{
  return Error(fmt::format("{} (os error {})", std::strerror(os_code), os_code), os_code);
}

Error Error::from_error_code(const std::error_code& ec)
{
  // On POSIX systems both categories carry errno numbers, so from_errno() can word them.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return from_errno(ec.value());
  }
  return Error(ec.message(), ec.value());
}

std::string Error::display() const
{
  std::string out = m_message;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->message();
  }
  return out;
}

} // namespace quinvel
