#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quinvel {

// The record layer's messages. They carry no position; a text reader appends one. What
// was found is told by json::describe_unexpected.

Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t count, std::string_view expected);
Error unknown_variant(std::string_view text, std::span<const std::string_view> names);

// "struct QuinvelMeta with 7 elements" ("1 element" for one).
std::string with_elements(std::string_view record, std::size_t count);

} // namespace quinvel
