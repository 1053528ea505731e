/*
 * Checks how Codex's folder, its rollout files and its version are found on disk. codex_home_dir
 * picks the folder and the other lookups work below it. find_codex_rollout_file walks the folders,
 * while CodexRolloutIndex is built once and must give the same answers for the same files. Both
 * accept a fragment of a name; find_codex_rollout_file_exact wants the whole id. The search tests
 * lay out their files in a CodexStore before the index is built.
 */
#include "providers/codex/store.hpp"

#include <gtest/gtest.h>

#include "support/codex_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

using test::CodexStore;
using test::TempHome;

constexpr std::string_view k_id_a = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view k_id_b = "0194b0c2-2222-4bbb-8bbb-bbbbbbbbbbbb";

TEST(CodexHome, FollowsCodexHomeThenTheUserHomeThenARelativeFolder)
{
  EXPECT_EQ(codex_home_dir(ProviderEnv{fs::path("/u/me"), nullptr}), fs::path("/u/me/.codex"));
  EXPECT_EQ(codex_home_dir(ProviderEnv{}), fs::path(".codex"));
  EXPECT_TRUE(codex_home_dir(ProviderEnv{}).is_relative());

  Environment set;
  // The value holds a space and a byte that is not UTF-8, as a POSIX path may, and must come
  // through unchanged. The two checks show that it wins over the user home and does not need one.
  set.vars.emplace("CODEX_HOME", "/srv/codex \xff");
  EXPECT_EQ(codex_home_dir(ProviderEnv{fs::path("/u/me"), nullptr, &set}), fs::path("/srv/codex \xff"));
  EXPECT_EQ(codex_home_dir(ProviderEnv{std::nullopt, nullptr, &set}), fs::path("/srv/codex \xff"));
  Environment empty; // Codex takes an empty value for unset
  empty.vars.emplace("CODEX_HOME", "");
  EXPECT_EQ(codex_home_dir(ProviderEnv{fs::path("/u/me"), nullptr, &empty}), fs::path("/u/me/.codex"));
}

TEST(CodexRolloutNameId, IsTheWholeTailAfterTheWritingTime)
{
  struct Case {
    std::string_view name;
    std::optional<std::string_view> id;
  };
  // The id is what stands between the dash after the 19-character time and .jsonl, so it may
  // itself hold dashes. An empty tail, another separator, another extension or a name without the
  // prefix gives no id.
  const Case cases[] = {
    {"rollout-2025-01-31T09-05-07-0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa.jsonl",
     "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa"},
    {"rollout-2025-01-31T09-05-07-x.jsonl", "x"},
    {"rollout-2025-01-31T09-05-07-.jsonl", std::nullopt},
    {"rollout-2025-01-31T09-05-07_x.jsonl", std::nullopt},
    {"rollout-2025-01-31T09-05-07-x.json", std::nullopt},
    {"notes.jsonl", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(codex_rollout_name_id(c.name), c.id);
  }
}

TEST(CodexRolloutFinder, MatchesByExtensionAndSubstringWithinTheDepthLimit)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path live = store.add_rollout(k_id_a, {"{}"});
  const fs::path archived = store.add_rollout(k_id_a, {"{}"}, "archived_sessions");
  const fs::path shallow = store.add_rollout(k_id_b, {"{}"}, "sessions");
  store.add_file("sessions/2025/01/31/rollout-x-upper-case.JSONL", "");
  store.add_file("sessions/2025/01/31/rollout-x-plain-json.json", "");
  // Five folders put this file on level 6 below sessions, one too deep. The next file has four
  // folders above it and sits on level 5, the last one searched.
  store.add_file("sessions/1/2/3/4/5/rollout-x-too-deep.jsonl", "");
  const fs::path depth5 = store.add_file("archived_sessions/1/2/3/4/rollout-x-depth5.jsonl", "");

  struct Case {
    std::string_view id;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
    {k_id_a, live},                 // sessions is searched before archived_sessions
    {"1111-4aaa", live},            // a fragment matches too
    {k_id_b, shallow},              // directly in "sessions"
    {"depth5", depth5},             // deepest level still visited
    {"upper-case", std::nullopt},   // extension is case-sensitive
    {"plain-json", std::nullopt},   // ".json" is not a rollout
    {"too-deep", std::nullopt},     // depth 6
    {"no-such-thread", std::nullopt},
  };
  const CodexRolloutIndex index = CodexRolloutIndex::build(store.home());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    EXPECT_EQ(find_codex_rollout_file(store.home(), c.id), c.expected);
    const fs::path* indexed = index.find(c.id);
    // find returns a null pointer for no match; as an optional, the result compares by path with
    // the same expected value as the walk.
    EXPECT_EQ(indexed ? std::optional<fs::path>(*indexed) : std::nullopt, c.expected);
  }
  // The two rollouts of k_id_a must be different files, or the case for the folder order would
  // prove nothing.
  EXPECT_NE(archived, live);
}

