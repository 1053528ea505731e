/*
 * Removes and renames threads in a small two-thread Codex store and checks the rollout files, the
 * index and the database after each command. Thread a is the usual victim of a remove and thread b
 * shows that its neighbour is untouched. The failing cases check that nothing has changed,
 * including when a file size limit stops the write halfway.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/codex_store.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

constexpr std::string_view k_a = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view k_b = "0194b0c2-2222-4bbb-8bbb-bbbbbbbbbbbb";

// Builds a whole line with its newline, so lines can be joined into an index and compared with the
// file byte for byte.
std::string index_line(std::string_view id, std::string_view name)
{
  return R"({"id":")" + std::string(id) + R"(","thread_name":")" + std::string(name) +
         R"(","updated_at":"2025-01-31T09:05:07+00:00"})" "\n";
}

// The members initialise in order: temp, then the store inside it, then the two rollouts the store
// writes. Moving a rollout above store would use the store before it exists. The constructor body
// adds the index and the database rows, with the table created before its rows.
struct TwoThreadStore {
  TempHome temp;
  CodexStore store{temp.home};
  RunOptions options{.cwd = temp.work, .home = temp.home};
  fs::path rollout_a = store.add_rollout(k_a, {codex_meta_line(R"({"id":")" + std::string(k_a) + "\"}")});
  fs::path rollout_b = store.add_rollout(k_b, {codex_meta_line(R"({"id":")" + std::string(k_b) + "\"}")});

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
  // Exact equality shows both that a's line is gone and that b's was kept byte for byte.
  EXPECT_EQ(s.store.index_text(), index_line(k_b, "b"));
  EXPECT_TRUE(s.store.thread_rows(k_a).empty());
  EXPECT_EQ(s.store.thread_count(), 1);
}

TEST(CodexEndToEnd, RemoveOfAFragmentReportsNotFoundAndKeepsEverything)
{
  TwoThreadStore s;
  const std::string before = s.store.index_text();
  // "2025" occurs in the updated_at of both index lines, so matching by fragment could hit either
  // thread; only a full id may select one.
  const RunResult r = s.run({"remove", "codex", "2025"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Codex session not found: 2025\n");
  EXPECT_TRUE(fs::exists(s.rollout_a));
  EXPECT_TRUE(fs::exists(s.rollout_b));
  EXPECT_EQ(s.store.index_text(), before);
  EXPECT_EQ(s.store.thread_count(), 2);
}

// A disk too small for the new index fails the remove before the rollout goes.
TEST(CodexEndToEnd, ARemoveThatCannotWriteTheIndexLeavesTheThreadWhole)
{
  TwoThreadStore s;
  std::string index = s.store.index_text();
  // Each filler line is 110 bytes, so 200 of them make 22,000, far above the 4,096-byte limit set
  // below even after one line is dropped. The {:012} pads the number, 7 becoming 000000000007,
  // which keeps the ids at 36 characters.
  for (int i = 0; i < 200; ++i) {
    index += index_line("0194b0c2-3333-4ccc-8ccc-" + fmt::format("{:012}", i), "filler");
  }
  s.store.write_index(index);
  // The limit goes on a copy and the command is run directly, because s.run would use the
  // unlimited options.
  RunOptions limited = s.options;
  limited.file_size_limit = 4096;
  const RunResult r = run_quinvel({"remove", "codex", std::string(k_a)}, limited);
  EXPECT_EQ(r.status, 1);
  // The database's journal or the new index, whichever meets the limit first.
  EXPECT_TRUE(r.err == "Error: disk I/O error\n" || r.err == "Error: File too large (os error 27)\n") << r.err;
  EXPECT_TRUE(fs::exists(s.rollout_a));
  EXPECT_EQ(s.store.index_text(), index);
  EXPECT_EQ(s.store.thread_rows(k_a).size(), 1u);
  std::size_t files = 0;
  // Counts direct entries, so the sessions tree is one whatever it contains. A leftover journal or
  // half-written index would make a fourth.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.store.home())) {
    ++files;
  }
  EXPECT_EQ(files, 3u); // sessions, the index, the database: no temporary file left
}

TEST(CodexEndToEnd, RenameAppendsAnIndexLineAndRenamesTheRow)
{
  TwoThreadStore s;
  const std::string before = s.store.index_text();
  const RunResult r = s.run({"rename", "codex", std::string(k_b), "Better name"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed session in Codex (OpenAI): " + std::string(k_b) + " -> Better name\n");
  const std::string after = s.store.index_text();
  // The old text must remain as a prefix: a rename adds a line and leaves b's earlier one in
  // place.
  ASSERT_TRUE(after.starts_with(before));
  // The comparison stops at the opening quote of updated_at, since the time of the rename is not
  // known in advance.
  EXPECT_TRUE(after.substr(before.size()).starts_with(R"({"id":")" + std::string(k_b) +
                                                      R"(","thread_name":"Better name","updated_at":")"))
    << after;
  // Ordered by id, a comes before b. The empty first title shows that the other row was left
  // alone.
  EXPECT_EQ(s.store.query("state_5.sqlite", "SELECT title FROM threads ORDER BY id"),
            (std::vector<std::string>{"", "Better name"}));
  const RunResult listed = s.run({"list", "--all", "--codex"});
  // The index now has two lines for b, yet the count stays at two sessions and the newer name is
  // shown.
  EXPECT_NE(listed.out.find("Codex (OpenAI) (2 sessions):\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  " + std::string(k_b) + " | Better name | /b\n"), std::string::npos) << listed.out;

  const RunResult missing = s.run({"rename", "codex", "nope", "x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: Codex session not found: nope\n");
}

} // namespace
} // namespace quinvel::test
