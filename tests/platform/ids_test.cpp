/*
 * Checks the text form and uniqueness of generated UUIDs, the formatting of fixed bytes, and a
 * hash function against fixed results and across input lengths.
 */
#include <gtest/gtest.h>
#include <regex>
#include <set>

#include "platform/siphash.hpp"
#include "platform/uuid.hpp"

namespace quinvel {
namespace {

TEST(Uuid, VersionFourHyphenatedLowerCase)
{
  // The third group starts with the version digit 4; the fourth starts with 8, 9, a or b, whose
  // top two bits are the variant 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200U);
}

TEST(Uuid, TextOfFixedBytes)
{
  const UuidBytes b{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(uuid_text(b), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(SipHash, ZeroKeyVectors)
{
  struct Case {
    std::string bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
    {"C:\\work\\demo\xFF", 0xd57b2309c105330eULL},
    {"\xFF", 0x30406ea523c53defULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siphash13_zero_keys(c.bytes), c.hash) << c.bytes;
  }
  // Inputs around the 8-byte block size differ from each other.
  std::set<std::uint64_t> hashes;
  // Lengths 0 to 17 give 18 inputs and cross both the 8 and the 16 byte edge; a repeated hash
  // would shrink the set.
  for (std::size_t n = 0; n <= 17; ++n) {
    hashes.insert(siphash13_zero_keys(std::string(n, 'a')));
  }
  EXPECT_EQ(hashes.size(), 18U);
}

} // namespace
} // namespace quinvel
