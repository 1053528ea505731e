/*
 * Checks the helpers that make text out of raw bytes, report where valid UTF-8 ends, trim Unicode
 * white space and count or cut by code point. The tables pair bytes with the expected text, and
 * related helpers are checked on the same row so that they cannot drift apart.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace quinvel {
namespace {

// The UTF-8 bytes of U+FFFD. Being a std::string lets the tables join it to literals with +, which
// two literals cannot do.
const std::string k_fffd = "\xEF\xBF\xBD";

// After E0 the byte 80 is not allowed, so E0 is replaced alone and 80 and AF then count as strays:
// three replacements for three bytes. E2 82 is a good start, so both bytes share one.
TEST(Utf8Lossy, OneReplacementPerMaximalSubpart)
{
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
    {"plain", "plain"},
    {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    {"a\xFF" "b", "a" + k_fffd + "b"},
    {"\x80\x80", k_fffd + k_fffd},
    // A truncated sequence is one subpart, the byte that breaks it starts anew.
    {"\xE2\x82" "A", k_fffd + "A"},
    {"\xF0\x9F\x98", k_fffd},
    {"\xF0\x9F\x98\xF0\x9F\x98\x80", k_fffd + "\xF0\x9F\x98\x80"},
    // Overlong forms, surrogates and code points above U+10FFFF fail at the second byte.
    {"\xC0\xAF", k_fffd + k_fffd},
    {"\xE0\x80\xAF", k_fffd + k_fffd + k_fffd},
    {"\xED\xA0\x80", k_fffd + k_fffd + k_fffd},
    {"\xF4\x90\x80\x80", k_fffd + k_fffd + k_fffd + k_fffd},
    {"\xF5", k_fffd},
    {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
    // Bytes are valid exactly when the lossy reading leaves them unchanged.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected) << testing::PrintToString(c.bytes);
  }
}

// The index counts the valid bytes before the fault. E2 82 followed by A is invalid, since A
// cannot continue it, while E2 82 at the end is incomplete, since a further byte could still
// finish it.
TEST(Utf8Fault, DescribesWhereValidTextEnds)
{
  struct Case {
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
    {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
    {"\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0"},
    {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
    {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    const auto fault = first_utf8_fault(c.bytes);
    ASSERT_TRUE(fault) << testing::PrintToString(c.bytes);
    EXPECT_EQ(describe_utf8_fault(*fault), c.message);
  }
  EXPECT_FALSE(first_utf8_fault("fine \xC3\xA9"));
}

TEST(Utf8Lossy, PathBytesBecomeText)
{
  EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/a\xFFz")), "/tmp/a" + k_fffd + "z");
  EXPECT_EQ(path_to_text(std::filesystem::path("C:\\work\\demo")), "C:\\work\\demo");
}

TEST(Utf8Trim, UnicodeWhiteSpaceAtBothEnds)
{
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
    {"  a b \t\r\n", "a b"},
    {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8", "x"},  // U+00A0, U+3000, U+2028
    {"\xC2\x85\xE1\x9A\x80x\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F", "x"},
    {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is no white space
    {"\x0B\x0C", ""},
    {"", ""},
    {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode(c.text), c.trimmed) << testing::PrintToString(c.text);
    // A text is blank exactly when trimming leaves nothing, which includes the empty text.
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(trim_unicode_start("\xC2\xA0 x "), "x ");
  EXPECT_EQ(trim_unicode_end(" x \xC2\xA0"), " x");
}

TEST(Utf8CodePoints, CountAndTakeWholeCharacters)
{
  // The characters take 1, 2, 3, 4 and 1 bytes, so a cut made by bytes would land inside one. Two
  // code points are three bytes here.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(code_point_count(text), 5U);
  EXPECT_EQ(first_code_points(text, 0), "");
  EXPECT_EQ(first_code_points(text, 2), "a\xC3\xA9");
  EXPECT_EQ(first_code_points(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(first_code_points(text, 50), text);

  std::string round_trip;
  // The loop has no step of its own: decode_code_point must move pos past the character it read,
  // or the loop would not end.
  for (std::size_t pos = 0; pos < text.size();) {
    append_code_point(round_trip, decode_code_point(text, pos));
  }
  EXPECT_EQ(round_trip, text);
}

} // namespace
} // namespace quinvel
