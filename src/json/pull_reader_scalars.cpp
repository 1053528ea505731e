// Literals, strings and numbers of the pull reader.
#include "json/pull_reader.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "json/string_scan.hpp"

namespace quinvel::json {

namespace {

constexpr std::string_view k_control_message =
  "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digit values of the hexadecimal characters, -1 for every other byte.
constexpr auto k_hex_values = [] {
  // Every slot starts at -1, so a byte the loops don't name counts as no digit. read_hex4 relies
  // on that value being negative.
  std::array<signed char, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c) {
    t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
  }
  for (int c = 'a'; c <= 'f'; ++c) {
    t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
    t[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<signed char>(c - 'a' + 10);
  }
  return t;
}();

int hex_value(char c)
{
  // The cast to unsigned char keeps a byte of 0x80 or above from becoming a negative index where
  // char is signed.
  return k_hex_values[static_cast<unsigned char>(c)];
}

// One code point as UTF-8, appended in one piece: escapes are the bulk of non-ASCII
// text, and a byte-by-byte append costs a capacity check per byte.
void append_utf8(std::string& out, std::uint32_t cp)
{
  // Four bytes are enough, as the highest code point a surrogate pair can give is 0x10FFFF. U+20AC
  // takes the three-byte branch and comes out as E2 82 AC.
  char buf[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    buf[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
    buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
    buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
    buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.append(buf, n);
}

bool is_leading_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_trailing_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

// Where a number's parts lie, found while checking its form.
struct PullReader::NumberScan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool negative = false;
  bool real = false; // has a point or an exponent
  bool nonzero = false; // some mantissa digit is not 0
  // Decimal exponent of the leading nonzero digit, ignoring the written exponent.
  std::int64_t lead = 0;
  std::int64_t exponent = 0; // saturates far beyond any double
  // Offset just after the exponent digit at which the exponent left 32 bits.
  std::optional<std::size_t> exponent_overflow;
};

// The caller has chosen the word by its first letter and passes the remaining letters. Each byte
// is consumed before it is compared, so the error points just after the one that differs. What
// follows the word is not looked at: in "nullx" the x is left for the next call.
Result<void> PullReader::read_literal(std::string_view rest)
{
  ++m_pos; // the first letter, already seen by peek
  for (char expected : rest) {
    if (at_end()) {
      return fail(error_here("EOF while parsing a value"));
    }
    const char c = current();
    ++m_pos;
    if (c != expected) {
      return fail(error_here("expected ident"));
    }
  }
  return {};
}

// Jumps from one special byte to the next and copies the stretch between them in one append. Bytes
// of 0x80 and above are not special, so they are copied as they stand.
Result<void> PullReader::scan_string(std::string* out)
{
  const char* data = m_text.data();
  const std::size_t size = m_text.size();
  // Start of the bytes not yet copied to `out`.
  std::size_t run = m_pos;
  while (true) {
    const std::size_t i = m_pos + detail::find_string_special(data + m_pos, size - m_pos);
    m_pos = i;
    if (i == size) {
      return fail(error_here("EOF while parsing a string"));
    }
    const char c = data[i];
    // The stretch is copied before the special byte is judged, so text in front of a closing quote
    // or an escape is kept. For ab\ncd this appends "ab" here, the line feed in scan_escape, then
    // "cd" at the closing quote.
    if (out != nullptr) {
      out->append(data + run, i - run);
    }
    m_pos = i + 1;
    if (c == '"') {
      return {};
    }
    if (c != '\\') {
      return fail(error_here(k_control_message));
    }
    QV_TRY(scan_escape(out));
    // The next stretch starts after the whole escape; otherwise its raw characters would be copied
    // as well.
    run = m_pos;
  }
}

Result<unsigned> PullReader::read_hex4()
{
  // With fewer than four bytes left the text counts as ended, even if one of them is no hex digit.
  if (m_text.size() - m_pos < 4) {
    m_pos = m_text.size();
    return fail(error_here("EOF while parsing a string"));
  }
  const char* p = m_text.data() + m_pos;
  const int d0 = hex_value(p[0]);
  const int d1 = hex_value(p[1]);
  const int d2 = hex_value(p[2]);
  const int d3 = hex_value(p[3]);
  // A -1 has all its bits set, so the OR is negative as soon as one digit is bad, and one test
  // covers all four. The digits 00e9 give 0xE9.
  if ((d0 | d1 | d2 | d3) >= 0) {
    m_pos += 4;
    return static_cast<unsigned>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
  }
  // The error points just after the first byte that is no hex digit.
  for (const int d : {d0, d1, d2, d3}) {
    ++m_pos;
    if (d < 0) {
      break;
    }
  }
  return fail(error_here("invalid escape"));
}

// From just after the backslash. Without `out` only the form is checked: an unpaired
// surrogate is still well-formed JSON.
Result<void> PullReader::scan_escape(std::string* out)
{
  if (at_end()) {
    return fail(error_here("EOF while parsing a string"));
  }
  const char c = current();
  ++m_pos;
  char plain = 0;
  switch (c) {
  case '"': plain = '"'; break;
  case '\\': plain = '\\'; break;
  case '/': plain = '/'; break;
  case 'b': plain = '\b'; break;
  case 'f': plain = '\f'; break;
  case 'n': plain = '\n'; break;
  case 'r': plain = '\r'; break;
  case 't': plain = '\t'; break;
  case 'u': break;
  default: return fail(error_here("invalid escape"));
  }
  if (c != 'u') {
    if (out != nullptr) {
      *out += plain;
    }
    return {};
  }
  QV_TRY_ASSIGN(const unsigned first, read_hex4());
  // Only these four digits are checked when skipping. The second half of a pair is then met by
  // scan_string as an escape of its own.
  if (out == nullptr) {
    return {};
  }
  if (is_trailing_surrogate(first)) {
    return fail(error_here("lone leading surrogate in hex escape"));
  }
  if (!is_leading_surrogate(first)) {
    append_utf8(*out, first);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (at_end()) {
      return fail(error_here("EOF while parsing a string"));
    }
    const char got = current();
    ++m_pos;
    if (got != expected) {
      return fail(error_here("unexpected end of hex escape"));
    }
  }
  QV_TRY_ASSIGN(const unsigned second, read_hex4());
  if (!is_trailing_surrogate(second)) {
    return fail(error_here("lone leading surrogate in hex escape"));
  }
  append_utf8(*out, 0x10000 + (((first - 0xD800) << 10) | (second - 0xDC00)));
  return {};
}

// Checks the grammar and notes where the parts lie, without computing the mantissa. A byte must
// remain at m_pos, since the first one is read without an end check.
Result<void> PullReader::scan_number(NumberScan& scan)
{
  // The cap lies above the 32-bit limit tested below, yet is small enough that ten times it plus a
  // digit fits 64 bits however many digits follow.
  constexpr std::int64_t k_exponent_cap = std::int64_t{1} << 40;
  scan.start = m_pos;
  if (current() == '-') {
    scan.negative = true;
    ++m_pos;
  }
  if (at_end()) {
    return fail(error_here("EOF while parsing a value"));
  }
  const char first = current();
  ++m_pos;
  std::int64_t int_digits = 1;
  if (first == '0') {
    // A leading zero must stand alone, so "01" fails here while "0.1" and "0e1" go on.
    if (!at_end() && is_digit(current())) {
      return fail(peek_error("invalid number"));
    }
  } else if (is_digit(first)) {
    scan.nonzero = true;
    while (!at_end() && is_digit(current())) {
      ++m_pos;
      ++int_digits;
    }
    // "1234" has four integer digits, so its leading digit stands for 10^3 and lead is 3.
    scan.lead = int_digits - 1;
  } else {
    return fail(error_here("invalid number"));
  }
  if (!at_end() && current() == '.') {
    scan.real = true;
    ++m_pos;
    std::int64_t place = 0;
    const std::size_t digits_start = m_pos;
    while (!at_end() && is_digit(current())) {
      ++place;
      if (!scan.nonzero && current() != '0') {
        scan.nonzero = true;
        // In "0.05" the 5 is at the second place, so lead is -2.
        scan.lead = -place;
      }
      ++m_pos;
    }
    if (m_pos == digits_start) {
      return fail(peek_error(at_end() ? "EOF while parsing a value" : "invalid number"));
    }
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    scan.real = true;
    ++m_pos;
    bool negative_exponent = false;
    if (!at_end() && (current() == '+' || current() == '-')) {
      negative_exponent = current() == '-';
      ++m_pos;
    }
    if (at_end()) {
      return fail(error_here("EOF while parsing a value"));
    }
    if (!is_digit(current())) {
      ++m_pos;
      return fail(error_here("invalid number"));
    }
    std::int64_t e = 0;
    while (!at_end() && is_digit(current())) {
      e = e * 10 + (current() - '0');
      ++m_pos;
      // Tested before the cap is applied and recorded once, so the offset stays at the first digit
      // that went too far: for 21474836480, just after the 8.
      if (e > std::numeric_limits<std::int32_t>::max() && !scan.exponent_overflow) {
        scan.exponent_overflow = m_pos;
      }
      e = std::min(e, k_exponent_cap);
    }
    scan.exponent = negative_exponent ? -e : e;
  }
  scan.end = m_pos;
  return {};
}

Result<Value> PullReader::read_number()
{
  NumberScan scan;
  QV_TRY(scan_number(scan));
  const char* begin = m_text.data() + scan.start;
  const char* end = m_text.data() + scan.end;
  if (!scan.real) {
    std::uint64_t magnitude = 0;
    const char* digits = begin + (scan.negative ? 1 : 0);
    // An integer too large for 64 bits fails here and falls through to be read as a double.
    const auto [ptr, ec] = std::from_chars(digits, end, magnitude);
    if (ec == std::errc() && ptr == end) {
      if (!scan.negative) {
        return Value(magnitude);
      }
      constexpr std::uint64_t k_min_magnitude = std::uint64_t{1} << 63;
      // "-0" has no negative integer to be, so it stays the double -0.0.
      if (magnitude != 0 && magnitude <= k_min_magnitude) {
        // Negating in unsigned arithmetic also works for a magnitude of 2^63, which has no
        // positive signed counterpart.
        return Value(static_cast<std::int64_t>(0 - magnitude));
      }
    }
  }
  // A mantissa of zeros is zero whatever its exponent; otherwise an exponent beyond 32
  // bits is out of range upwards and rounds to zero downwards.
  if (scan.exponent_overflow && scan.nonzero && scan.exponent > 0) {
    return fail(error_at(*scan.exponent_overflow, "number out of range"));
  }
  double d = 0.0;
  const auto [ptr, ec] = std::from_chars(begin, end, d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both directions alike: too large fails, too small is zero.
    if (scan.lead + scan.exponent > 0) {
      return fail(error_here("number out of range"));
    }
    d = scan.negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != end) {
    return fail(error_here("invalid number"));
  }
  return Value(d);
}

// White space must already be skipped and a byte remain. Whatever starts no literal or string is
// taken for a number.
Result<void> PullReader::read_scalar_into(Value& out)
{
  switch (current()) {
  case 'n':
    QV_TRY(read_literal("ull"));
    out = Value();
    return {};
  case 't':
    QV_TRY(read_literal("rue"));
    out = Value(true);
    return {};
  case 'f':
    QV_TRY(read_literal("alse"));
    out = Value(false);
    return {};
  case '"': {
    ++m_pos;
    out = Value(std::string());
    // Decodes straight into the string held by `out`, so a failure leaves the part decoded so far
    // there.
    return scan_string(out.if_string());
  }
  default: {
    QV_TRY_ASSIGN(Value n, read_number());
    out = std::move(n);
    return {};
  }
  }
}

// Chooses by first byte as read_scalar_into does, but a number is only scanned: 1e999 passes here
// and fails in read_number.
Result<void> PullReader::skip_scalar()
{
  switch (current()) {
  case 'n': return read_literal("ull");
  case 't': return read_literal("rue");
  case 'f': return read_literal("alse");
  case '"': ++m_pos; return scan_string(nullptr);
  default: {
    NumberScan scan;
    return scan_number(scan);
  }
  }
}

} // namespace quinvel::json
