/*
 * Converts between calendar dates and day counts at compile time or run time. Both directions
 * start the year in March, which puts the leap day last, and work in eras of 400 years, or 146097
 * days.
 */
#pragma once

#include <cstdint>

namespace quinvel {

// Proleptic Gregorian dates by integer arithmetic only (no libc time zones).
struct CivilDate {
  std::int64_t year = 1970;
  int month = 1; // 1..12
  int day = 1;   // 1..31
};

// Rounds down where / truncates toward zero: floor_div(-1, 400) is -1, not 0. This keeps the year
// within its era in 0..399 for negative years too.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr bool is_leap_year(std::int64_t y)
{
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1..12, as it indexes the table directly.
constexpr int days_in_month(std::int64_t y, int m)
{
  constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : k_days[m - 1];
}

// Days since 1970-01-01.
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d)
{
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  // For 2000-03-01, era is 5 and yoe, mp and doy are 0, giving 5 * 146097 - 719468 = 11017.
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr CivilDate civil_from_days(std::int64_t z)
{
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. On an era's last day, 146096, they leave
  // 145999, giving year 399 where plain division gives 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

inline constexpr std::int64_t k_min_year = -262143;
inline constexpr std::int64_t k_max_year = 262142;
inline constexpr std::int64_t k_min_unix_seconds = days_from_civil(k_min_year, 1, 1) * 86400;
inline constexpr std::int64_t k_max_unix_seconds =
  days_from_civil(k_max_year, 12, 31) * 86400 + 86399;

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);

} // namespace quinvel
