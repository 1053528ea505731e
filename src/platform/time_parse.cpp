// Reading RFC 3339 date-times, in the lenient form of the model's records and the
// strict form of message timestamps.
#include "platform/time.hpp"

#include <limits>

#include "platform/civil_date.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// Failure kinds shared by both readers: the lenient one turns them into text through message_of,
// the strict one reduces them to nullopt.
enum class ParseError { out_of_range, invalid, too_short, too_long };

const char* message_of(ParseError e)
{
  switch (e) {
  case ParseError::out_of_range:
    return "input is out of range";
  case ParseError::invalid:
    return "input contains invalid characters";
  case ParseError::too_short:
    return "premature end of input";
  case ParseError::too_long:
    return "trailing input";
  }
  return "input contains invalid characters";
}

// U+2212 MINUS SIGN, taken in place of "-" in an offset.
constexpr std::string_view k_minus_sign = "\xE2\x88\x92";

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

// Date and time as written in the text, still in local time. Both readers fill it and pass it to
// to_utc, which relies on them for the ranges of month, hour, minute and second and for a day of
// at least 1.
struct Fields {
  std::int64_t year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0; // 60 for a leap second
  std::uint32_t nanos = 0;
  int offset_seconds = 0;
};

// Checks the calendar and the offset, then moves the local time to UTC.
std::expected<UtcTime, ParseError> to_utc(const Fields& f)
{
  // The upper limit of the day depends on the month, so it is tested here: 2023-02-29 fails
  // because 29 is above 28. The year comes first, so days_in_month sees only years in range.
  if (f.year < k_min_year || f.year > k_max_year || f.day > days_in_month(f.year, f.month)) {
    return std::unexpected(ParseError::out_of_range);
  }
  // LenientParser::offset takes any two hour digits, so "+24:00" arrives as 86400 and is turned
  // away here.
  if (f.offset_seconds <= -86400 || f.offset_seconds >= 86400) {
    return std::unexpected(ParseError::out_of_range);
  }
  // Second 60 is stored as second 59 plus a full second of nanos: 23:59:60.5 becomes second 59
  // with nanos 1'500'000'000. It is accepted after any minute, not just 23:59.
  const bool leap = f.second == 60;
  const std::int64_t local = days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600
                             + f.minute * 60 + (leap ? 59 : f.second);
  // An offset ahead of UTC is subtracted: 01:30 at +02:00 is 23:30 of the day before.
  const std::int64_t utc = local - f.offset_seconds;
  // A year within the limits is not enough, as the offset can push the instant past either end.
  if (utc < k_min_unix_seconds || utc > k_max_unix_seconds) {
    return std::unexpected(ParseError::out_of_range);
  }
  return UtcTime{utc, f.nanos + (leap ? 1'000'000'000U : 0U)};
}

// Used in parse(), where an error must be wrapped in std::unexpected. The helpers return an
// optional in which a value means failure and an empty one means success.
#define QV_PARSE(expr)                                                                   \
  do {                                                                                   \
    if (auto qv_parse_error_ = (expr)) {                                                 \
      return std::unexpected(*qv_parse_error_);                                          \
    }                                                                                    \
  } while (false)

// The same early return for helpers that themselves return Status, so the error passes on
// unwrapped.
#define QV_STATUS(expr)                                                                  \
  do {                                                                                   \
    if (auto qv_status_ = (expr)) {                                                      \
      return qv_status_;                                                                 \
    }                                                                                    \
  } while (false)

// The lenient reader: every numeric field may have fewer digits and white space in
// front, and white space may stand around the separators.
class LenientParser {
public:
  explicit LenientParser(std::string_view s) : m_s(s) {}

  // Consumes m_s from left to right: each helper strips what it accepted, and the first failure
  // ends the parse. The calendar check waits until the whole text has been read, so a syntax error
  // is reported ahead of an impossible date.
  std::expected<UtcTime, ParseError> parse()
  {
    Fields f;
    QV_PARSE(year(f.year));
    QV_PARSE(separator('-'));
    QV_PARSE(field(f.month, 1, 12));
    QV_PARSE(separator('-'));
    QV_PARSE(field(f.day, 1, 31));
    if (m_s.empty()) {
      return std::unexpected(ParseError::too_short);
    }
    // A space counts as the separator itself, and field() skips further ones. "2024-01-02
    // T03:04:05Z" therefore fails: the space is taken and the T then stands where the hour should
    // be.
    if (m_s[0] != 'T' && m_s[0] != 't' && m_s[0] != ' ') {
      return std::unexpected(ParseError::invalid);
    }
    m_s.remove_prefix(1);
    QV_PARSE(field(f.hour, 0, 23));
    QV_PARSE(separator(':'));
    QV_PARSE(field(f.minute, 0, 59));
    QV_PARSE(separator(':'));
    QV_PARSE(field(f.second, 0, 60));
    if (!m_s.empty() && m_s[0] == '.') {
      m_s.remove_prefix(1);
      QV_PARSE(fraction(f.nanos));
    }
    m_s = trim_unicode_start(m_s);
    QV_PARSE(offset(f.offset_seconds));
    // White space after the offset is allowed; anything else is trailing input.
    if (!trim_unicode_start(m_s).empty()) {
      return std::unexpected(ParseError::too_long);
    }
    return to_utc(f);
  }

private:
  using Status = std::optional<ParseError>;

  // 1 to `max_digits` digits; returns the value through `out`.
  Status digits(std::size_t max_digits, std::int64_t& out)
  {
    if (m_s.empty()) {
      return ParseError::too_short;
    }
    std::int64_t v = 0;
    std::size_t n = 0;
    // Stopping at max_digits leaves the surplus for the next step: with a limit of 2, "123" yields
    // 12 and the "3" then fails as a separator.
    while (n < m_s.size() && n < max_digits && is_digit(m_s[n])) {
      const int d = m_s[n] - '0';
      // Tested before the multiplication, because signed overflow is undefined; a signed year can
      // hold enough digits to reach it.
      if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
        return ParseError::out_of_range;
      }
      v = v * 10 + d;
      ++n;
    }
    if (n == 0) {
      return ParseError::invalid;
    }
    m_s.remove_prefix(n);
    out = v;
    return std::nullopt;
  }

  // A signed year has any number of digits; an unsigned one at most four.
  Status year(std::int64_t& out)
  {
    m_s = trim_unicode_start(m_s);
    const bool negative = !m_s.empty() && m_s[0] == '-';
    const bool signed_year = negative || (!m_s.empty() && m_s[0] == '+');
    // No white space is skipped after the sign, so "- 2024" is invalid.
    if (signed_year) {
      m_s.remove_prefix(1);
    }
    std::int64_t v = 0;
    // An unsigned "20240-01-01" is read as 2024, and the left-over 0 fails the separator check.
    QV_STATUS(digits(signed_year ? std::numeric_limits<std::size_t>::max() : 4, v));
    // digits() yields no negative value, so the negation cannot overflow.
    v = negative ? -v : v;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return ParseError::out_of_range;
    }
    out = v;
    return std::nullopt;
  }

  // Reads one or two digits after optional white space, so "7" and "07" are equal; out is written
  // only when the value lies within lo to hi.
  Status field(int& out, int lo, int hi)
  {
    m_s = trim_unicode_start(m_s);
    std::int64_t v = 0;
    QV_STATUS(digits(2, v));
    if (v < lo || v > hi) {
      return ParseError::out_of_range;
    }
    out = static_cast<int>(v);
    return std::nullopt;
  }

  Status separator(char c)
  {
    m_s = trim_unicode_start(m_s);
    if (m_s.empty()) {
      return ParseError::too_short;
    }
    if (m_s[0] != c) {
      return ParseError::invalid;
    }
    m_s.remove_prefix(1);
    return std::nullopt;
  }

  // The first nine digits give the nanoseconds; further digits are passed over.
  Status fraction(std::uint32_t& out)
  {
    const std::size_t before = m_s.size();
    std::int64_t v = 0;
    QV_STATUS(digits(9, v));
    // Scales by the digits actually consumed: ".5" gives v = 5 after one digit, and eight
    // multiplications make it 500'000'000. Longer fractions are cut, not rounded.
    for (std::size_t n = before - m_s.size(); n < 9; ++n) {
      v *= 10;
    }
    while (!m_s.empty() && is_digit(m_s[0])) {
      m_s.remove_prefix(1);
    }
    out = static_cast<std::uint32_t>(v);
    return std::nullopt;
  }

  Status offset(int& out)
  {
    if (m_s.size() >= 3) {
      const std::string_view head = m_s.substr(0, 3);
      // Setting bit 0x20 folds ASCII capitals to lower case, so "UTC", "utc" and "Utc" all match.
      if ((head[0] | 0x20) == 'u' && (head[1] | 0x20) == 't' && (head[2] | 0x20) == 'c') {
        m_s.remove_prefix(3);
        out = 0;
        return std::nullopt;
      }
    }
    if (m_s.empty()) {
      return ParseError::too_short;
    }
    if (m_s[0] == 'Z' || m_s[0] == 'z') {
      m_s.remove_prefix(1);
      out = 0;
      return std::nullopt;
    }
    bool negative = false;
    if (m_s[0] == '+' || m_s[0] == '-') {
      negative = m_s[0] == '-';
      m_s.remove_prefix(1);
    } else if (m_s.starts_with(k_minus_sign)) {
      negative = true;
      m_s.remove_prefix(k_minus_sign.size());
    } else {
      return ParseError::invalid;
    }
    // Both hour digits are required here, unlike in the date and time fields.
    if (m_s.size() < 2) {
      return ParseError::too_short;
    }
    if (!is_digit(m_s[0]) || !is_digit(m_s[1])) {
      return ParseError::invalid;
    }
    const int hours = (m_s[0] - '0') * 10 + (m_s[1] - '0');
    m_s.remove_prefix(2);
    // Between hours and minutes any run of colons and white space is taken.
    while (!m_s.empty()) {
      if (m_s[0] == ':') {
        m_s.remove_prefix(1);
        continue;
      }
      const std::string_view rest = trim_unicode_start(m_s);
      // Nothing was trimmed, so the next character is neither a colon nor white space and the run
      // ends. "+0530", "+05:30" and "+05 : 30" all come out the same.
      if (rest.size() == m_s.size()) {
        break;
      }
      m_s = rest;
    }
    // Minutes are mandatory: "+05" alone is too short.
    if (m_s.size() < 2) {
      return ParseError::too_short;
    }
    if (!is_digit(m_s[0]) || !is_digit(m_s[1])) {
      return ParseError::invalid;
    }
    if (m_s[0] > '5') {
      return ParseError::out_of_range;
    }
    const int minutes = (m_s[0] - '0') * 10 + (m_s[1] - '0');
    m_s.remove_prefix(2);
    // Example: "-05:30" gives 19800 seconds, stored as -19800. Hours are not limited here; to_utc
    // checks the total.
    const int seconds = hours * 3600 + minutes * 60;
    out = negative ? -seconds : seconds;
    return std::nullopt;
  }

  // The unread rest of the input. It is a view, so the caller's text must outlive the parser.
  std::string_view m_s;
};

