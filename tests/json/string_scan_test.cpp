#include <string>

#include <gtest/gtest.h>

#include "json/string_scan.hpp"

namespace quinvel::json {
namespace {

// The word-at-a-time search must find the first special byte at every offset within
// and across words, and pass over the bytes just beside the special ones.
TEST(StringScan, FindsTheFirstSpecialByteAtEveryOffset)
{
  const std::string plain_bytes = std::string("a ~!#[]/") + "\x7f\x80\xC3\xA9\xff" + std::string(1, '\x21');
  const char special_bytes[] = {'"', '\\', '\0', '\x01', '\x1f', '\n'};
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text += plain_bytes[i % plain_bytes.size()];
    }
    EXPECT_EQ(detail::find_string_special(text.data(), text.size()), text.size()) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : special_bytes) {
        std::string with = text;
        with[at] = special;
        // A second special byte later on must not hide or replace the first.
        if (at + 3 < length) {
          with[at + 3] = '"';
        }
        EXPECT_EQ(detail::find_string_special(with.data(), with.size()), at)
          << "length " << length << " at " << at << " byte " << static_cast<int>(special);
      }
    }
  }
}

} // namespace
} // namespace quinvel::json
