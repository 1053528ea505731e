#pragma once

#include <string_view>

#include "json/value.hpp"
#include "platform/error.hpp"

namespace quinvel::json {

// Nesting level at which reading fails with "recursion limit exceeded".
constexpr int k_max_depth = 128;

// Parses the whole text as exactly one JSON value. White space around it may only be
// space, tab, line feed and carriage return; anything else after the value fails with
// "trailing characters". A repeated key keeps its last value. Errors carry the
// reader's message followed by " at line L column C" (column counted in bytes).
Result<Value> parse(std::string_view text);
// As parse, failing on entering level `max_depth` instead.
Result<Value> parse(std::string_view text, int max_depth);

} // namespace quinvel::json
