#pragma once

#include <string>
#include <string_view>

#include "json/pull_reader.hpp"
#include "json/value.hpp"

namespace quinvel::json {

// What was found, in the words of the invalid-type and invalid-value messages: "null",
// "boolean `true`", "integer `5`", "floating point `2.0`", "string \"a\\\"b\"",
// "sequence", "map".
std::string describe_unexpected(const Value& v);
// The same for a token met by the pull reader; an unread array or object is
// "sequence" or "map".
std::string describe_unexpected(const Token& t);
// "string " and the text in double quotes; the quotation mark and the backslash get a
// backslash, line feed, carriage return, tab and NUL read \n \r \t \0, and the other
// control characters (U+0001..U+001F, U+007F..U+009F) read like \u{1b}.
std::string describe_string(std::string_view s);

} // namespace quinvel::json