TEST(CodexRolloutIndex, GivesTheSameFirstMatchAsTheWalkForEveryId)
{
  TempHome th;
  CodexStore store(th.home);
  // Names that share fragments, spread over folders, so first-match order matters.
  store.add_rollout(k_id_a, {"{}"}, "sessions/2025/01/30");
  // This name contains the whole of k_id_a, so a search for that id fits two files and the order
  // of the walk decides.
  store.add_rollout(std::string(k_id_a) + "-copy", {"{}"}, "sessions/2025/01/31");
  store.add_rollout(k_id_b, {"{}"}, "sessions/2025/02/01");
  store.add_rollout(k_id_b, {"{}"}, "archived_sessions/old");
  store.add_file("archived_sessions/notes.jsonl", "");
  const CodexRolloutIndex index = CodexRolloutIndex::build(store.home());
  // One batch with repeated ids and ids of many lengths, as an index may hold them.
  const std::vector<std::string> ids = {std::string(k_id_a), std::string(k_id_b), "copy",
                                        "rollout-", "2025", "a", "-", ".jsonl", "notes", "",
                                        "zzz", std::string(200, 'x'), std::string(k_id_a),
                                        "copy", "4bbb"};
  // The views point into ids, so ids must outlive them and stay unchanged.
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  const std::vector<const fs::path*> found = index.find_all(views);
  ASSERT_EQ(found.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const std::optional<fs::path> walked = find_codex_rollout_file(store.home(), ids[i]);
    EXPECT_EQ(found[i] ? std::optional<fs::path>(*found[i]) : std::nullopt, walked);
    // Compares pointers, not paths: a single lookup must return the very path object that the
    // batch returned.
    EXPECT_EQ(index.find(ids[i]), found[i]);
  }
}

TEST(CodexRolloutIndex, IsEmptyWithoutRolloutFolders)
{
  TempHome th;
  CodexStore store(th.home);
  const CodexRolloutIndex index = CodexRolloutIndex::build(store.home());
  // Even the empty id, a fragment of any text, finds nothing when there are no files.
  EXPECT_EQ(index.find(""), nullptr);
  EXPECT_EQ(index.find(k_id_a), nullptr);
  EXPECT_EQ(find_codex_rollout_file(store.home(), ""), std::nullopt);
}

TEST(CodexRolloutFinderExact, NeverAnswersAFragmentOrAnEmptyId)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path a = store.add_rollout(k_id_a, {"{}"});
  // The copy's name contains k_id_a in full, so only a comparison of the whole id gives each of
  // the two its own file.
  const fs::path copy = store.add_rollout(std::string(k_id_a) + "-copy", {"{}"}, "archived_sessions");
  struct Case {
    std::string id;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
    {std::string(k_id_a), a},
    {std::string(k_id_a) + "-copy", copy},
    {"1111-4aaa-8aaa-aaaaaaaaaaaa", std::nullopt},  // a tail of an id is not the id
    {"0194b0c2", std::nullopt},
    {"2025", std::nullopt},
    {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(find_codex_rollout_file_exact(store.home(), c.id), c.expected);
  }
}

TEST(CodexCliVersion, ReadsLatestVersionOrFallsBack)
{
  struct Case {
    std::optional<std::string_view> file;
    std::string_view expected;
  };
  // No file, a number, a top-level array, broken JSON and bad bytes all fall back to 0.124.0. An
  // empty string is still a string, so it is returned as it is.
  const Case cases[] = {
    {std::nullopt, "0.124.0"},
    {R"({"latest_version":"0.130.1","other":1})", "0.130.1"},
    {R"({"latest_version":""})", ""},
    {R"({"latest_version":124})", "0.124.0"},
    {"[1]", "0.124.0"},
    {"{not json", "0.124.0"},
    {"{\"latest_version\":\"\xff\"}", "0.124.0"},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file.value_or("<missing>")));
    TempHome th;
    CodexStore store(th.home);
    if (c.file) {
      store.add_file("version.json", *c.file);
    }
    EXPECT_EQ(codex_cli_version(store.home()), c.expected);
  }
}

} // namespace
} // namespace quinvel
