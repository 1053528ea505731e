/*
 * Lays out JSON text around a stack of flags, one per open bracket. The stack's size gives the
 * indentation, and the top flag tells whether a comma or a closing line break is due. Value calls
 * add no separators, so inside a bracket each must follow a key() or element().
 */
#include "model/pretty_writer.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace quinvel {

void PrettyWriter::open(char bracket)
{
  text() += bracket;
  m_has_entries.push_back(false);
}

void PrettyWriter::close(char bracket)
{
  // Popped before indenting, so the closing bracket lines up with the line that opened it.
  const bool had_entries = m_has_entries.back();
  m_has_entries.pop_back();
  if (had_entries) {
    text() += '\n';
    indent(m_has_entries.size());
  }
  text() += bracket;
}

void PrettyWriter::next_entry()
{
  // Between entries the text so far is complete, so a block may go.
  m_sink.block_done();
  if (m_has_entries.back()) {
    text() += ',';
  }
  m_has_entries.back() = true;
  text() += '\n';
  indent(m_has_entries.size());
}

void PrettyWriter::indent(std::size_t depth)
{
  text().append(depth * 2, ' ');
}

void PrettyWriter::key(std::string_view name)
{
  next_entry();
  json::append_quoted(text(), name);
  text() += ": ";
}

void PrettyWriter::element()
{
  next_entry();
}

void PrettyWriter::string(std::string_view s)
{
  json::append_quoted(text(), s);
}

void PrettyWriter::uint(std::uint64_t n)
{
  text() += fmt::format_int(n).c_str();
}

void PrettyWriter::boolean(bool b)
{
  text() += b ? "true" : "false";
}

void PrettyWriter::value(const json::Value& v)
{
  json::append_pretty(text(), v, static_cast<int>(m_has_entries.size()));
}

} // namespace quinvel
