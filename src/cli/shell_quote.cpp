/*
 * Returns text made of plain characters unchanged and puts anything else, empty text included, in
 * single quotes.
 */
#include "cli/shell_quote.hpp"

#include <algorithm>

namespace quinvel {

namespace {

bool is_plain_shell_char(char c)
{
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

} // namespace

std::string posix_shell_quote(std::string_view text)
{
  if (!text.empty() && std::ranges::all_of(text, is_plain_shell_char)) {
    return std::string(text);
  }
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

} // namespace quinvel
