#include "json/reader.hpp"

#include "json/pull_reader.hpp"

namespace quinvel::json {

Result<Value> parse(std::string_view text)
{
  PullReader reader(text);
  QV_TRY_ASSIGN(Value v, reader.read_value());
  QV_TRY(reader.finish());
  return v;
}

} // namespace quinvel::json
