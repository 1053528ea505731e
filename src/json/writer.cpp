/*
 * Turns a value tree into JSON text by appending to a caller's string. The compact and pretty
 * forms recurse through arrays and objects, one call per nesting level, and leave other kinds to
 * `append_scalar`, which hands strings to `append_quoted` and reals to `append_double`. The
 * functions that return a string run the matching append function on an empty one.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "json/string_scan.hpp"

namespace quinvel::json {

namespace {

void append_indent(std::string& out, int depth)
{
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void append_scalar(std::string& out, const Value& v)
{
  // Arrays and objects append nothing here; both tree writers handle them before calling this.
  switch (v.kind()) {
  case Kind::null: out += "null"; return;
  case Kind::boolean: out += *v.if_bool() ? "true" : "false"; return;
  case Kind::uint: out += fmt::format_int(v.uint_value()).c_str(); return;
  case Kind::sint: out += fmt::format_int(v.sint_value()).c_str(); return;
  case Kind::real: append_double(out, v.real_value()); return;
  case Kind::string: append_quoted(out, *v.if_string()); return;
  case Kind::array:
  case Kind::object: return;
  }
}

} // namespace

void append_quoted(std::string& out, std::string_view s)
{
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The scan gives the distance to the next byte that needs an escape; with none left, `i` lands
    // on the end and the tail is appended after the loop.
    i += detail::find_string_special(s.data() + i, s.size() - i);
    if (i == s.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    // Plain bytes are copied as one run before the escape. In a"b the quote is at 1: a is copied,
    // `run` becomes 2, and b goes out as the tail.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: {
      constexpr std::string_view k_hex = "0123456789abcdef";
      out += "\\u00";
      out += k_hex[c >> 4];
      out += k_hex[c & 0xF];
    }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::string quoted(std::string_view s)
{
  std::string out;
  append_quoted(out, s);
  return out;
}

void append_double(std::string& out, double d)
{
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0.0) {
    // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form: d.ddde±XX.
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  // The sign is skipped because from_chars accepts no plus sign; a minus is applied below.
  const std::string_view exponent_text = sci.substr(e_at + 2); // after "e+" or "e-"
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (sci[e_at + 1] == '-') {
    exponent = -exponent;
  }
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // At most 17 significant digits: the first, then those after the point.
  std::array<char, 24> digit_buf{};
  std::size_t digit_count = 0;
  for (char c : mantissa) {
    if (c != '.') {
      digit_buf[digit_count++] = c;
    }
  }
  const std::string_view digits(digit_buf.data(), digit_count);
  const auto count = static_cast<int>(digits.size());
  // `exponent` is the power of ten of the first digit. From -5 to 15 the number is written without
  // an exponent, so 1e15 becomes 1, fifteen zeros and .0, while 1e16 takes the form at the end.
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      // 1.5e-5 has digits 15 and exponent -5: four zeros after the point give 0.000015.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (count <= exponent + 1) {
      // 1200 has digits 12 and exponent 3: two zeros fill it up, and .0 marks it as a real.
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out += digits.front();
  if (count > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  // The parsed integer drops the zero padding of to_chars: e-07 is written as e-7.
  out += fmt::format_int(std::abs(exponent)).c_str();
}

std::string format_double(double d)
{
  std::string out;
  append_double(out, d);
  return out;
}

void append_compact(std::string& out, const Value& v)
{
  if (const Array* a = v.if_array()) {
    out += '[';
    bool first = true;
    for (const Value& item : *a) {
      if (!first) {
        out += ',';
      }
      first = false;
      append_compact(out, item);
    }
    out += ']';
    return;
  }
  if (const Object* o = v.if_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : *o) {
      if (!first) {
        out += ',';
      }
      first = false;
      append_quoted(out, key);
      out += ':';
      append_compact(out, item);
    }
    out += '}';
    return;
  }
  append_scalar(out, v);
}

std::string to_compact(const Value& v)
{
  std::string out;
  append_compact(out, v);
  return out;
}

// The opening bracket gets no indent, as the caller has already written the start of its line.
// Items go one level deeper, and the closing bracket returns to `depth`.
void append_pretty(std::string& out, const Value& v, int depth)
{
  if (const Array* a = v.if_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const Value& item : *a) {
      out += first ? "\n" : ",\n";
      first = false;
      append_indent(out, depth + 1);
      append_pretty(out, item, depth + 1);
    }
    out += '\n';
    append_indent(out, depth);
    out += ']';
    return;
  }
  if (const Object* o = v.if_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, item] : *o) {
      out += first ? "\n" : ",\n";
      first = false;
      append_indent(out, depth + 1);
      append_quoted(out, key);
      out += ": ";
      append_pretty(out, item, depth + 1);
    }
    out += '\n';
    append_indent(out, depth);
    out += '}';
    return;
  }
  append_scalar(out, v);
}

std::string to_pretty(const Value& v)
{
  std::string out;
  append_pretty(out, v);
  return out;
}

} // namespace quinvel::json
