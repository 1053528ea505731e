/*
 * Words the faults of record reading in one place, so that different readers report the same fault
 * alike; callers pass in the finding and the expectation already described.
 */
#include "model/record_errors.hpp"

#include <fmt/format.h>

namespace quinvel {

Error missing_field(std::string_view key)
{
  return Error::format("missing field `{}`", key);
}

Error duplicate_field(std::string_view key)
{
  return Error::format("duplicate field `{}`", key);
}

Error invalid_type(std::string_view found, std::string_view expected)
{
  return Error::format("invalid type: {}, expected {}", found, expected);
}

Error invalid_value(std::string_view found, std::string_view expected)
{
  return Error::format("invalid value: {}, expected {}", found, expected);
}

Error invalid_length(std::size_t count, std::string_view expected)
{
  return Error::format("invalid length {}, expected {}", count, expected);
}

Error unknown_variant(std::string_view text, std::span<const std::string_view> names)
{
  // For the names `user` and `tool` the list becomes "one of `user`, `tool`", with the comma put
  // before each name but the first.
  std::string list = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      list += ", ";
    }
    list += fmt::format("`{}`", names[i]);
  }
  return Error::format("unknown variant `{}`, expected {}", text, list);
}

std::string with_elements(std::string_view record, std::size_t count)
{
  // Just a count of 1 drops the plural, so 0 gives "0 elements".
  return fmt::format("{} with {} element{}", record, count, count == 1 ? "" : "s");
}

} // namespace quinvel
