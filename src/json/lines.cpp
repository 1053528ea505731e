/*
 * Parses a stream line by line as JSON and passes each value that reads to a callback.
 */
#include "json/lines.hpp"

#include "json/reader.hpp"
#include "platform/utf8.hpp"

namespace quinvel::json {

Result<void> for_each_json_line(LineReader& reader, const std::function<void(const Value&)>& visit)
{
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> line, reader.next());
    if (!line) {
      return {};
    }
    if (is_blank(*line)) {
      continue;
    }
    // A parse error is dropped; the reader's own errors end the walk.
    if (Result<Value> record = parse(*line)) {
      visit(*record);
    }
  }
}

} // namespace quinvel::json
