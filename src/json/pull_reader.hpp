#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "platform/error.hpp"

namespace quinvel::json {

// What the next value is, told by its first byte alone.
enum class NextKind { null, boolean, number, string, array, object };

// One token read by the pull reader. A scalar (null, boolean, number, string) is read in
// full and held in `value`; for an array or an object only the kind is known and the
// opening bracket is still unread, so an error built right after points before it.
struct Token {
  Kind kind = Kind::null;
  Value value; // the scalar; null for an array or an object
};

// A reader that walks JSON text token by token, for readers that map text straight onto
// records. Every call skips the white space in front of what it reads (space, tab, line
// feed, carriage return only) and fails with the text layer's own message, positioned as
// `error_at` describes; after a failure the reader is of no further use. It keeps a
// view of the text, which must outlive it.
//
// Objects: `begin_object`, then `next_key` until it gives nullopt, reading each member's
// value with any value call, then `end_object`. The colon after a key is read by the
// next value call, so an error raised right after `next_key` (a duplicate key) still
// points at the key. Calling `next_key` again before the value was read skips it.
// Arrays: `begin_array`, then `next_element` until it gives false, reading each element,
// then `end_array`. `next_element` likewise skips an element that was left unread.
//
// Depth: `begin_object`/`begin_array` enter one level and `end_object`/`end_array` leave
// it; `read_value` counts the levels of the tree it reads. Entering level `k_max_depth`
// (the outermost bracket being level 1) fails with "recursion limit exceeded".
// `skip_value` counts nothing, so a skipped value may nest to any depth.
class PullReader {
public:
  explicit PullReader(std::string_view text);
  // Fails on entering level `max_depth` instead of `k_max_depth`.
  PullReader(std::string_view text, int max_depth);

  std::string_view text() const { return m_text; }
  // Byte offset just after the last byte consumed.
  std::size_t offset() const { return m_pos; }
  // Number of levels entered and not yet left.
  int depth() const { return m_depth; }

  // Builds every positioned error: "<message> at line L column C", L being 1 plus the
  // line feeds before `offset` and C the bytes between the last of them (or the start
  // of the text) and `offset`.
  Error error_at(std::size_t offset, std::string_view message) const;
  // Positioned just after the last byte consumed: after a scalar token, after the
  // closing bracket of `end_object`/`end_array`, before an unread opening bracket.
  Error error_here(std::string_view message) const { return error_at(m_pos, message); }
  // Skips white space first (not a pending colon): a duplicate key's error points just
  // after its closing quote and the white space that follows it.
  Error error_after_whitespace(std::string_view message);
  // Just after the next unread byte (or at the end of the text), where syntax errors
  // point; after `peek`, that is just after the first byte of the next value.
  Error peek_error(std::string_view message) const;
  // "invalid type: <found>, expected <expected>" at `offset()`, found as
  // `describe_unexpected(token)` says.
  Error invalid_type(const Token& found, std::string_view expected) const;

  // The kind of the next value, consuming nothing but white space (and a pending colon).
  // Fails with "EOF while parsing a value" or "expected value".
  Result<NextKind> peek();
  // Reads the next value as a token (see Token). Numbers come as `uint` when a
  // non-negative integer fits 64 bits, `sint` when a negative one does, else `real`
  // ("-0" too); a point or an exponent always gives `real`. An array or object stays
  // unread, to be entered, read or skipped next (`next_key`/`next_element` skip it).
  // A number too large for a double fails with "number out of range"; one too small
  // reads as the nearest double, zero included.
  Result<Token> read_token();
  // A string value, decoded; any other value fails with `invalid_type(found, expected)`.
  Result<std::string> read_string(std::string_view expected);

  // Consumes the opening brace and enters a level. Another value fails with
  // `invalid_type(found, "a map")`.
  Result<void> begin_object();
  // The next member's key, decoded, or nullopt when the closing brace is next (left
  // unread for `end_object`). The view stays valid until `next_key` is called again (a
  // nested object's included): `read_value` and `skip_value` leave it alone.
  Result<std::optional<std::string_view>> next_key();
  // Consumes the closing brace and leaves the level.
  Result<void> end_object();

  // Consumes the opening bracket and enters a level. Another value fails with
  // `invalid_type(found, "a sequence")`.
  Result<void> begin_array();
  // True when another element follows; false when the closing bracket is next (left
  // unread for `end_array`).
  Result<bool> next_element();
  // Consumes the closing bracket and leaves the level. An element still standing there
  // fails with "trailing characters" (an array form with too many elements).
  Result<void> end_array();

  // The next value as a tree, its levels counted. A repeated key keeps its last value.
  Result<Value> read_value();
  // As read_value, but the value's levels count from its own start, not from where it
  // stands: a value carried inside a document (a tool's input) may nest as deep as a
  // value of its own, so whatever was read from a store can be read back.
  Result<Value> read_value_own_depth();
  // Reads the next value for well-formedness only: its grammar, escapes and numbers'
  // form are checked with the same messages and positions as `read_value`, but levels
  // are not counted, number ranges and surrogate pairing not checked, nothing built.
  Result<void> skip_value();

  // Only white space may remain; anything else fails with "trailing characters".
  Result<void> finish();

private:
  struct NumberScan;

  // Inline: it runs before every token.
  void skip_whitespace()
  {
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        return;
      }
      ++m_pos;
    }
  }
  bool at_end() const { return m_pos >= m_text.size(); }
  char current() const { return m_text[m_pos]; }
  Result<void> take_pending();
  // Inside an open array or object, before its next item: false at the closing bracket
  // (left for the caller), true when an item is due, the comma before a later one eaten.
  Result<bool> item_due(bool in_array, bool first);
  // The colon after a key, white space before it allowed.
  Result<void> expect_colon();
  Result<void> check_open(std::string_view operation) const;
  Result<void> enter_level();
  void leave_level() { --m_depth; }

  Result<void> read_literal(std::string_view rest);
  // From just after the opening quote; decodes into `out`, or only checks when null.
  Result<void> scan_string(std::string* out);
  Result<void> scan_escape(std::string* out);
  Result<unsigned> read_hex4();
  Result<Value> read_number();
  Result<void> scan_number(NumberScan& scan);
  Result<void> read_tree(Value& out);
  Result<void> read_scalar_into(Value& out);
  Result<void> skip_scalar();
  Result<void> skip_key_and_colon();

  std::string_view m_text;
  std::size_t m_pos = 0;
  int m_depth = 0;
  int m_max_depth;
  bool m_colon_due = false;
  bool m_value_due = false;
  std::string m_key; // the last key read by next_key
  // One entry per level entered by begin_object/begin_array: true until its first
  // member or element has been announced.
  std::vector<bool> m_first;
};

} // namespace quinvel::json
