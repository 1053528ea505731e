#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/text_sink.hpp"

namespace quinvel::json {
namespace {

// Appends `pieces` the way a writer does: text, then a chance to flush.
void feed(TextSink& sink, const std::vector<std::string>& pieces)
{
  for (const std::string& piece : pieces) {
    sink.buffer() += piece;
    sink.block_done();
  }
}

TEST(TextSink, HandsOnWholeBlocksAndTheRestAtTheEnd)
{
  const std::vector<std::string> pieces{"{", "\n  \"a\": ", "\"0123456789\"", ",", "\n  \"b\": 1", "}"};
  std::string whole;
  for (const std::string& p : pieces) {
    whole += p;
  }
  for (std::size_t block : {1u, 3u, 10u, 1000u}) {
    std::vector<std::string> blocks;
    TextSink sink([&](std::string_view b) -> Result<void> {
      blocks.emplace_back(b);
      return {};
    }, block);
    feed(sink, pieces);
    ASSERT_TRUE(sink.finish());
    std::string joined;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      joined += blocks[i];
      EXPECT_FALSE(blocks[i].empty());
      if (i + 1 < blocks.size()) {
        EXPECT_GE(blocks[i].size(), block) << "only the last block may be short";
      }
    }
    EXPECT_EQ(joined, whole) << block;
  }

  TextSink kept;
  feed(kept, pieces);
  ASSERT_TRUE(kept.finish());
  EXPECT_EQ(kept.take(), whole);
}

// A failed write must not be taken for success, and nothing after it may be written
// (a file with a hole in the middle would look whole).
TEST(TextSink, TheFirstFlushErrorEndsTheOutputAndIsReported)
{
  std::vector<std::string> blocks;
  int calls = 0;
  TextSink sink([&](std::string_view b) -> Result<void> {
    if (++calls == 2) {
      return fail("No space left on device (os error 28)");
    }
    blocks.emplace_back(b);
    return {};
  }, 4);
  feed(sink, {"aaaa", "bbbb", "cccc", "dd"});
  auto done = sink.finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "No space left on device (os error 28)");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(blocks, std::vector<std::string>{"aaaa"});
}

} // namespace
} // namespace quinvel::json
