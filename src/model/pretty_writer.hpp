#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_sink.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Builds pretty JSON text member by member, so records can keep their field order
// (a json::Value object would sort the keys): two-space indent, ": " after a key,
// "{}" and "[]" for empty ones, no line feed after the last bracket. The text is kept
// whole for `take()`, or handed to `flush` in blocks as it is produced (see TextSink).
class PrettyWriter {
public:
  PrettyWriter() = default;
  explicit PrettyWriter(json::TextSink::Flush flush,
                        std::size_t block_size = json::k_text_block_size)
    : m_sink(std::move(flush), block_size)
  {
  }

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

  // The whole text of a writer without `flush`.
  std::string take() { return m_sink.take(); }
  // Hands on the rest of the text; the first flush error, if any.
  Result<void> finish() { return m_sink.finish(); }

private:
  void open(char bracket);
  void close(char bracket);
  void next_entry();
  void indent(std::size_t depth);

  std::string& text() { return m_sink.buffer(); }

  json::TextSink m_sink;
  std::vector<bool> m_has_entries; // one per open bracket
};

} // namespace quinvel
