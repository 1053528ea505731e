#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quinvel::json::detail {

// Index of the first byte in [p, p + n) that is a quotation mark, a backslash or below
// 0x20, or n when there is none. Strings are most of the text, so this goes sixteen
// bytes at a time where SSE2 exists (every x86-64), else eight.
inline std::size_t find_string_special(const char* p, std::size_t n)
{
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    __m128i v;
    std::memcpy(&v, p + i, 16);
    // v <= 0x1F (unsigned) exactly when min(v, 0x1F) == v.
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  constexpr std::uint64_t k_ones = 0x0101010101010101ull;
  constexpr std::uint64_t k_highs = 0x8080808080808080ull;
  // The word steps rely on the first byte in memory being the lowest (little-endian).
  for (; std::endian::native == std::endian::little && i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t quote_zero = w ^ (k_ones * '"');
    const std::uint64_t backslash_zero = w ^ (k_ones * '\\');
    // A byte is flagged when it is zero (after the xor) or below 0x20; bytes with the
    // high bit set are never flagged. A borrow can flag bytes above a true hit, never
    // below one, so the lowest flag is exact.
    const std::uint64_t hits =
      ((quote_zero - k_ones) | (backslash_zero - k_ones) | (w - k_ones * 0x20)) & ~w & k_highs;
    if (hits != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    }
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) {
      return i;
    }
  }
  return n;
}

} // namespace quinvel::json::detail
