/*
 * Checks how a UTC instant is turned into text and Unix numbers and back. An instant is whole
 * seconds since 1970 plus nanoseconds that count forward, so a time before 1970 has negative
 * seconds and nanoseconds of zero or more. A leap second stays on second 59 with a billion or more
 * nanoseconds, and each direction has to respect that. The tables feed the writer, the lenient
 * reader and the strict reader separately, then one test sends written text through both readers.
 * The Unix tests cover rounding below zero and the first and last years accepted.
 */
#include "platform/time.hpp"

#include <gtest/gtest.h>

namespace quinvel {
namespace {

// 2024-03-05T06:07:08Z
constexpr std::int64_t k_base = 1709618828;

// The fraction is written in groups of three digits, or left out when zero: 120'000'000 ns gives
// .120 and not .12, 5'000 ns gives .000005, and 1 ns needs all nine digits.
TEST(TimeFormat, FractionUsesFewestExactDigits)
{
  struct Case {
    UtcTime t;
    UtcSuffix suffix;
    const char* expected;
  };
  // Second -1 with 999'000'000 ns is one millisecond before 1970, hence 23:59:59.999. Years
  // outside 0000 to 9999 carry a sign: 253402300800 is the first second of +10000, and
  // -62167219201 is the last second of -0001.
  const Case cases[] = {
    {{k_base, 0}, UtcSuffix::z, "2024-03-05T06:07:08Z"},
    {{k_base, 120'000'000}, UtcSuffix::z, "2024-03-05T06:07:08.120Z"},
    {{k_base, 123'456'000}, UtcSuffix::z, "2024-03-05T06:07:08.123456Z"},
    {{k_base, 123'456'789}, UtcSuffix::z, "2024-03-05T06:07:08.123456789Z"},
    {{k_base, 1}, UtcSuffix::plus_zero, "2024-03-05T06:07:08.000000001+00:00"},
    {{k_base, 5'000}, UtcSuffix::plus_zero, "2024-03-05T06:07:08.000005+00:00"},
    {{0, 0}, UtcSuffix::plus_zero, "1970-01-01T00:00:00+00:00"},
    {{-1, 999'000'000}, UtcSuffix::z, "1969-12-31T23:59:59.999Z"},
    {{-62135596800, 0}, UtcSuffix::z, "0001-01-01T00:00:00Z"},
    {{-62167219201, 0}, UtcSuffix::z, "-0001-12-31T23:59:59Z"},
    {{253402300800, 0}, UtcSuffix::z, "+10000-01-01T00:00:00Z"},
    // A leap second is held on second 59 and written back as 60.
    {{1483228799, 1'000'000'000}, UtcSuffix::z, "2016-12-31T23:59:60Z"},
    {{1483228799, 1'500'000'000}, UtcSuffix::plus_zero, "2016-12-31T23:59:60.500+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t, c.suffix), c.expected) << c.t.seconds << " " << c.t.nanos;
  }
}

// The offset is subtracted to reach UTC: 08:07:08+02:00 and 04:37:08-01:30 both come to 06:07:08.
// Fraction digits past the ninth are cut off, not rounded.
TEST(TimeParse, LenientFormsReadToUtc)
{
  struct Case {
    const char* text;
    UtcTime expected;
  };
  // The literal with U+2212, the true minus sign, is split in two because a hex escape takes in
  // every hex digit that follows it, here the 01 of the offset. A leap second is recognised after
  // the offset too: 00:59:60.25+01:00 is 23:59:60.25 UTC, held as second 59 plus 1'250'000'000 ns.
  const Case cases[] = {
    {"2024-03-05T06:07:08Z", {k_base, 0}},
    {"2024-03-05t06:07:08z", {k_base, 0}},
    {"2024-03-05 06:07:08Z", {k_base, 0}},
    {"2024-03-05T06:07:08 Z", {k_base, 0}},
    {"2024-03-05T06:07:08UTC", {k_base, 0}},
    {"2024-03-05T06:07:08 utc", {k_base, 0}},
    {"2024-03-05T08:07:08+02:00", {k_base, 0}},
    {"2024-03-05T08:07:08+0200", {k_base, 0}},
    {"2024-03-05T04:37:08-01:30", {k_base, 0}},
    {"2024-03-05T04:37:08\xE2\x88\x92" "01:30", {k_base, 0}},
    {"2024-03-05T06:07:08.5Z", {k_base, 500'000'000}},
    {"2024-03-05T06:07:08.123456789123Z", {k_base, 123'456'789}},
    {"2024-03-05T06:07:08.000001+00:00", {k_base, 1'000}},
    {"2024-03-05T06:07:08Z  ", {k_base, 0}},
    {"2024-3-5T6:7:8Z", {k_base, 0}},
    // The offset moves the date back across midnight and a year boundary.
    {"2024-01-01T01:00:00+02:00", {1704063600, 0}},
    {"2016-12-31T23:59:60Z", {1483228799, 1'000'000'000}},
    {"2017-01-01T00:59:60.25+01:00", {1483228799, 1'250'000'000}},
    {"2024-02-29T00:00:00Z", {1709164800, 0}},
  };
  for (const Case& c : cases) {
    const auto r = parse_rfc3339_lenient(c.text);
    // Stops the test before the dereference below can touch a failed result. The error text is
    // built only when the assertion fails.
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

// The message tells how far reading got. Text that stops too soon is a premature end, even after a
// complete +02 whose minutes are missing; a wrong character is invalid; a well-formed number with
// no such date, time or offset is out of range; and characters left after a complete offset are
// trailing input. Second 60 is a leap second, so 61 is the first one refused.
TEST(TimeParse, LenientErrorsNameTheFault)
{
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
    {"", "premature end of input"},
    {"2024-03-05", "premature end of input"},
    {"2024-03-05T06:07", "premature end of input"},
    {"2024-03-05T06:07:08", "premature end of input"},
    {"2024-03-05T06:07:08+02", "premature end of input"},
    {"2024-03-05T06:07:08.", "premature end of input"},
    {"x024-03-05T06:07:08Z", "input contains invalid characters"},
    {"2024/03/05T06:07:08Z", "input contains invalid characters"},
    {"2024-03-05X06:07:08Z", "input contains invalid characters"},
    {"2024-03-05T06:07:08.xZ", "input contains invalid characters"},
    {"2024-03-05T06:07:08EST", "input contains invalid characters"},
    {"2024-03-05T06:07:08+0a:00", "input contains invalid characters"},
    {"2024-13-05T06:07:08Z", "input is out of range"},
    {"2024-00-05T06:07:08Z", "input is out of range"},
    {"2023-02-29T06:07:08Z", "input is out of range"},
    {"2024-02-30T06:07:08Z", "input is out of range"},
    {"2024-03-05T24:00:00Z", "input is out of range"},
    {"2024-03-05T06:60:08Z", "input is out of range"},
    {"2024-03-05T06:07:61Z", "input is out of range"},
    {"2024-03-05T06:07:08+24:00", "input is out of range"},
    {"2024-03-05T06:07:08+02:60", "input is out of range"},
    {"+262143-01-01T00:00:00Z", "input is out of range"},
    {"2024-03-05T06:07:08Zjunk", "trailing input"},
    {"2024-03-05T06:07:08+02:00:00", "trailing input"},
  };
  for (const Case& c : cases) {
    const auto r = parse_rfc3339_lenient(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message) << c.text;
  }
}

// Both readers take every text the writer gives, signed years beyond 0000-9999 too.
TEST(TimeParse, WrittenTextReadsBack)
{
  // Besides an ordinary time, these cover a single nanosecond, a time before 1970, a leap second,
  // years on both sides of 0000-9999, and the first and last second that can be represented.
  const UtcTime times[] = {{k_base, 0},          {k_base, 7},         {-1, 999'999'000},
                           {1483228799, 1'000'000'000},              {-62167219201, 0},
                           {253402300800, 5'000}, {-8334601228800, 0}, {8210266876799, 0}};
  for (const UtcTime& t : times) {
    for (const UtcSuffix suffix : {UtcSuffix::z, UtcSuffix::plus_zero}) {
      const std::string text = format_rfc3339(t, suffix);
      const auto lenient = parse_rfc3339_lenient(text);
      ASSERT_TRUE(lenient) << text << ": " << lenient.error().display();
      EXPECT_EQ(*lenient, t) << text;
      // Needs no check first: an empty optional compares unequal to an instant, so a refusal fails
      // here as well.
      EXPECT_EQ(parse_rfc3339_strict(text), t) << text;
    }
  }
}

// Strict reading still allows a space or a small t and z, the U+2212 sign and -00:00, but wants
// two-digit fields, a colon in the offset and nothing before or after. A year without a sign has
// exactly four digits, so 10000 needs its plus.
TEST(TimeParse, StrictFormAcceptsOnlyTheExactShape)
{
  struct Case {
    const char* text;
    std::optional<UtcTime> expected;
  };
  const Case cases[] = {
    {"2024-03-05T06:07:08Z", UtcTime{k_base, 0}},
    {"2024-03-05 06:07:08z", UtcTime{k_base, 0}},
    {"2024-03-05t06:07:08+00:00", UtcTime{k_base, 0}},
    {"2024-03-05T08:07:08+02:00", UtcTime{k_base, 0}},
    {"2024-03-05T04:37:08\xE2\x88\x92" "01:30", UtcTime{k_base, 0}},
    {"2024-03-05T06:07:08.1234567891Z", UtcTime{k_base, 123'456'789}},
    {"2024-03-05T06:07:08.120-00:00", UtcTime{k_base, 120'000'000}},
    {"2016-12-31T23:59:60Z", UtcTime{1483228799, 1'000'000'000}},
    // Signed years: four to six digits, within the representable range.
    {"+10000-01-01T00:00:00+00:00", UtcTime{253402300800, 0}},
    {"-0001-12-31T23:59:59Z", UtcTime{-62167219201, 0}},
    {"+262143-01-01T00:00:00Z", std::nullopt},
    {"+999-01-01T00:00:00Z", std::nullopt},
    {"10000-01-01T00:00:00Z", std::nullopt},
    {"2024-03-05T06:07:08", std::nullopt},
    {"2024-03-05T06:07:08 Z", std::nullopt},
    {"2024-03-05T06:07:08UTC", std::nullopt},
    {"2024-03-05T06:07:08+0200", std::nullopt},
    {"2024-03-05T06:07:08+2:00", std::nullopt},
    {"2024-03-05T06:07:08.Z", std::nullopt},
    {"2024-03-05T24:00:00Z", std::nullopt},
    {"2024-02-30T06:07:08Z", std::nullopt},
    {"2024-03-05T06:07:08+24:00", std::nullopt},
    {"2024-03-05T06:07:08+01:60", std::nullopt},
    {"2024-3-05T06:07:08Z", std::nullopt},
    {" 2024-03-05T06:07:08Z", std::nullopt},
    {"2024-03-05T06:07:08Z ", std::nullopt},
    {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_rfc3339_strict(c.text), c.expected) << c.text;
  }
}

TEST(TimeUnix, MillisAndSecondsBothWays)
{
  struct Case {
    std::int64_t ms;
    UtcTime t;
  };
  // Milliseconds round down, not toward zero, to keep the nanoseconds from going negative: -1001
  // ms becomes second -2 plus 999 ms.
  const Case cases[] = {
    {0, {0, 0}},
    {1, {0, 1'000'000}},
    {-1, {-1, 999'000'000}},
    {-1000, {-1, 0}},
    {-1001, {-2, 999'000'000}},
    {1709618828123, {k_base, 123'000'000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utc_from_unix_millis(c.ms), c.t) << c.ms;
    EXPECT_EQ(unix_millis(c.t), c.ms) << c.ms;
  }
  // The seconds are returned as stored. The instant is -4.001 s, and the answer is still -5.
  EXPECT_EQ(unix_seconds(UtcTime{-5, 999'000'000}), -5);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(utc_from_unix_seconds(-5), (UtcTime{-5, 0}));
  // A leap second's instant keeps counting past 999 milliseconds.
  EXPECT_EQ(unix_millis(UtcTime{1483228799, 1'250'000'000}), 1483228800250);
}

TEST(TimeUnix, YearsOutsideTheRangeAreRefused)
{
  // Both limits are whole seconds, and the range includes them. The dereferences below rely on
  // that.
  const std::int64_t first = -8334601228800; // -262143-01-01T00:00:00Z
  const std::int64_t last = 8210266876799;   // 262142-12-31T23:59:59Z
  EXPECT_EQ(format_rfc3339(*utc_from_unix_seconds(first), UtcSuffix::z), "-262143-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(*utc_from_unix_seconds(last), UtcSuffix::z), "+262142-12-31T23:59:59Z");
  EXPECT_FALSE(utc_from_unix_seconds(first - 1));
  EXPECT_FALSE(utc_from_unix_seconds(last + 1));
  // The last accepted second is good to its final millisecond; one millisecond more starts year
  // 262143 and is refused.
  EXPECT_TRUE(utc_from_unix_millis(last * 1000 + 999));
  EXPECT_FALSE(utc_from_unix_millis((last + 1) * 1000));
  // The extremes of the integer type must come back empty too, so the conversion may not overflow
  // on its way to the range check.
  EXPECT_FALSE(utc_from_unix_millis(std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(utc_from_unix_seconds(std::numeric_limits<std::int64_t>::max()));
}

TEST(TimeFormatUtc, PatternFields)
{
  // Nearly a full second of fraction shows that format_utc drops it: the second stays 08 and does
  // not round up to 09.
  const UtcTime t{k_base, 999'000'000};
  EXPECT_EQ(format_utc(t, "%Y-%m-%dT%H-%M-%S"), "2024-03-05T06-07-08");
  // A doubled percent sign gives one, and an unknown field such as %q is copied unchanged.
  EXPECT_EQ(format_utc(t, "%Y/%m/%d 100%% %q"), "2024/03/05 100% %q");
  EXPECT_EQ(format_utc(UtcTime{1483228799, 1'000'000'000}, "%H:%M:%S"), "23:59:60");
}

TEST(TimeNow, IsCloseToTheSystemClock)
{
  const UtcTime now = utc_now();
  // The lower bound is a moment in November 2023. There is no upper bound, so the test does not
  // expire.
  EXPECT_GT(now.seconds, 1'700'000'000);
  EXPECT_LT(now.nanos, 1'000'000'000U);
}

} // namespace
} // namespace quinvel
