#pragma once

#include <functional>

#include "json/value.hpp"
#include "platform/error.hpp"
#include "platform/line_reader.hpp"

namespace quinvel::json {

// Hands every line of a JSON-lines stream to `visit` as a value, in file order; lines
// that are blank (Unicode white space) or not JSON are passed over. A line that cannot
// be read ends the walk with the reader's error, unchanged.
Result<void> for_each_json_line(LineReader& reader, const std::function<void(const Value&)>& visit);

} // namespace quinvel::json
