#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quinvel::json {

// Compact text: no white space between tokens, object keys in ascending byte order.
std::string to_compact(const Value& v);
void append_compact(std::string& out, const Value& v);

// Pretty text: two-space indent, ": " after a key, "{}" and "[]" for empty ones, no
// line feed after the last bracket. `depth` is the indent level of the value's own line.
std::string to_pretty(const Value& v);
void append_pretty(std::string& out, const Value& v, int depth = 0);

// A JSON string literal with its quotes: escapes only '"', '\\' and characters below
// U+0020 (\b \t \n \f \r, others as \u00XX); everything else stays as UTF-8.
void append_quoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

// Shortest round-trip text of a double: "2.0", "0.0", "-0.0", "1e+16", "1.5e-7";
// NaN and the infinities are "null".
void append_double(std::string& out, double d);
std::string format_double(double d);

} // namespace quinvel::json
