/*
 * Reads JSON text on demand, with the caller steering by the kind that peek reports. The state is
 * a position, a depth, a stack with one first-item flag for each open container, and two flags for
 * a colon and a value still owed. next_key and next_element record what is owed, a value call
 * settles it, and a value the caller leaves alone is skipped at the next step. The begin, next and
 * end calls must therefore nest as the text does.
 */
#include "json/pull_reader.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/describe.hpp"
#include "json/reader.hpp"

namespace quinvel::json {

PullReader::PullReader(std::string_view text) : PullReader(text, k_max_depth) {}

PullReader::PullReader(std::string_view text, int max_depth) : m_text(text), m_max_depth(max_depth) {}

Error PullReader::error_at(std::size_t offset, std::string_view message) const
{
  const std::string_view before = m_text.substr(0, std::min(offset, m_text.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t column = last_feed == std::string_view::npos ? before.size() : before.size() - last_feed - 1;
  return Error(fmt::format("{} at line {} column {}", message, line, column));
}

// Syntax errors point just after the byte that does not fit, or at the end of the text.
Error PullReader::peek_error(std::string_view message) const
{
  return error_at(std::min(m_pos + 1, m_text.size()), message);
}

Error PullReader::error_after_whitespace(std::string_view message)
{
  // This moves the position, unlike the const error builders.
  skip_whitespace();
  return error_here(message);
}

Error PullReader::invalid_type(const Token& found, std::string_view expected) const
{
  return error_here(fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected));
}

// A key read by next_key still owes its colon; the value call that follows reads it.
Result<void> PullReader::take_pending()
{
  // Cleared as soon as a value call begins, so the next step does not skip a value already taken.
  m_value_due = false;
  if (!m_colon_due) {
    return {};
  }
  m_colon_due = false;
  return expect_colon();
}

Result<void> PullReader::expect_colon()
{
  skip_whitespace();
  if (at_end()) {
    return fail(peek_error("EOF while parsing an object"));
  }
  if (current() != ':') {
    return fail(peek_error("expected `:`"));
  }
  ++m_pos;
  return {};
}

Result<bool> PullReader::item_due(bool in_array, bool first)
{
  const char close = in_array ? ']' : '}';
  skip_whitespace();
  if (at_end()) {
    return fail(peek_error(in_array ? "EOF while parsing a list" : "EOF while parsing an object"));
  }
  // The closing bracket stays unread for end_array or end_object to take.
  if (current() == close) {
    return false;
  }
  // No comma is looked for before the first item, so `[,1]` passes here and fails when the value
  // is peeked.
  if (first) {
    return true;
  }
  if (current() != ',') {
    return fail(peek_error(in_array ? "expected `,` or `]`" : "expected `,` or `}`"));
  }
  ++m_pos;
  skip_whitespace();
  if (at_end()) {
    return fail(peek_error("EOF while parsing a value"));
  }
  // In `[1,]` the comma has been taken and the bracket follows, which is told apart from a plain
  // end of the list.
  if (current() == close) {
    return fail(peek_error("trailing comma"));
  }
  return true;
}

Result<void> PullReader::enter_level()
{
  // The depth stays below the limit: with a limit of 4 and three levels open, 3 + 1 >= 4 refuses
  // the fourth.
  if (m_depth + 1 >= m_max_depth) {
    return fail(peek_error("recursion limit exceeded"));
  }
  ++m_depth;
  return {};
}

// A member or element call with no container open is the caller's fault; refuse it
// instead of reading past the state.
Result<void> PullReader::check_open(std::string_view operation) const
{
  if (m_first.empty()) {
    return fail(error_here(fmt::format("{} called with no open array or object", operation)));
  }
  return {};
}

// Judges the kind by the first byte alone, so a misspelt literal such as `nul` is reported as null
// here. The pending colon and value flags are settled, so peeking again is harmless, but a peeked
// value must then be read: next_key and next_element no longer skip it.
Result<NextKind> PullReader::peek()
{
  QV_TRY(take_pending());
  skip_whitespace();
  if (at_end()) {
    return fail(peek_error("EOF while parsing a value"));
  }
  switch (current()) {
  case 'n': return NextKind::null;
  case 't':
  case 'f': return NextKind::boolean;
  case '"': return NextKind::string;
  case '[': return NextKind::array;
  case '{': return NextKind::object;
  case '-':
  case '0': case '1': case '2': case '3': case '4':
  case '5': case '6': case '7': case '8': case '9': return NextKind::number;
  default: return fail(peek_error("expected value"));
  }
}

Result<Token> PullReader::read_token()
{
  QV_TRY_ASSIGN(const NextKind next, peek());
  Token t;
  if (next == NextKind::array || next == NextKind::object) {
    // The bracket stays unread: a later next_key/next_element still skips the value.
    t.kind = next == NextKind::array ? Kind::array : Kind::object;
    m_value_due = true;
    return t;
  }
  QV_TRY(read_scalar_into(t.value));
  t.kind = t.value.kind();
  return t;
}

Result<std::string> PullReader::read_string(std::string_view expected)
{
  QV_TRY_ASSIGN(const NextKind next, peek());
  if (next == NextKind::string) {
    ++m_pos;
    std::string out;
    QV_TRY(scan_string(&out));
    return out;
  }
  // The wrong value is read so that the message can show it, as in "invalid type: integer `5`".
  QV_TRY_ASSIGN(const Token found, read_token());
  return fail(invalid_type(found, expected));
}

Result<void> PullReader::begin_object()
{
  QV_TRY_ASSIGN(const NextKind next, peek());
  if (next != NextKind::object) {
    QV_TRY_ASSIGN(const Token found, read_token());
    return fail(invalid_type(found, "a map"));
  }
  // Checked before the bracket is taken, so the limit error points just after that bracket.
  QV_TRY(enter_level());
  ++m_pos;
  m_first.push_back(true);
  return {};
}

Result<std::optional<std::string_view>> PullReader::next_key()
{
  QV_TRY(check_open("next_key"));
  // Steps over a value the caller did not read, which lets unknown keys be ignored.
  if (m_value_due) {
    QV_TRY(skip_value());
  }
  QV_TRY_ASSIGN(const bool due, item_due(false, m_first.back()));
  if (!due) {
    return std::nullopt;
  }
  m_first.back() = false;
  if (current() != '"') {
    return fail(peek_error("key must be a string"));
  }
  ++m_pos;
  // One buffer serves all levels, so a returned key is good only until the following next_key
  // call, including one for a nested object.
  m_key.clear();
  QV_TRY(scan_string(&m_key));
  m_colon_due = true;
  m_value_due = true;
  return std::string_view(m_key);
}

// Expects next_key to have returned no key, which leaves the brace as the next byte. A caller that
// stops earlier meets a comma or other text and gets an error.
Result<void> PullReader::end_object()
{
  QV_TRY(check_open("end_object"));
  skip_whitespace();
  if (at_end()) {
    return fail(peek_error("EOF while parsing an object"));
  }
  if (current() == ',') {
    return fail(peek_error("trailing comma"));
  }
  if (current() != '}') {
    return fail(peek_error("trailing characters"));
  }
  ++m_pos;
  m_first.pop_back();
  leave_level();
  return {};
}

Result<void> PullReader::begin_array()
{
  QV_TRY_ASSIGN(const NextKind next, peek());
  if (next != NextKind::array) {
    QV_TRY_ASSIGN(const Token found, read_token());
    return fail(invalid_type(found, "a sequence"));
  }
  QV_TRY(enter_level());
  ++m_pos;
  m_first.push_back(true);
  return {};
}

Result<bool> PullReader::next_element()
{
  QV_TRY(check_open("next_element"));
  if (m_value_due) {
    QV_TRY(skip_value());
  }
  QV_TRY_ASSIGN(const bool due, item_due(true, m_first.back()));
  if (!due) {
    return false;
  }
  m_first.back() = false;
  // An element owes a value but no colon, so the colon flag is left alone.
  m_value_due = true;
  return true;
}

Result<void> PullReader::end_array()
{
  QV_TRY(check_open("end_array"));
  skip_whitespace();
  if (at_end()) {
    return fail(peek_error("EOF while parsing a list"));
  }
  // A caller that reads a fixed number of elements can stop before the end. After one element,
  // `[1,]` gives "trailing comma" and `[1,2]` gives "trailing characters".
  if (current() == ',') {
    ++m_pos;
    skip_whitespace();
    if (!at_end() && current() == ']') {
      return fail(peek_error("trailing comma"));
    }
    return fail(peek_error("trailing characters"));
  }
  if (current() != ']') {
    return fail(peek_error("trailing characters"));
  }
  ++m_pos;
  m_first.pop_back();
  leave_level();
  return {};
}

Result<void> PullReader::finish()
{
  // White space may follow the last value; any other byte fails.
  skip_whitespace();
  if (!at_end()) {
    return fail(peek_error("trailing characters"));
  }
  return {};
}

} // namespace quinvel::json