#undef QV_PARSE
#undef QV_STATUS

// Exactly `n` digits at `pos`, advancing it.
bool fixed_digits(std::string_view s, std::size_t& pos, std::size_t n, int& out)
{
  // The subtraction is unsigned and needs pos <= s.size(), which holds because pos moves only past
  // characters already seen. On failure neither pos nor out changes.
  if (s.size() - pos < n) {
    return false;
  }
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(s[pos + i])) {
      return false;
    }
    v = v * 10 + (s[pos + i] - '0');
  }
  pos += n;
  out = v;
  return true;
}

// Four digits, or a sign and four to six: the years format_rfc3339 writes outside 0000
// to 9999 ("+10000", "-0001") read back.
bool strict_year(std::string_view s, std::size_t& pos, std::int64_t& out)
{
  bool negative = false;
  std::size_t max_digits = 4;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    max_digits = 6;
    ++pos;
  }
  std::size_t n = 0;
  std::int64_t v = 0;
  // At the limit the loop stops and leaves any further digit for the caller's '-' check to reject,
  // which also bounds v to six digits.
  while (pos < s.size() && is_digit(s[pos]) && n < max_digits) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < 4) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

// Leaves pos alone on a mismatch, so callers can try alternatives in turn, as with 'Z' and 'z'.
bool expect(std::string_view s, std::size_t& pos, char c)
{
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

} // namespace

