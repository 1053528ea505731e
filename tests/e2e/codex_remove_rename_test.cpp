#include <gtest/gtest.h>

#include "support/codex_store.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

constexpr std::string_view k_a = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view k_b = "0194b0c2-2222-4bbb-8bbb-bbbbbbbbbbbb";

std::string index_line(std::string_view id, std::string_view name)
{
  return R"({"id":")" + std::string(id) + R"(","thread_name":")" + std::string(name) +
         R"(","updated_at":"2025-01-31T09:05:07+00:00"})" "\n";
}

struct TwoThreadStore {
  TempHome temp;
  CodexStore store{temp.home};
  RunOptions options{.cwd = temp.work, .home = temp.home};
  fs::path rollout_a = store.add_rollout(k_a, {codex_meta_line(R"({"id":"a"})")});
  fs::path rollout_b = store.add_rollout(k_b, {codex_meta_line(R"({"id":"b"})")});

  TwoThreadStore()
  {
    store.write_index(index_line(k_a, "a") + index_line(k_b, "b"));
    store.create_threads_db();
    store.insert_thread(k_a, "/a");
    store.insert_thread(k_b, "/b");
  }
  RunResult run(const std::vector<std::string>& args) const { return run_quinvel(args, options); }
};

TEST(CodexEndToEnd, RemoveClearsAllThreePlacesOfOneThread)
{
  TwoThreadStore s;
  const RunResult r = s.run({"remove", "codex", std::string(k_a)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed session from Codex (OpenAI): " + std::string(k_a) + "\n");
  EXPECT_FALSE(fs::exists(s.rollout_a));
  EXPECT_TRUE(fs::exists(s.rollout_b));
  EXPECT_EQ(s.store.index_text(), index_line(k_b, "b"));
  EXPECT_TRUE(s.store.thread_rows(k_a).empty());
  EXPECT_EQ(s.store.thread_count(), 1);
}

TEST(CodexEndToEnd, RemoveOfAFragmentReportsNotFoundAndKeepsEverything)
{
  TwoThreadStore s;
  const std::string before = s.store.index_text();
  const RunResult r = s.run({"remove", "codex", "2025"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Codex session not found: 2025\n");
  EXPECT_TRUE(fs::exists(s.rollout_a));
  EXPECT_TRUE(fs::exists(s.rollout_b));
  EXPECT_EQ(s.store.index_text(), before);
  EXPECT_EQ(s.store.thread_count(), 2);
}

TEST(CodexEndToEnd, RenameRewritesOnlyTheIndexLine)
{
  TwoThreadStore s;
  const RunResult r = s.run({"rename", "codex", std::string(k_b), "Better name"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed session in Codex (OpenAI): " + std::string(k_b) + " -> Better name\n");
  EXPECT_EQ(s.store.index_text(), index_line(k_a, "a") + index_line(k_b, "Better name"));

  const RunResult missing = s.run({"rename", "codex", "nope", "x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: Codex session not found in index: nope\n");
}

} // namespace
} // namespace quinvel::test
