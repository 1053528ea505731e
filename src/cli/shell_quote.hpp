#pragma once

#include <string>
#include <string_view>

namespace quinvel {

// The text as one word for a POSIX shell: unchanged when it holds only characters no
// shell treats specially, else in single quotes (a quote inside written '\'').
std::string posix_shell_quote(std::string_view text);

} // namespace quinvel
