#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quinvel {

bool is_valid_utf8(std::string_view bytes);

// The first place where `bytes` stops being UTF-8: the length of the valid prefix and
// of the invalid sequence after it (0 when the text ends inside a sequence).
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 3".
std::string describe_utf8_fault(const Utf8Fault& fault);

// Replaces every invalid sequence by U+FFFD (the maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);

// A path's text; sequences that are not valid UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& p);

// A path's own bytes and back, for a path that is handed back later (a summary's
// source_path) and must name the same file, whatever its bytes; not for showing.
std::string path_to_bytes(const std::filesystem::path& p);
std::filesystem::path path_from_bytes(std::string_view bytes);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Trims Unicode white space at both ends (the text must be valid UTF-8).
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);
// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view s);

// Number of code points of valid UTF-8 text.
std::size_t code_point_count(std::string_view s);
// The first `n` code points (the whole text when shorter).
std::string_view first_code_points(std::string_view s, std::size_t n);

// Decodes one code point at `pos` of valid UTF-8 text, advancing `pos`.
char32_t decode_code_point(std::string_view s, std::size_t& pos);
void append_code_point(std::string& out, char32_t c);

} // namespace quinvel
