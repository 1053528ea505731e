/*
 * Checks, repairs, decodes and trims UTF-8 held in byte strings, and turns paths into text or raw
 * bytes and back. Checking and repair walk the input alike: they jump over whole ASCII words, then
 * judge one sequence at a time by a signed length that says how far to advance or how many bytes
 * are bad. The trimming, counting and decoding helpers do no such check and rely on text that is
 * already valid. Nothing is kept between calls, and the views that trimming returns point into the
 * caller's text, so they must not outlive it.
 */
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace quinvel {

namespace {

constexpr char32_t k_replacement = 0xFFFD;

bool is_continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF)
{
  return b >= lo && b <= hi;
}

// Length of the well-formed sequence starting at `i`, or the negated length of its
// maximal invalid subpart (at least 1), which becomes one U+FFFD.
// Stores are mostly ASCII: the length of the run of whole ASCII words at `i`, so the
// byte-wise checks can skip it.
std::size_t ascii_word_run(std::string_view bytes, std::size_t i)
{
  std::size_t run = 0;
  std::uint64_t word = 0;
  // A tail shorter than eight bytes is left to the caller: 20 ASCII bytes give a run of 16, and
  // the last four are checked singly.
  while (i + run + sizeof word <= bytes.size()) {
    // Copying into the word avoids a misaligned read, as `i` can be any offset.
    std::memcpy(&word, bytes.data() + i + run, sizeof word);
    // Tests the top bit of all eight bytes at once, so byte order does not matter.
    if ((word & 0x8080808080808080ULL) != 0) {
      break;
    }
    run += sizeof word;
  }
  return run;
}

// Positive means well-formed, negative means that many bytes are bad: E2 82 AC gives 3, E2 82 41
// gives -2. It is never 0, so a caller that advances by its size cannot stall. `i` must lie inside
// `s`.
int sequence_length(std::string_view s, std::size_t i)
{
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    return 1;
  }
  int need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    // A lower second byte would be an overlong form of a code point that fits in two bytes.
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    // ED A0 and up would encode the surrogates U+D800 to U+DFFF, which UTF-8 excludes.
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    // F4 8F BF BF is U+10FFFF, the last code point.
    hi = 0x8F;
  } else {
    // Stray continuation bytes, C0 and C1 (overlong by nature) and F5 upwards cannot start a
    // sequence.
    return -1;
  }
  // Only the second byte has a narrowed range; the rest are plain continuations.
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    if (at >= s.size()) {
      // The `k` bytes before this one were acceptable, so they form the bad part; the byte that
      // broke the sequence is judged afresh as a possible start.
      return -k;
    }
    const auto b = static_cast<unsigned char>(s[at]);
    const bool ok = k == 1 ? is_continuation(b, lo, hi) : is_continuation(b);
    if (!ok) {
      return -k;
    }
  }
  return need + 1;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
  return !first_utf8_fault(bytes);
}

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes)
{
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const std::size_t run = ascii_word_run(bytes, i); run > 0) {
      i += run;
      continue;
    }
    const int n = sequence_length(bytes, i);
    if (n < 0) {
      const auto len = static_cast<std::size_t>(-n);
      // The bad part reaches the end and begins with a real lead byte, so more input could
      // complete it: "a" E2 82 gives {1, 0}, while "a" FF gives {1, 1}.
      const bool cut_off = i + len == bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0xC2
                           && static_cast<unsigned char>(bytes[i]) <= 0xF4;
      return Utf8Fault{i, cut_off ? 0 : len};
    }
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::string describe_utf8_fault(const Utf8Fault& fault)
{
  if (fault.error_len == 0) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", fault.valid_up_to);
  }
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault.error_len,
                     fault.valid_up_to);
}

std::string utf8_lossy(std::string_view bytes)
{
  std::string out;
  // Only a first guess: a lone bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const std::size_t run = ascii_word_run(bytes, i); run > 0) {
      out.append(bytes.substr(i, run));
      i += run;
      continue;
    }
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      append_code_point(out, k_replacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& p)
{
  return utf8_lossy(p.native());
}

std::string path_to_bytes(const std::filesystem::path& p)
{
  return p.native();
}

std::filesystem::path path_from_bytes(std::string_view bytes)
{
  return std::filesystem::path(std::string(bytes));
}

bool is_unicode_whitespace(char32_t c)
{
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
         || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
         || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_start(std::string_view s)
{
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_unicode_whitespace(decode_code_point(s, next))) {
      break;
    }
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_unicode_end(std::string_view s)
{
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // Steps back over continuation bytes to the lead byte. For 61 C2 A0 it moves from 2 to 1,
    // decodes U+00A0 and cuts the text to one byte.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t pos = start;
    if (!is_unicode_whitespace(decode_code_point(s, pos))) {
      break;
    }
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s)
{
  return trim_unicode_end(trim_unicode_start(s));
}

bool is_blank(std::string_view s)
{
  return trim_unicode_start(s).empty();
}

std::size_t code_point_count(std::string_view s)
{
  std::size_t n = 0;
  for (const char c : s) {
    // Each code point has exactly one byte that is not a continuation, so counting those needs no
    // decoding.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

std::string_view first_code_points(std::string_view s, std::size_t n)
{
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < s.size(); ++taken) {
    decode_code_point(s, pos);
  }
  return s.substr(0, pos);
}

// `pos` must be below the size, since the first byte is read unchecked. E2 82 AC starts with 2,
// becomes 0x82 and ends as 0x20AC, with `pos` three further on.
char32_t decode_code_point(std::string_view s, std::size_t& pos)
{
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int extra = 0;
  char32_t c = b0;
  if (b0 >= 0xF0) {
    extra = 3;
    c = b0 & 0x07U;
  } else if (b0 >= 0xE0) {
    extra = 2;
    c = b0 & 0x0FU;
  } else if (b0 >= 0xC0) {
    extra = 1;
    c = b0 & 0x1FU;
  }
  ++pos;
  // Stops at the end of the text so a cut-off sequence never reads past it.
  for (int k = 0; k < extra && pos < s.size(); ++k, ++pos) {
    c = (c << 6) | (static_cast<unsigned char>(s[pos]) & 0x3FU);
  }
  return c;
}

void append_code_point(std::string& out, char32_t c)
{
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

} // namespace quinvel
