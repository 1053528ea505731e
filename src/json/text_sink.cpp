#include "json/text_sink.hpp"

namespace quinvel::json {

void TextSink::flush()
{
  if (!m_error) {
    if (Result<void> written = m_flush(m_buffer); !written) {
      m_error = std::move(written).error();
    }
  }
  // Cleared even after an error: the rest of a failed document goes nowhere.
  m_buffer.clear();
}

Result<void> TextSink::finish()
{
  if (m_flush && !m_buffer.empty()) {
    flush();
  }
  if (m_error) {
    return fail(*m_error);
  }
  return {};
}

} // namespace quinvel::json
