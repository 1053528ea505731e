#include "model/pretty_writer.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace quinvel {

void PrettyWriter::open(char bracket)
{
  m_out += bracket;
  m_has_entries.push_back(false);
}

void PrettyWriter::close(char bracket)
{
  const bool had_entries = m_has_entries.back();
  m_has_entries.pop_back();
  if (had_entries) {
    m_out += '\n';
    indent(m_has_entries.size());
  }
  m_out += bracket;
}

void PrettyWriter::next_entry()
{
  if (m_has_entries.back()) {
    m_out += ',';
  }
  m_has_entries.back() = true;
  m_out += '\n';
  indent(m_has_entries.size());
}

void PrettyWriter::indent(std::size_t depth)
{
  m_out.append(depth * 2, ' ');
}

void PrettyWriter::key(std::string_view name)
{
  next_entry();
  json::append_quoted(m_out, name);
  m_out += ": ";
}

void PrettyWriter::element()
{
  next_entry();
}

void PrettyWriter::string(std::string_view s)
{
  json::append_quoted(m_out, s);
}

void PrettyWriter::uint(std::uint64_t n)
{
  fmt::format_to(std::back_inserter(m_out), "{}", n);
}

void PrettyWriter::boolean(bool b)
{
  m_out += b ? "true" : "false";
}

void PrettyWriter::value(const json::Value& v)
{
  json::append_pretty(m_out, v, static_cast<int>(m_has_entries.size()));
}

} // namespace quinvel