Result<UtcTime> parse_rfc3339_lenient(std::string_view text)
{
  auto r = LenientParser(text).parse();
  if (!r) {
    return fail(Error(message_of(r.error())));
  }
  return *r;
}

std::optional<UtcTime> parse_rfc3339_strict(std::string_view s)
{
  Fields f;
  std::size_t pos = 0;
  // The || chain stops at the first mismatch, which keeps the reads in text order. No white space
  // is skipped and month and day need two digits each.
  if (!strict_year(s, pos, f.year) || !expect(s, pos, '-') || !fixed_digits(s, pos, 2, f.month)
      || !expect(s, pos, '-') || !fixed_digits(s, pos, 2, f.day)) {
    return std::nullopt;
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) {
    return std::nullopt;
  }
  ++pos;
  if (!fixed_digits(s, pos, 2, f.hour) || !expect(s, pos, ':') || !fixed_digits(s, pos, 2, f.minute)
      || !expect(s, pos, ':') || !fixed_digits(s, pos, 2, f.second)) {
    return std::nullopt;
  }
  if (expect(s, pos, '.')) {
    const std::size_t start = pos;
    std::uint32_t nanos = 0;
    while (pos < s.size() && is_digit(s[pos])) {
      // Only nine digits are added up, which keeps nanos below 1'000'000'000 and within 32 bits;
      // later digits are skipped.
      if (pos - start < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      }
      ++pos;
    }
    // A point with no digit after it is refused.
    if (pos == start) {
      return std::nullopt;
    }
    for (std::size_t n = pos - start; n < 9; ++n) {
      nanos *= 10;
    }
    f.nanos = nanos;
  }
  if (expect(s, pos, 'Z') || expect(s, pos, 'z')) {
    f.offset_seconds = 0;
  } else {
    bool negative = false;
    if (expect(s, pos, '-')) {
      negative = true;
    } else if (expect(s, pos, '+')) {
      negative = false;
    } else if (s.substr(pos).starts_with(k_minus_sign)) {
      negative = true;
      pos += k_minus_sign.size();
    } else {
      return std::nullopt;
    }
    int hours = 0;
    int minutes = 0;
    // The colon is required, so "+0530" does not match here although the lenient reader takes it.
    if (!fixed_digits(s, pos, 2, hours) || !expect(s, pos, ':') || !fixed_digits(s, pos, 2, minutes)
        || hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    const int seconds = hours * 3600 + minutes * 60;
    f.offset_seconds = negative ? -seconds : seconds;
  }
  // The whole text must be used up. The ranges must be checked before to_utc, which hands the
  // month to days_in_month unchecked.
  if (pos != s.size() || f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59
      || f.second > 60) {
    return std::nullopt;
  }
  auto r = to_utc(f);
  if (!r) {
    return std::nullopt;
  }
  return *r;
}

} // namespace quinvel
