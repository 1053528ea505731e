#include "platform/terminal_text.hpp"

#include <gtest/gtest.h>

namespace quinvel {
namespace {

TEST(TerminalText, ControlCharactersAreShownEscaped)
{
  struct Case {
    std::string_view text;
    std::string_view shown;
    std::string_view shown_keeping_lines;
  };
  const Case cases[] = {
    {"plain title", "plain title", "plain title"},
    {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
    // Sets the window title, clears the screen, forges a row.
    {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\x1b]0;owned\\x07"},
    {"a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb"},
    {"x\r\n  fake | row", "x\\r\\n  fake | row", "x\\r\n  fake | row"},
    {"tab\there\b\x7f", "tab\\there\\x08\\x7f", "tab\\there\\x08\\x7f"},
    {std::string_view("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
    // C1 controls (U+0080 to U+009F), CSI among them.
    {"\xC2\x9B" "31m\xC2\x85", "\\u{9b}31m\\u{85}", "\\u{9b}31m\\u{85}"},
    {"\xC2\xA0kept", "\xC2\xA0kept", "\xC2\xA0kept"},
    // Bytes that are not UTF-8 show as U+FFFD; a stray C1 byte is one of them.
    {"bad\xFF\x9B", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_text(c.text), c.shown) << c.text;
    EXPECT_EQ(terminal_text_keeping_lines(c.text), c.shown_keeping_lines) << c.text;
  }
}

} // namespace
} // namespace quinvel
