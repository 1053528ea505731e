/*
 * Escapes control characters in text, code point by code point. Both public functions call escaped
 * and differ just in whether a line feed passes through.
 */
#include "platform/terminal_text.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace quinvel {

namespace {

bool is_control(char32_t c)
{
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string escaped(std::string_view text, bool keep_line_feeds)
{
  // Declared outside the if because text becomes a view of it and is read until the end.
  std::string lossy;
  if (!is_valid_utf8(text)) {
    lossy = utf8_lossy(text);
    text = lossy;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_code_point(text, pos);
    if (!is_control(c) || (keep_line_feeds && c == '\n')) {
      out.append(text.substr(start, pos - start));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    }
  }
  return out;
}

} // namespace

std::string terminal_text(std::string_view text)
{
  return escaped(text, false);
}

std::string terminal_text_keeping_lines(std::string_view text)
{
  return escaped(text, true);
}

} // namespace quinvel
