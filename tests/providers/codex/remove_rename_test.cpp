#include <gtest/gtest.h>

#include "providers/codex/provider.hpp"
#include "platform/utf8.hpp"
#include "support/codex_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

using test::CodexStore;
using test::TempHome;

constexpr std::string_view k_a = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view k_b = "0194b0c2-2222-4bbb-8bbb-bbbbbbbbbbbb";

std::string line(std::string_view id, std::string_view name)
{
  return R"({"id":")" + std::string(id) + R"(","thread_name":")" + std::string(name) +
         R"(","updated_at":"2025-01-31T09:05:07+00:00"})";
}

Result<void> remove(const TempHome& th, std::string_view id)
{
  return codex_provider().remove_session(ProviderEnv{th.home, nullptr}, id);
}

Result<void> rename(const TempHome& th, std::string_view id, std::string_view title)
{
  return codex_provider().rename_session(ProviderEnv{th.home, nullptr}, id, title);
}

// Two threads in all three places.
struct TwoThreads {
  TempHome th;
  CodexStore store{th.home};
  fs::path rollout_a;
  fs::path rollout_b;
  TwoThreads()
  {
    rollout_a = store.add_rollout(k_a, {"{}"});
    rollout_b = store.add_rollout(k_b, {"{}"}, "archived_sessions");
    store.create_threads_db();
    store.insert_thread(k_a, "/a");
    store.insert_thread(k_b, "/b");
  }
};

TEST(CodexRemove, DeletesTheRolloutTheIndexLinesAndTheRow)
{
  TwoThreads s;
  const std::string other_id_number = R"({"id":5,"x":1})";
  s.store.write_index(line(k_a, "a") + "\r\n\r\n  \n" + line(k_b, "b") + "\r\nnot json\n" +
                      other_id_number + "\n" + "{ \"id\" : \"" + std::string(k_a) + "\" }\n" +
                      line(k_a, "again"));
  ASSERT_TRUE(remove(s.th, k_a)) << remove(s.th, k_a).error().display();
  EXPECT_FALSE(fs::exists(s.rollout_a));
  EXPECT_TRUE(fs::exists(s.rollout_b));
  EXPECT_TRUE(fs::exists(s.rollout_a.parent_path())); // only the file goes
  EXPECT_EQ(s.store.index_text(), line(k_b, "b") + "\nnot json\n" + other_id_number + "\n");
  EXPECT_TRUE(s.store.thread_rows(k_a).empty());
  EXPECT_EQ(s.store.thread_rows(k_b).size(), 1u);
}

TEST(CodexRemove, SucceedsWithoutIndexLineIndexOrDatabase)
{
  for (const std::string variant : {"no line", "no index", "no database"}) {
    SCOPED_TRACE(variant);
    TwoThreads s;
    if (variant == "no line") {
      s.store.write_index(line(k_b, "b") + "\n");
    } else if (variant == "no database") {
      fs::remove(s.store.db_path());
      s.store.write_index(line(k_a, "a") + "\n");
    }
    ASSERT_TRUE(remove(s.th, k_a));
    EXPECT_FALSE(fs::exists(s.rollout_a));
    if (variant == "no index") {
      EXPECT_FALSE(fs::exists(s.store.index_path()));
    } else if (variant == "no line") {
      EXPECT_EQ(s.store.index_text(), line(k_b, "b") + "\n");
    } else {
      EXPECT_EQ(s.store.index_text(), "\n"); // the only thread is gone
      EXPECT_FALSE(fs::exists(s.store.db_path()));
    }
    if (variant != "no database") {
      EXPECT_TRUE(s.store.thread_rows(k_a).empty());
    }
  }
}

// A fragment, a year or an empty id must never delete another thread's rollout.
TEST(CodexRemove, OnlyAWholeIdNamesARolloutAndAMissChangesNothing)
{
  for (const std::string id : {"2025", "0194b0c2", "1111-4aaa-8aaa-aaaaaaaaaaaa", "", "rollout",
                               "0194b0c2-9999-4999-8999-999999999999"}) {
    SCOPED_TRACE(id);
    TwoThreads s;
    const std::string index = line(k_a, "a") + "\n" + line(id, "fragment line") + "\n";
    s.store.write_index(index);
    auto r = remove(s.th, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Codex session not found: " + id);
    EXPECT_TRUE(fs::exists(s.rollout_a));
    EXPECT_TRUE(fs::exists(s.rollout_b));
    EXPECT_EQ(s.store.index_text(), index);
    EXPECT_EQ(s.store.thread_count(), 2);
  }
}

TEST(CodexRemove, AFolderNamedLikeTheRolloutIsNeverRemoved)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path dir = store.home() / "sessions" / ("rollout-2025-01-31T09-05-07-" + std::string(k_a) + ".jsonl");
  fs::create_directories(dir / "inner");
  auto r = remove(th, k_a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to remove session file: " + path_to_text(dir));
  EXPECT_TRUE(fs::exists(dir / "inner"));
}

TEST(CodexRemove, ADatabaseWithoutTheTableFailsAfterTheFileAndIndex)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path rollout = store.add_rollout(k_a, {"{}"});
  store.create_empty_db();
  store.write_index(line(k_a, "a") + "\n");
  auto r = remove(th, k_a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no such table: threads");
  EXPECT_FALSE(fs::exists(rollout));
  EXPECT_EQ(store.index_text(), "\n");
}

TEST(CodexRename, RewritesEveryMatchingLineAndKeepsTheRestByteForByte)
{
  TwoThreads s;
  const std::string spaced = R"({ "updated_at" : "2025-02-01T00:00:00Z", "id" : ")" + std::string(k_a) + R"(", "extra": [1, 2] })";
  const std::string other = R"({ "id" : ")" + std::string(k_b) + R"(", "thread_name" : "b" })";
  s.store.write_index(spaced + "\r\n\r\n" + other + "\r\n" + line(k_a, "old"));
  ASSERT_TRUE(rename(s.th, k_a, "New \"name\""));
  EXPECT_EQ(s.store.index_text(),
            R"({"extra":[1,2],"id":")" + std::string(k_a) +
              R"(","thread_name":"New \"name\"","updated_at":"2025-02-01T00:00:00Z"})" "\n" +
              other + "\n" + R"({"id":")" + std::string(k_a) +
              R"(","thread_name":"New \"name\"","updated_at":"2025-01-31T09:05:07+00:00"})" "\n");
}

TEST(CodexRename, FailuresLeaveTheIndexAsItWas)
{
  struct Case {
    std::string name;
    std::optional<std::string> index;
    std::string id;
    std::string error;
  };
  const std::string good = line(k_a, "a") + "\n";
  const Case cases[] = {
    {"no index", std::nullopt, std::string(k_a), "Codex session index not found"},
    {"id not in index", good, std::string(k_b), "Codex session not found in index: " + std::string(k_b)},
    {"fragment is not the id", good, "0194b0c2", "Codex session not found in index: 0194b0c2"},
    {"a broken line", good + "{\"id\":\n", std::string(k_a), "EOF while parsing a value at line 1 column 6"},
    {"not UTF-8", good + "\xff\n", std::string(k_a), "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoThreads s;
    if (c.index) {
      s.store.write_index(*c.index);
    }
    auto r = rename(s.th, c.id, "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    if (c.index) {
      EXPECT_EQ(s.store.index_text(), *c.index);
    }
    EXPECT_TRUE(fs::exists(s.rollout_a));
  }
}

} // namespace
} // namespace quinvel
