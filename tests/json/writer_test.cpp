/*
 * Checks the JSON writer against literal expected texts and, for numbers, strings and a nested
 * sample, against the reader as well. Doubles are tested twice: a table pins the exact text, and a
 * seeded random run checks the round trip and the choice between plain and exponent form. The
 * layout tests share the value built by sample(), once in compact and once in pretty form, and the
 * last test parses both texts back.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quinvel::json {
namespace {

TEST(JsonWriter, DoublesTakeTheirShortestForm)
{
  struct Case {
    double value;
    std::string expected;
  };
  // The rows stand on both sides of each change of form. At the low end 1e-5 is still written out
  // as 0.00001, while 9.999e-6 takes an exponent; at the high end 9999999999999998.0 is plain and
  // 1e16 is 1e+16.
  const Case cases[] = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.0, "1.0"},
    {2.0, "2.0"},
    {-1.5, "-1.5"},
    {0.1, "0.1"},
    {123.456, "123.456"},
    {100.0, "100.0"},
    {1e-5, "0.00001"},
    {1.25e-5, "0.0000125"},
    {9.999e-6, "9.999e-6"},
    {1.5e-7, "1.5e-7"},
    {1e15, "1000000000000000.0"},
    {9999999999999998.0, "9999999999999998.0"},
    {1e16, "1e+16"},
    {-1e16, "-1e+16"},
    {12345678901234567.0, "1.2345678901234568e+16"},
    {2.5e100, "2.5e+100"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::numeric_limits<double>::quiet_NaN(), "null"},
    {std::numeric_limits<double>::infinity(), "null"},
    {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_double(c.value), c.expected) << c.expected;
    // Every finite form reads back to the same double.
    if (std::isfinite(c.value)) {
      auto back = parse(c.expected);
      ASSERT_TRUE(back.has_value()) << c.expected;
      // The number compare treats 0.0 and -0.0 as equal, so the sign of zero is pinned only by the
      // text compare above.
      EXPECT_EQ(back->if_number(), c.value) << c.expected;
    }
  }
}

// Across the whole range of doubles: the text reads back exactly, and the form
// (plain or with an exponent) follows the magnitude.
TEST(JsonWriter, RandomDoublesRoundTripInTheirForm)
{
  std::mt19937_64 rng(12345);
  int checked = 0;
  // Half from raw bit patterns (mostly huge or tiny), half around the plain range.
  std::uniform_real_distribution<double> decade(-7.0, 18.0);
  while (checked < 20000) {
    // The parity of `checked` picks the source, and a rejected draw leaves it unchanged, so the
    // same source is drawn again. The powers of ten run from 1e-7 to 1e18 and so cross both limits
    // of the plain form; negative numbers come only from the raw bits.
    const double d = checked % 2 == 0 ? std::bit_cast<double>(rng()) : std::pow(10.0, decade(rng));
    // Raw bits can give NaN or infinity, which are written as null. Zero is left out because it is
    // written plainly as 0.0 although its magnitude lies below the 1e-5 limit tested further down.
    if (!std::isfinite(d) || d == 0.0) {
      continue;
    }
    ++checked;
    const std::string text = format_double(d);
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(back->real_value(), d) << text;
    const bool plain = std::fabs(d) >= 1e-5 && std::fabs(d) < 1e16;
    EXPECT_EQ(text.find('e') == std::string::npos, plain) << text;
    if (plain) {
      const std::size_t point = text.find('.');
      ASSERT_NE(point, std::string::npos) << text;
      // At least one digit must follow the point: in "100.0" the point is at 3 and 4 < 5 holds,
      // while a bare "100." would fail with 4 < 4.
      EXPECT_LT(point + 1, text.size()) << text;
    } else {
      EXPECT_TRUE(text.find("e+") != std::string::npos || text.find("e-") != std::string::npos) << text;
      // The exponent carries no leading zero, so 1.5e-7 must not come out as 1.5e-07, the way
      // printf pads it.
      EXPECT_EQ(text.find("e+0"), std::string::npos) << text;
      EXPECT_EQ(text.find("e-0"), std::string::npos) << text;
    }
  }
}

TEST(JsonWriter, StringsEscapeOnlyQuoteBackslashAndControls)
{
  struct Case {
    std::string text;
    std::string expected;
  };
  // The explicit length 5 keeps the control-byte text whole, since a string built from the bare
  // literal would end at its leading NUL. The last row shows that the slash, the byte 0x7f and
  // UTF-8 sequences pass through unescaped.
  const Case cases[] = {
    {"plain", R"("plain")"},
    {"", R"("")"},
    {"a\"b\\c", R"("a\"b\\c")"},
    {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
    {std::string("\0\x01\x07\x1b\x1f", 5), R"("\u0000\u0001\u0007\u001b\u001f")"},
    {"/ \x7f \xC3\xA9 \xF0\x9F\x98\x80", "\"/ \x7f \xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::quoted(c.text), c.expected);
    auto back = parse(c.expected);
    ASSERT_TRUE(back.has_value()) << c.expected;
    EXPECT_EQ(*back->if_string(), c.text);
  }
}

Value sample()
{
  // Keys are set in the order z, a, m, and inside m as e, o, n, so sorted output can't be mistaken
  // for insertion order. The empty array and object are there for the pretty form, which keeps
  // them on one line.
  Value v = Value::object();
  v.set("z", Value(Array{Value(1), Value(-7), Value(2.0), Value(nullptr), Value(true)}));
  v.set("a", Value("x"));
  v.set("m", Value(Object{{"e", Value::array()}, {"o", Value::object()}, {"n", Value(Object{{"k", Value(false)}})}}));
  return v;
}

TEST(JsonWriter, CompactHasNoWhiteSpaceAndSortedKeys)
{
  EXPECT_EQ(to_compact(sample()), R"({"a":"x","m":{"e":[],"n":{"k":false},"o":{}},"z":[1,-7,2.0,null,true]})");
  EXPECT_EQ(to_compact(Value::object()), "{}");
  // Both integer extremes must keep every digit; a detour through double would turn
  // 18446744073709551615 into 18446744073709551616.
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonWriter, PrettyIndentsByTwoAndEndsAtTheBracket)
{
  const std::string expected = "{\n"
                               "  \"a\": \"x\",\n"
                               "  \"m\": {\n"
                               "    \"e\": [],\n"
                               "    \"n\": {\n"
                               "      \"k\": false\n"
                               "    },\n"
                               "    \"o\": {}\n"
                               "  },\n"
                               "  \"z\": [\n"
                               "    1,\n"
                               "    -7,\n"
                               "    2.0,\n"
                               "    null,\n"
                               "    true\n"
                               "  ]\n"
                               "}";
  EXPECT_EQ(to_pretty(sample()), expected);
  EXPECT_EQ(to_pretty(Value::array()), "[]");
  EXPECT_EQ(to_pretty(Value("s")), "\"s\"");
  // Nested at a given depth, the closing bracket stands at that depth's indent.
  std::string out = "x: ";
  // Depth 2 puts the element at three levels, six spaces, and the closing bracket at two levels,
  // four spaces. The opening bracket gets no indent because it continues the text already in
  // `out`.
  append_pretty(out, Value(Array{Value(1)}), 2);
  EXPECT_EQ(out, "x: [\n      1\n    ]");
}

TEST(JsonWriter, WrittenTextReadsBackUnchanged)
{
  for (const std::string& text : {to_compact(sample()), to_pretty(sample())}) {
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, sample());
  }
}

} // namespace
} // namespace quinvel::json
