#include <gtest/gtest.h>

#include "providers/codex/provider.hpp"
#include "platform/utf8.hpp"
#include "support/codex_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

using test::codex_meta_line;
using test::CodexStore;
using test::TempHome;

constexpr std::string_view k_a = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view k_b = "0194b0c2-2222-4bbb-8bbb-bbbbbbbbbbbb";
constexpr std::string_view k_c = "0194b0c2-3333-4ccc-8ccc-cccccccccccc";

Result<std::vector<SessionSummary>> list(const TempHome& th)
{
  return codex_provider().list_sessions(ProviderEnv{th.home, nullptr});
}

std::string meta_with_cwd(std::string_view cwd)
{
  return codex_meta_line(R"({"cwd":")" + std::string(cwd) + R"(","id":"x"})");
}

TEST(CodexList, WithoutAnIndexListsNothing)
{
  TempHome th;
  CodexStore store(th.home);
  store.add_rollout(k_a, {meta_with_cwd("/p")});
  store.create_threads_db();
  store.insert_thread(k_a, "/p");
  auto r = list(th);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->empty());
}

TEST(CodexList, IndexIsTheBackboneAndTheDatabaseOutranksTheRollout)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path ra = store.add_rollout(k_a, {meta_with_cwd("/from-rollout-a")});
  const fs::path rb = store.add_rollout(k_b, {meta_with_cwd("/from-rollout-b")});
  store.create_threads_db();
  store.insert_thread(k_a, "/from-db-a");
  store.insert_thread(k_b, std::nullopt); // NULL cwd: the rollout's header decides
  store.exec_sql("INSERT INTO threads (id, rollout_path, created_at, updated_at, source, "
                 "model_provider, cwd, title, sandbox_policy, approval_mode) VALUES "
                 "(5, '', 0, 0, 'cli', 'openai', '/numeric-id', '', '', 'on-request')");
  store.write_index(
    "{\"id\":\"" + std::string(k_a) +
    "\",\"thread_name\":\"first\",\"updated_at\":\"2025-01-31T10:00:00.123456+08:00\"}\n"
    "\r\n"
    "   \n"
    "not json\n"
    "{\"thread_name\":\"no id\"}\n"
    "{\"id\":7}\n"
    "[1,2]\n"
    "{\"updated_at\":5,\"id\":\"" + std::string(k_b) + "\",\"thread_name\":\"\"}\r\n"
    "{\"id\":\"" + std::string(k_c) + "\",\"updated_at\":\"yesterday\"}\n"
    "{\"id\":\"" + std::string(k_a) + "\",\"thread_name\":\"first\",\"updated_at\":\"2025-01-31T10:00:00.123456+08:00\"}");
  auto r = list(th);
  ASSERT_TRUE(r) << r.error().display();
  const SessionSummary a{1738288800123, std::string(k_a), "first", "/from-db-a", path_to_text(ra)};
  const SessionSummary b{std::nullopt, std::string(k_b), "", "/from-rollout-b", path_to_text(rb)};
  const SessionSummary c{std::nullopt, std::string(k_c), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(*r, (std::vector<SessionSummary>{a, b, c, a}));
}

TEST(CodexList, DirectoryComesOnlyFromAHeaderWithinTheFirstFiveLines)
{
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<std::string> expected;
  };
  const std::string other = R"({"type":"event_msg","payload":{}})";
  const Case cases[] = {
    {"header first", {meta_with_cwd("/p")}, "/p"},
    {"header fifth", {other, other, other, other, meta_with_cwd("/p5")}, "/p5"},
    {"header sixth", {other, other, other, other, other, meta_with_cwd("/p6")}, std::nullopt},
    {"empty first line", {"", meta_with_cwd("/p")}, std::nullopt},
    {"broken line before header", {"{", meta_with_cwd("/p")}, std::nullopt},
    {"cwd not a string", {codex_meta_line(R"({"cwd":3})"), meta_with_cwd("/later")}, std::nullopt},
    {"payload not an object", {codex_meta_line("[]")}, std::nullopt},
    {"no lines", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome th;
    CodexStore store(th.home);
    store.add_rollout(k_a, c.lines);
    store.write_index("{\"id\":\"" + std::string(k_a) + "\"}\n");
    auto r = list(th);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().project_dir, c.expected);
  }
}

TEST(CodexList, UnusableDatabasesFallBackToRolloutDirectories)
{
  for (const std::string name : {"no table", "not a database"}) {
    SCOPED_TRACE(name);
    TempHome th;
    CodexStore store(th.home);
    store.add_rollout(k_a, {meta_with_cwd("/p")});
    if (name == "no table") {
      store.create_empty_db();
    } else {
      store.add_file("state_5.sqlite", "this is not sqlite at all, just text padding it out");
    }
    store.write_index("{\"id\":\"" + std::string(k_a) + "\"}\n");
    auto r = list(th);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().project_dir, "/p");
  }
}

TEST(CodexList, AnIndexLineThatIsNotUtf8FailsTheWholeListing)
{
  TempHome th;
  CodexStore store(th.home);
  store.write_index("{\"id\":\"" + std::string(k_a) + "\"}\n{\"id\":\"\xc3\x28\"}\n{\"id\":\"x\"}\n");
  auto r = list(th);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "stream did not contain valid UTF-8");
}

TEST(CodexList, AnIndexThatCannotBeReadFailsTheListing)
{
  TempHome th;
  CodexStore store(th.home);
  fs::create_directories(store.index_path());
  auto r = list(th);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Is a directory (os error 21)");
}

// Every prefix of an index lists or fails cleanly; a cut line is never half a summary.
TEST(CodexList, EveryTruncationOfTheIndexListsOrFailsCleanly)
{
  TempHome th;
  CodexStore store(th.home);
  store.add_rollout(k_a, {meta_with_cwd("/p")});
  const std::string full = "{\"id\":\"" + std::string(k_a) + "\",\"thread_name\":\"caf\xc3\xa9\"}\r\n" +
                           "{\"id\":\"" + std::string(k_b) + "\",\"updated_at\":\"2025-01-31T09:05:07Z\"}\n";
  for (std::size_t n = 0; n <= full.size(); ++n) {
    store.write_index(std::string_view(full).substr(0, n));
    auto r = list(th);
    if (!r) {
      EXPECT_EQ(r.error().display(), "stream did not contain valid UTF-8") << n;
      continue;
    }
    ASSERT_LE(r->size(), 2u) << n;
    for (const SessionSummary& s : *r) {
      EXPECT_TRUE(s.id == k_a || s.id == k_b) << n;
    }
  }
}

} // namespace
} // namespace quinvel
