/*
 * Checks that the pretty writer produces the same text whether it gathers everything in memory or
 * hands blocks to a callback. messages() builds the input, write_all() sends it through a given
 * writer as an object with one array, and the test joins the blocks received and compares them
 * with the text taken whole.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/pretty_writer.hpp"
#include "model/record_pretty.hpp"
#include "json/writer.hpp"

namespace quinvel {
namespace {

// Messages of every shape the writer takes, nested values included.
std::vector<QuinvelMessage> messages()
{
  QuinvelMessage a;
  a.id = "m1";
  a.role = Role::assistant;
  json::Value input = json::Value::object();
  input.set("z", json::Value(json::Array{1, "two", json::Value::object()}));
  input.set("a", json::Value(json::Object{{"deep", json::Value(json::Array{nullptr, 2.5})}}));
  a.content = {ThinkingBlock{"t\"h\\i\nnk", "sig"}, TextBlock{"caf\xc3\xa9"},
               ToolUseBlock{"c1", "Bash", input}};
  MessageMetadata md;
  md.model = "m";
  md.usage = TokenUsage{1, 2, 3};
  md.extra = json::Value(json::Object{{"b", json::Value::array()}, {"a", 7}});
  a.metadata = md;
  a.turn_index = 3;
  QuinvelMessage b;
  b.id = "m2";
  b.role = Role::tool;
  // A single string of 300 bytes is longer than several of the block sizes tried below, so one
  // piece of text can overrun a block many times.
  b.content = {ToolResultBlock{"c1", std::string(300, 'o'), false}};
  b.parent_id = "m1";
  return {a, b, a};
}

void write_all(PrettyWriter& out)
{
  out.begin_object();
  out.key("messages");
  out.begin_array();
  for (const QuinvelMessage& m : messages()) {
    out.element();
    EXPECT_TRUE(write_message_pretty(out, m));
  }
  out.end_array();
  out.end_object();
}

// Whatever the block size, the blocks handed on join to the text the string form gives.
TEST(PrettyWriter, StreamedTextEqualsTheWholeText)
{
  PrettyWriter whole;
  write_all(whole);
  const std::string expected = whole.take();
  // The text has to be longer than the 333-byte block, while 1u << 20 is far above its length. The
  // sizes thus cover both text spread over several blocks and text that fits into one.
  ASSERT_GT(expected.size(), 500u);
  for (std::size_t block : {1u, 2u, 7u, 64u, 333u, 1u << 20}) {
    std::string joined;
    std::size_t flushes = 0;
    PrettyWriter out([&](std::string_view b) -> Result<void> {
      joined += b;
      ++flushes;
      return {};
    }, block);
    write_all(out);
    // finish() has to come before the compare: it hands on the rest that did not fill a block and
    // reports a failed write.
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(joined, expected) << "block " << block;
    if (block < 64) {
      EXPECT_GT(flushes, 10u) << "small blocks must be handed on as they fill";
    }
  }
}

} // namespace
} // namespace quinvel
