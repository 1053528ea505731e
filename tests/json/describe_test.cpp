/*
 * Checks the wording that describe_unexpected gives a JSON value, first for values built in memory
 * and then for tokens that PullReader takes from text.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/describe.hpp"
#include "json/pull_reader.hpp"

namespace quinvel::json {
namespace {

TEST(JsonDescribe, ValuesInTheWordsOfTheMessages)
{
  struct Case {
    Value value;
    std::string expected;
  };
  const Case cases[] = {
    {Value(), "null"},
    {Value(true), "boolean `true`"},
    {Value(false), "boolean `false`"},
    {Value(5), "integer `5`"},
    {Value(-1), "integer `-1`"},
    {Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
    {Value(2.0), "floating point `2.0`"},
    {Value(1.5e-7), "floating point `1.5e-7`"},
    {Value("plain"), "string \"plain\""},
    {Value("q\"b\\"), "string \"q\\\"b\\\\\""},
    {Value(std::string("\n\r\t\0", 4)), "string \"\\n\\r\\t\\0\""},
    {Value("\x1b\x01\x7f"), "string \"\\u{1b}\\u{1}\\u{7f}\""},
    // U+0085 is a control character; U+00E9 and U+20AC are not.
    {Value("\xC2\x85 \xC3\xA9 \xE2\x82\xAC /"), "string \"\\u{85} \xC3\xA9 \xE2\x82\xAC /\""},
    {Value::array(), "sequence"},
    {Value::object(), "map"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_unexpected(c.value), c.expected);
  }
}

TEST(JsonDescribe, TokensFromThePullReader)
{
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
    {"null", "null"},
    {"-0", "floating point `-0.0`"},
    {"3", "integer `3`"},
    {"\"a\\u0007\"", "string \"a\\u{7}\""},
    {"[1, 2]", "sequence"},
    {"{\"a\": 1}", "map"},
  };
  for (const Case& c : cases) {
    // One read is enough for "[1, 2]" too: the description names the kind, not the elements.
    PullReader r(c.text);
    auto token = r.read_token();
    ASSERT_TRUE(token.has_value()) << c.text;
    EXPECT_EQ(describe_unexpected(*token), c.expected) << c.text;
  }
}

} // namespace
} // namespace quinvel::json
