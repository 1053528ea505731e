/*
 * Puts a JSON value or token into the words of error messages. Scalars are described with their
 * content, arrays and objects by kind alone. The token version settles containers itself and
 * passes scalars to the value version, which leaves strings to the escaping function.
 */
#include "json/describe.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace quinvel::json {

std::string describe_string(std::string_view s)
{
  std::string out = "string \"";
  // The fixed parts take nine bytes, eight before the text and one after; escapes can still make
  // the string grow.
  out.reserve(s.size() + 10);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
    case '"': out += "\\\""; continue;
    case '\\': out += "\\\\"; continue;
    case '\n': out += "\\n"; continue;
    case '\r': out += "\\r"; continue;
    case '\t': out += "\\t"; continue;
    case '\0': out += "\\0"; continue;
    default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      continue;
    }
    // U+0080..U+009F, the second block of control characters, are C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string describe_unexpected(const Value& v)
{
  switch (v.kind()) {
  case Kind::null: return "null";
  case Kind::boolean: return *v.if_bool() ? "boolean `true`" : "boolean `false`";
  case Kind::uint: return fmt::format("integer `{}`", v.uint_value());
  case Kind::sint: return fmt::format("integer `{}`", v.sint_value());
  case Kind::real: return fmt::format("floating point `{}`", format_double(v.real_value()));
  case Kind::string: return describe_string(*v.if_string());
  case Kind::array: return "sequence";
  case Kind::object: return "map";
  }
  return "null";
}

std::string describe_unexpected(const Token& t)
{
  // For a container read_token sets the kind without filling the value, so the kind has to be
  // tested first.
  if (t.kind == Kind::array) {
    return "sequence";
  }
  if (t.kind == Kind::object) {
    return "map";
  }
  return describe_unexpected(t.value);
}

} // namespace quinvel::json
