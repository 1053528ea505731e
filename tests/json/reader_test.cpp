/*
 * Tests parse on whole texts: which inputs it refuses, with what message and position, and what
 * values it builds from the rest. Error tests compare the complete displayed text, so a changed
 * word or a shifted column fails them. The value tests cover nesting depth, the choice between
 * number kinds, string decoding and repeated keys, and the last test cuts a document at each byte
 * to check the end-of-text errors.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quinvel::json {
namespace {

struct ErrorCase {
  std::string input;
  std::string expected;
};

// Every message of the text layer, each with the exact position it must carry.
TEST(JsonParse, SyntaxErrorsCarryTheirMessageAndPosition)
{
  // Columns count bytes from the last line feed up to and including the byte at fault: in `[1,x]`
  // the x is column 4. A raw line feed inside a string is itself at fault, so it gives column 0 of
  // the next line. In `1e21474836480` the exponent digits start at column 3, and the tenth, making
  // 2147483648, is the one too many at column 12. An object around 127 brackets uses up one level,
  // so the last bracket is the 128th level, at byte 5 + 127 = 132.
  const ErrorCase cases[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"\n", "EOF while parsing a value at line 2 column 0"},
    {" \t\r\n  ", "EOF while parsing a value at line 2 column 2"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1 ", "EOF while parsing a list at line 1 column 3"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
    {"\"\\", "EOF while parsing a string at line 1 column 2"},
    {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
    {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"'a'", "expected value at line 1 column 1"},
    {"]", "expected value at line 1 column 1"},
    {"[1,x]", "expected value at line 1 column 4"},
    {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"trUe", "expected ident at line 1 column 3"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[nullx]", "expected `,` or `]` at line 1 column 6"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1, }", "trailing comma at line 1 column 9"},
    {"{} {}", "trailing characters at line 1 column 4"},
    {"1\n\nx", "trailing characters at line 3 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"01", "invalid number at line 1 column 2"},
    {"-01", "invalid number at line 1 column 3"},
    {"1.x", "invalid number at line 1 column 3"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"1ex", "invalid number at line 1 column 3"},
    {"1e400", "number out of range at line 1 column 5"},
    {"[-1.5e309]", "number out of range at line 1 column 9"},
    {std::string(400, '9'), "number out of range at line 1 column 400"},
    // An exponent beyond 32 bits is refused at the digit where it overflowed.
    {"1e21474836480", "number out of range at line 1 column 12"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    {"{\"a\":" + std::string(127, '['), "recursion limit exceeded at line 1 column 132"},
  };
  for (const ErrorCase& c : cases) {
    auto r = parse(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().display(), c.expected) << c.input;
  }
}

TEST(JsonParse, DepthLimitAllowsLevel127)
{
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  auto r = parse(deep);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const Value* v = &*r;
  int levels = 0;
  while (const Array* a = v->if_array()) {
    ++levels;
    // The innermost array is counted before it is found empty. The null pointer then has to end
    // the loop at once, because the loop condition dereferences it.
    v = a->empty() ? nullptr : &a->front();
    if (v == nullptr) {
      break;
    }
  }
  EXPECT_EQ(levels, 127);
}

TEST(JsonParse, NumbersAreClassifiedByKind)
{
  struct Case {
    std::string text;
    Kind kind;
    double as_double;
  };
  // A number without fraction or exponent is uint if it fits 64 unsigned bits, or sint if it is
  // negative and fits 64 signed bits; otherwise it is real. So 1.0 and 1e2 are real although
  // whole. Too small a magnitude becomes zero rather than an error, and a zero stays zero whatever
  // its exponent.
  const Case cases[] = {
    {"0", Kind::uint, 0.0},
    {"18446744073709551615", Kind::uint, 18446744073709551615.0},
    {"18446744073709551616", Kind::real, 18446744073709551616.0},
    {"-1", Kind::sint, -1.0},
    {"-9223372036854775808", Kind::sint, -9223372036854775808.0},
    {"-9223372036854775809", Kind::real, -9223372036854775809.0},
    {"1.0", Kind::real, 1.0},
    {"1e2", Kind::real, 100.0},
    {"1E+2", Kind::real, 100.0},
    {"-2.5e-3", Kind::real, -0.0025},
    {"4.9e-324", Kind::real, std::numeric_limits<double>::denorm_min()},
    {"1e-400", Kind::real, 0.0},
    {"1e-99999999999999", Kind::real, 0.0},
    {"0e99999999999999", Kind::real, 0.0},
    {"0.000e400", Kind::real, 0.0},
    {"1e-2147483649", Kind::real, 0.0},
    {"123456789012345678901234567890", Kind::real, 1.2345678901234568e29},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().display();
    // The kind must be checked as well as the double: 18446744073709551615 and
    // 18446744073709551616 round to the same double, so the comparison below cannot tell them
    // apart.
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(r->if_number(), c.as_double) << c.text;
  }
  // Read as integers, the two extremes must be exact to the last digit.
  EXPECT_EQ(parse("18446744073709551615")->uint_value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse("-9223372036854775808")->sint_value(), std::numeric_limits<std::int64_t>::min());
  // A minus sign survives where no negative integer can hold it.
  for (const char* negative_zero : {"-0", "-0.0", "-1e-400"}) {
    auto r = parse(negative_zero);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->kind(), Kind::real) << negative_zero;
    // Minus zero compares equal to zero, so an equality test would not notice a lost sign.
    EXPECT_TRUE(std::signbit(r->real_value())) << negative_zero;
  }
}

TEST(JsonParse, StringsAreDecoded)
{
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
    {R"("a\"b\\c\/d")", "a\"b\\c/d"},
    {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
    {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
    {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
    {R"("\u0000")", std::string(1, '\0')},
    {"\"h\xC3\xA9llo \xF0\x9F\x98\x80\"", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().display();
    ASSERT_TRUE(r->is_string());
    EXPECT_EQ(*r->if_string(), c.expected) << c.text;
  }
}

TEST(JsonParse, BuildsTreesAndKeepsTheLastOfARepeatedKey)
{
  auto r = parse(" {\"b\": [1, -2, 2.5, true, false, null, \"s\", {}, []],\r\n\t\"a\": 1, \"a\": {\"x\": 2}} \n\n");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  Value expected = Value::object();
  expected.set("a", Value(Object{{"x", Value(2)}}));
  expected.set("b", Value(Array{Value(1), Value(-2), Value(2.5), Value(true), Value(false), Value(),
                                Value("s"), Value::object(), Value::array()}));
  EXPECT_EQ(*r, expected);
  // Writing gives the keys in sorted order, a before b, although the text had b first.
  EXPECT_EQ(to_compact(*r), R"({"a":{"x":2},"b":[1,-2,2.5,true,false,null,"s",{},[]]})");
}

// Only the four JSON white space bytes separate tokens.
TEST(JsonParse, OtherWhiteSpaceIsRefused)
{
  // The no-break space literal is split because a following 1 would be read as part of the hex
  // escape.
  for (const std::string bad : {"\f1", "\v1", "\xC2\xA0" "1", "1\f"}) {
    auto r = parse(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    const std::string msg = r.error().display();
    // A bad byte in front is met where a value is due; after the 1 it counts as trailing text.
    EXPECT_TRUE(msg.starts_with("expected value") || msg.starts_with("trailing characters")) << msg;
  }
}

// Every proper prefix of a document ends early, so it fails with an EOF message that
// points at the end of the prefix, and never crashes.
TEST(JsonParse, TruncationSweep)
{
  const std::string doc = "{\n  \"meta\": {\"v\": \"1.0\", \"n\": -12.5e-3, \"big\": 18446744073709551616},\n"
                          "  \"list\": [true, false, null, 0, \"esc \\\" \\\\ \\n \\u00e9 \\ud83d\\ude00\"],\n"
                          "  \"empty\": [{}, []]\r\n}";
  ASSERT_TRUE(parse(doc).has_value());
  // The document is an object whose closing brace is its last byte, so no proper prefix is
  // complete. A bare number would not do: a prefix of 12 is valid.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    const std::string prefix = doc.substr(0, n);
    auto r = parse(prefix);
    ASSERT_FALSE(r.has_value()) << prefix;
    const std::string msg = r.error().display();
    EXPECT_TRUE(msg.starts_with("EOF while parsing")) << n << ": " << msg;
    const std::size_t feeds = static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
    const std::size_t last = prefix.rfind('\n');
    const std::size_t column = last == std::string::npos ? n : n - last - 1;
    EXPECT_TRUE(msg.ends_with(" at line " + std::to_string(feeds + 1) + " column " + std::to_string(column)))
      << n << ": " << msg;
  }
}

} // namespace
} // namespace quinvel::json
