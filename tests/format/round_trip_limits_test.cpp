#include <gtest/gtest.h>

#include "format/quelt_reader.hpp"
#include "format/quelt_writer.hpp"
#include "format/rich_session.hpp"
#include "format/session_document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

// An array nested `levels` deep: [[[...]]].
json::Value nested(int levels)
{
  json::Value v = json::Value::array();
  for (int i = 1; i < levels; ++i) {
    v = json::Value(json::Array{std::move(v)});
  }
  return v;
}

QuinvelSession session_with(UtcTime time, json::Value input)
{
  QuinvelSession s = test::rich_session();
  s.messages.at(0).timestamp = time;
  s.messages.at(1).content = {ToolUseBlock{"t1", "deep", std::move(input)}};
  return s;
}

// Whatever a store gave (a timestamp of any representable year, a tool input as deep
// as a value of its own may be) is written to both files and read back unchanged.
TEST(FileRoundTrip, ExtremeYearsAndDeepInputsReadBack)
{
  // The deepest input a reader hands on: one level short of the limit.
  const int deepest = json::k_max_depth - 1;
  ASSERT_TRUE(json::parse(json::to_compact(nested(deepest))));
  struct Case {
    const char* name;
    UtcTime time;
    int input_levels;
  };
  const Case cases[] = {
    {"year 10000", UtcTime{253402300800, 0}, 1},
    {"year -1", UtcTime{-62167219201, 500'000'000}, 1},
    {"last representable second", UtcTime{8210266876799, 0}, 1},
    {"deepest input", UtcTime{1735787045, 0}, deepest},
  };
  test::TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuinvelSession s = session_with(c.time, nested(c.input_levels));
    const std::string quelt = (home.work / "s.quelt").string();
    const std::string doc = (home.work / "s.json").string();
    ASSERT_TRUE(write_quelt_file(quelt, s));
    ASSERT_TRUE(write_session_document_file(doc, s));
    for (const std::string& path : {quelt, doc}) {
      auto back = path == quelt ? read_quelt_file(path) : read_session_document_file(path);
      ASSERT_TRUE(back) << path << ": " << back.error().display();
      EXPECT_EQ(back->messages, s.messages) << path;
    }
  }
}

} // namespace
} // namespace quinvel
