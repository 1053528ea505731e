/*
 * Turns UTC instants into calendar text and converts them to and from Unix seconds and
 * milliseconds. Both formatters pass the instant through split, which yields the date, clock
 * fields and nanoseconds; format_rfc3339 writes a fixed layout and format_utc follows a pattern.
 * The conversions from Unix counts reject values outside k_min_unix_seconds to k_max_unix_seconds,
 * while formatting checks no range.
 */
#include "platform/time.hpp"

#include <ctime>

#include "platform/civil_date.hpp"

namespace quinvel {

namespace {

constexpr std::uint32_t k_nanos_per_second = 1'000'000'000;

struct Parts {
  CivilDate date;
  int hour = 0;
  int minute = 0;
  int second = 0; // 60 for a leap second
  std::uint32_t nanos = 0;
};

// Example: nanos 1'500'000'000 on a second ending in 59 gives second 60 with nanos 500'000'000.
Parts split(UtcTime t)
{
  Parts p;
  std::uint32_t nanos = t.nanos;
  bool leap = false;
  if (nanos >= k_nanos_per_second) {
    nanos -= k_nanos_per_second;
    leap = true;
  }
  // Flooring keeps secs within 0 to 86399 before 1970 as well: seconds -1 gives day -1 and secs
  // 86399, which is 23:59:59.
  const std::int64_t days = floor_div(t.seconds, 86400);
  const std::int64_t secs = t.seconds - days * 86400;
  p.date = civil_from_days(days);
  p.hour = static_cast<int>(secs / 3600);
  p.minute = static_cast<int>(secs / 60 % 60);
  p.second = static_cast<int>(secs % 60) + (leap ? 1 : 0);
  p.nanos = nanos;
  return p;
}

void append_year(std::string& out, std::int64_t year)
{
  // Years beyond four digits carry an explicit sign, as ISO 8601 asks.
  if (year >= 0 && year <= 9999) {
    out += fmt::format("{:04}", year);
  } else {
    // The width of 5 counts the sign: 10000 gives "+10000" and -1 gives "-0001".
    out += fmt::format("{:+05}", year);
  }
}

} // namespace

UtcTime utc_now()
{
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::string format_rfc3339(UtcTime t, UtcSuffix suffix)
{
  const Parts p = split(t);
  std::string out;
  out.reserve(36);
  append_year(out, p.date.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", p.date.month, p.date.day, p.hour, p.minute,
                     p.second);
  if (p.nanos != 0) {
    // The coarsest exact unit wins: 120'000'000 gives ".120" and 1'500 gives ".000001500".
    if (p.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", p.nanos / 1'000'000);
    } else if (p.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", p.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", p.nanos);
    }
  }
  out += suffix == UtcSuffix::z ? "Z" : "+00:00";
  return out;
}

std::optional<UtcTime> utc_from_unix_seconds(std::int64_t s)
{
  if (s < k_min_unix_seconds || s > k_max_unix_seconds) {
    return std::nullopt;
  }
  return UtcTime{s, 0};
}

std::optional<UtcTime> utc_from_unix_millis(std::int64_t ms)
{
  // Flooring keeps rem from going negative: -1 ms gives second -1 and rem 999, thus 999'000'000
  // nanoseconds.
  const std::int64_t s = floor_div(ms, 1000);
  if (s < k_min_unix_seconds || s > k_max_unix_seconds) {
    return std::nullopt; // checked first: s * 1000 overflows for the extremes
  }
  const auto rem = static_cast<std::uint32_t>(ms - s * 1000);
  return UtcTime{s, rem * 1'000'000};
}

std::int64_t unix_seconds(UtcTime t)
{
  return t.seconds;
}

// Second 59 with nanos 1'500'000'000 adds 1500 ms, the same count as half a second into the
// following second, so a leap second does not survive a round trip through milliseconds.
std::int64_t unix_millis(UtcTime t)
{
  // A leap second's milliseconds run past 999, as the instant is held on second 59.
  return t.seconds * 1000 + static_cast<std::int64_t>(t.nanos / 1'000'000);
}

std::string format_utc(UtcTime t, std::string_view pattern)
{
  const Parts p = split(t);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A lone % at the end of the pattern is copied as it stands.
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    const char spec = pattern[++i];
    switch (spec) {
    case 'Y':
      append_year(out, p.date.year);
      break;
    case 'm':
      out += fmt::format("{:02}", p.date.month);
      break;
    case 'd':
      out += fmt::format("{:02}", p.date.day);
      break;
    case 'H':
      out += fmt::format("{:02}", p.hour);
      break;
    case 'M':
      out += fmt::format("{:02}", p.minute);
      break;
    case 'S':
      out += fmt::format("{:02}", p.second);
      break;
    case '%':
      out += '%';
      break;
    default:
      // Unknown conversions stay as written.
      out += '%';
      out += spec;
      break;
    }
  }
  return out;
}

} // namespace quinvel
