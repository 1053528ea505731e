// Whole values: read as a tree (levels counted) or skipped (no levels, no recursion).
#include "json/pull_reader.hpp"

#include <utility>

namespace quinvel::json {

Result<Value> PullReader::read_value()
{
  QV_TRY(take_pending());
  Value v;
  QV_TRY(read_tree(v));
  return v;
}

Result<Value> PullReader::read_value_own_depth()
{
  const int outer = std::exchange(m_depth, 0);
  Result<Value> v = read_value();
  m_depth = outer;
  return v;
}

// Fills `out` in place, so no value is moved on its way up. Recursion is bounded by
// k_max_depth, checked on entering every level.
Result<void> PullReader::read_tree(Value& out)
{
  skip_whitespace();
  if (at_end()) {
    return fail(peek_error("EOF while parsing a value"));
  }
  const char c = current();
  if (c == '[') {
    QV_TRY(enter_level());
    ++m_pos;
    out = Value::array();
    Array& items = *out.if_array();
    for (bool first = true;; first = false) {
      QV_TRY_ASSIGN(const bool due, item_due(true, first));
      if (!due) {
        break;
      }
      QV_TRY(read_tree(items.emplace_back()));
    }
    ++m_pos;
    leave_level();
    return {};
  }
  if (c == '{') {
    QV_TRY(enter_level());
    ++m_pos;
    out = Value::object();
    Object& members = *out.if_object();
    std::string key;
    for (bool first = true;; first = false) {
      QV_TRY_ASSIGN(const bool due, item_due(false, first));
      if (!due) {
        break;
      }
      if (current() != '"') {
        return fail(peek_error("key must be a string"));
      }
      ++m_pos;
      key.clear();
      QV_TRY(scan_string(&key));
      QV_TRY(expect_colon());
      // The end hint makes sorted input (our own output) a single comparison per key.
      // A repeated key gives back its existing slot, which is read again: the last
      // value stays. The slot stays put while it is read: only its own members are
      // added meanwhile, and they go into the slot's object, not this one.
      Value& slot = members.emplace_hint(members.end(), std::move(key), Value())->second;
      QV_TRY(read_tree(slot));
    }
    ++m_pos;
    leave_level();
    return {};
  }
  if (c == 'n' || c == 't' || c == 'f' || c == '"' || c == '-' || (c >= '0' && c <= '9')) {
    return read_scalar_into(out);
  }
  return fail(peek_error("expected value"));
}

// From just before a key's opening quote is due, through its colon.
Result<void> PullReader::skip_key_and_colon()
{
  if (current() != '"') {
    return fail(peek_error("key must be a string"));
  }
  ++m_pos;
  QV_TRY(scan_string(nullptr));
  return expect_colon();
}

// An explicit stack of open brackets stands in for recursion, so nesting is bounded only
// by memory (one byte per level).
Result<void> PullReader::skip_value()
{
  QV_TRY(take_pending());
  std::string open;
  while (true) {
    // A value is due here.
    skip_whitespace();
    if (at_end()) {
      return fail(peek_error("EOF while parsing a value"));
    }
    const char c = current();
    if (c == '[' || c == '{') {
      ++m_pos;
      skip_whitespace();
      if (at_end()) {
        return fail(peek_error(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      }
      const char close = c == '[' ? ']' : '}';
      if (current() != close) {
        open.push_back(c);
        if (c == '{') {
          QV_TRY(skip_key_and_colon());
        }
        continue;
      }
      ++m_pos;
    } else if (c == 'n' || c == 't' || c == 'f' || c == '"' || c == '-' || (c >= '0' && c <= '9')) {
      QV_TRY(skip_scalar());
    } else {
      return fail(peek_error("expected value"));
    }
    // A value has ended: close brackets until another value is due or none is open.
    bool value_due = false;
    while (!open.empty() && !value_due) {
      const bool in_array = open.back() == '[';
      QV_TRY_ASSIGN(const bool due, item_due(in_array, false));
      if (!due) {
        ++m_pos;
        open.pop_back();
        continue;
      }
      if (!in_array) {
        QV_TRY(skip_key_and_colon());
      }
      value_due = true;
    }
    if (!value_due) {
      return {};
    }
  }
}

} // namespace quinvel::json
