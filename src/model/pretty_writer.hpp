#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quinvel {

// Builds pretty JSON text member by member, so records can keep their field order
// (a json::Value object would sort the keys): two-space indent, ": " after a key,
// "{}" and "[]" for empty ones, no line feed after the last bracket.
class PrettyWriter {
public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Starts an object member; the value follows.
  void key(std::string_view name);
  // Starts an array element; the value follows.
  void element();

  void string(std::string_view s);
  void uint(std::uint64_t n);
  void boolean(bool b);
  // A free JSON value, its objects' keys sorted.
  void value(const json::Value& v);

  std::string take() { return std::move(m_out); }

private:
  void open(char bracket);
  void close(char bracket);
  void next_entry();
  void indent(std::size_t depth);

  std::string m_out;
  std::vector<bool> m_has_entries; // one per open bracket
};

} // namespace quinvel
