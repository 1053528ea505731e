/*
 * Hashes a byte string to 64 bits with one mixing round per eight-byte word and three finishing
 * rounds. siphash13_zero_keys feeds little-endian words to SipState::absorb, then a last word made
 * of the 0 to 7 left-over bytes and the length.
 */
#include "platform/siphash.hpp"

#include <bit>

namespace quinvel {

namespace {

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round()
  {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m)
  {
    v3 ^= m;
    round(); // one compression round
    v0 ^= m;
  }
};

// Building the word by shifts gives the same value on any host byte order and needs no alignment;
// n must not exceed 8.
std::uint64_t load_le(const unsigned char* p, std::size_t n)
{
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) {
    m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return m;
}

} // namespace

std::uint64_t siphash13_zero_keys(std::string_view bytes)
{
  // With zero keys the initial state is the plain constants.
  SipState s;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s.absorb(load_le(p + i, 8));
  }
  // For 10 bytes, bytes 8 and 9 fill the low 16 bits and 0x0A the top byte. Empty input still
  // absorbs one word.
  const std::uint64_t last = load_le(p + i, n - i) | (static_cast<std::uint64_t>(n & 0xFF) << 56);
  s.absorb(last);
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) {
    s.round();
  }
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace quinvel
