#pragma once

#include <string>
#include <string_view>

namespace quinvel {

// Text as it may reach a terminal: titles, directories and ids come from stores and
// shared files, and their control characters could move the cursor, set the window
// title or forge lines. Every C0 control, DEL and C1 control is shown escaped ("\n",
// "\r", "\t", "\x1b", "\u{9b}"); invalid UTF-8 becomes U+FFFD. Everything else is
// kept as it is.
std::string terminal_text(std::string_view text);

// As terminal_text, but line feeds stay line feeds: for messages whose own fixed text
// spans two lines, with every outside value in them already passed through
// terminal_text.
std::string terminal_text_keeping_lines(std::string_view text);

} // namespace quinvel
