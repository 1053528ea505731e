#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quinvel::json {

// How much text a sink gathers before handing it on: large enough that a file gets few
// writes, small enough that a document of hundreds of MB never sits in memory whole.
inline constexpr std::size_t k_text_block_size = 64 * 1024;

// A buffer that writers append to, handed on to `flush` in blocks of about
// `k_text_block_size` bytes; without a `flush` it keeps the whole text for `take()`.
// After a failed flush the sink drops whatever follows and `finish()` gives the error.
class TextSink {
public:
  using Flush = std::function<Result<void>(std::string_view)>;

  TextSink() = default;
  explicit TextSink(Flush flush, std::size_t block_size = k_text_block_size)
    : m_flush(std::move(flush)), m_block_size(block_size)
  {
  }

  // Where writers append; they call `block_done()` between pieces of output.
  std::string& buffer() { return m_buffer; }
  // Hands the buffer on once it holds a whole block. Inline: it runs for every entry.
  void block_done()
  {
    if (m_flush && m_buffer.size() >= m_block_size) {
      flush();
    }
  }
  // Hands on the rest; the first flush error, if any.
  Result<void> finish();
  // The whole text of a sink without `flush`.
  std::string take() { return std::move(m_buffer); }

private:
  void flush();

  Flush m_flush;
  std::size_t m_block_size = k_text_block_size;
  std::string m_buffer;
  std::optional<Error> m_error;
};

} // namespace quinvel::json
