/*
 * Checks the two ways the session index is changed: codex_append_index_line adds one line at the
 * end, and CodexIndexRewrite takes a thread's lines out in two steps. prepare only looks, and
 * hands back a rewrite when the thread has a line; commit reads the index again and replaces it.
 * The tests edit the index between the two calls to play the part of another process.
 */
#include "providers/codex/session_index.hpp"

#include <gtest/gtest.h>

#include "support/codex_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

using test::CodexStore;
using test::TempHome;

std::string line(std::string_view id, std::string_view name)
{
  return R"({"id":")" + std::string(id) + R"(","thread_name":")" + std::string(name) + "\"}\n";
}

TEST(CodexIndexAppend, EndsAnUnterminatedLineAndCreatesAMissingIndex)
{
  TempHome th;
  CodexStore store(th.home);
  const UtcTime at{1738314307, 0};
  ASSERT_TRUE(codex_append_index_line(store.home(), "a", "first", at));
  // Leaves the last line without a newline, so the next append has to end it before adding its
  // own.
  store.write_index(store.index_text() + R"({"id":"hand edited"})");
  ASSERT_TRUE(codex_append_index_line(store.home(), "b", "second", at));
  EXPECT_EQ(store.index_text(), R"({"id":"a","thread_name":"first","updated_at":"2025-01-31T09:05:07+00:00"})" "\n"
                                R"({"id":"hand edited"})" "\n"
                                R"({"id":"b","thread_name":"second","updated_at":"2025-01-31T09:05:07+00:00"})" "\n");
}

// The index is read again just before it is replaced, so a line another process
// appended in between is not lost.
TEST(CodexIndexRewrite, KeepsLinesAppendedBeforeTheCommit)
{
  TempHome th;
  CodexStore store(th.home);
  store.write_index(line("gone", "x") + line("kept", "y") + line("gone", "z"));
  auto rewrite = CodexIndexRewrite::prepare(store.home(), "gone");
  // The first test is for an error, the second for work to do: prepare also succeeds, with an
  // empty value, when no line matches.
  ASSERT_TRUE(rewrite && *rewrite);
  EXPECT_EQ(store.index_text(), line("gone", "x") + line("kept", "y") + line("gone", "z")); // not yet
  store.write_index(store.index_text() + line("late", "w") + line("gone", "again"));
  ASSERT_TRUE((*rewrite)->commit());
  EXPECT_EQ(store.index_text(), line("kept", "y") + line("late", "w"));
}

TEST(CodexIndexRewrite, LeavesAnIndexWithoutTheThreadAlone)
{
  TempHome th;
  CodexStore store(th.home);
  auto none = CodexIndexRewrite::prepare(store.home(), "t"); // no index at all
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A rewrite would drop the blank lines, so finding them unchanged shows that the index was not
  // written.
  const std::string other = line("other", "o") + "\r\n\r\n";
  store.write_index(other);
  auto untouched = CodexIndexRewrite::prepare(store.home(), "t");
  ASSERT_TRUE(untouched);
  EXPECT_FALSE(*untouched);
  EXPECT_EQ(store.index_text(), other);

  store.write_index(line("t", "1") + other);
  auto rewrite = CodexIndexRewrite::prepare(store.home(), "t");
  ASSERT_TRUE(rewrite && *rewrite);
  store.write_index(other); // someone took the line out meanwhile
  ASSERT_TRUE((*rewrite)->commit());
  EXPECT_EQ(store.index_text(), other);
}

} // namespace
} // namespace quinvel
