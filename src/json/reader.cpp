/*
 * Runs one pull reader over the text: the tree is built first, then finish rejects whatever
 * follows it.
 */
#include "json/reader.hpp"

#include "json/pull_reader.hpp"

namespace quinvel::json {

Result<Value> parse(std::string_view text)
{
  return parse(text, k_max_depth);
}

Result<Value> parse(std::string_view text, int max_depth)
{
  PullReader reader(text, max_depth);
  QV_TRY_ASSIGN(Value v, reader.read_value());
  QV_TRY(reader.finish());
  return v;
}

} // namespace quinvel::json
