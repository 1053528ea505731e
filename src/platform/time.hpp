#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quinvel {

// A UTC instant with nanosecond precision. A leap second is held as the second before
// it with `nanos` from 1'000'000'000 up, and is written back as second 60.
struct UtcTime {
  std::int64_t seconds = 0; // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;  // < 2'000'000'000

  friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

enum class UtcSuffix { z, plus_zero }; // "Z" or "+00:00"

UtcTime utc_now();

// RFC 3339 text in UTC: fraction of 0, 3, 6 or 9 digits (the fewest that are exact).
std::string format_rfc3339(UtcTime t, UtcSuffix suffix);

// Lenient reading: fraction of any length, any offset, "t" or " " for "T", spaces before
// the offset, "z", "UTC" in any case, an offset without ":". Errors are one of
// "input is out of range", "no possible date and time matching input",
// "input is not enough for unique date and time", "input contains invalid characters",
// "premature end of input", "trailing input".
Result<UtcTime> parse_rfc3339_lenient(std::string_view text);

// Strict reading of quelt message timestamps; nullopt when the text does not match.
std::optional<UtcTime> parse_rfc3339_strict(std::string_view text);

// Floor division for negative values. nullopt when the date leaves the representable
// years (-262143 to 262142).
std::optional<UtcTime> utc_from_unix_millis(std::int64_t ms);
std::optional<UtcTime> utc_from_unix_seconds(std::int64_t s);
std::int64_t unix_millis(UtcTime t);
std::int64_t unix_seconds(UtcTime t);

// strftime-style formatting with %Y %m %d %H %M %S (and %% for a percent sign).
std::string format_utc(UtcTime t, std::string_view pattern);

} // namespace quinvel
