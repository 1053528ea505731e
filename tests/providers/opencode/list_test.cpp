#include <gtest/gtest.h>

#include <algorithm>

#include "providers/opencode/store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

using test::OpenCodeHome;

std::vector<std::string> ids_of(const std::vector<SessionSummary>& list)
{
  std::vector<std::string> out;
  for (const SessionSummary& s : list) {
    out.push_back(s.id);
  }
  return out;
}

TEST(OpenCodeList, EmptyStoreListsNothing)
{
  OpenCodeHome h;
  auto list = h.provider.list_sessions(h.env);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // A data directory with an empty storage folder is no different.
  std::filesystem::create_directories(h.storage() / "session");
  EXPECT_TRUE(h.provider.list_sessions(h.env)->empty());
  EXPECT_FALSE(std::filesystem::exists(test::opencode_db(h.temp.home)));
}

TEST(OpenCodeList, DatabaseRowsNewestFirstThenStorageFiles)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home);
  test::insert_session_row(h.temp.home, {.id = "ses_old", .title = "", .time_updated = 100});
  test::insert_session_row(
    h.temp.home, {.id = "ses_new", .directory = "/p", .title = "New", .time_updated = 900});
  test::insert_session_row(h.temp.home,
                           {.id = "ses_arch", .time_updated = 500, .time_archived = 1});
  // A row whose required columns cannot be read is left to its file, if any.
  test::insert_session_row(h.temp.home, {.id = "ses_bad", .time_updated = 300});
  test::opencode_exec(h.temp.home, "UPDATE session SET time_updated = 'soon' WHERE id = 'ses_bad'");
  test::insert_session_row(h.temp.home, {.id = "ses_blob", .time_updated = 300});
  test::opencode_exec(h.temp.home, "UPDATE session SET title = X'00' WHERE id = 'ses_blob'");

  // Files: one duplicates a row, one is the archived session, one backs the bad row.
  test::write_storage_session(h.temp.home, "p1", "ses_new", R"({"id":"ses_new","title":"file"})");
  test::write_storage_session(h.temp.home, "p1", "ses_arch", R"({"id":"ses_arch"})");
  test::write_storage_session(h.temp.home, "p1", "ses_bad",
                              R"({"id":"ses_bad","title":"From file","directory":"/d",)"
                              R"("time":{"updated":-5}})");

  auto list = h.provider.list_sessions(h.env);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0], (SessionSummary{.last_active_ms = 900,
                                        .id = "ses_new",
                                        .title = "New",
                                        .project_dir = "/p",
                                        .source_path = "ses_new"}));
  EXPECT_EQ((*list)[1], (SessionSummary{.last_active_ms = 100,
                                        .id = "ses_old",
                                        .title = "",
                                        .project_dir = "/work/demo",
                                        .source_path = "ses_old"}));
  std::vector<SessionSummary> files(list->begin() + 2, list->end());
  std::sort(files.begin(), files.end(),
            [](const SessionSummary& a, const SessionSummary& b) { return a.id < b.id; });
  EXPECT_EQ(files[0], (SessionSummary{.last_active_ms = std::nullopt,
                                      .id = "ses_arch",
                                      .title = std::nullopt,
                                      .project_dir = std::nullopt,
                                      .source_path = "ses_arch"}));
  EXPECT_EQ(files[1], (SessionSummary{.last_active_ms = -5,
                                      .id = "ses_bad",
                                      .title = "From file",
                                      .project_dir = "/d",
                                      .source_path = "ses_bad"}));
}

TEST(OpenCodeList, StorageFilesThatAreLeftOut)
{
  OpenCodeHome h;
  const std::filesystem::path session = h.storage() / "session";
  struct Case {
    std::filesystem::path path;
    std::string json;
    bool listed;
  };
  const Case cases[] = {
    {session / "p" / "a.json", R"({"id":"ses_a","time":{"updated":1.5e12}})", true},
    {session / "p" / "b.json", R"({"id":"ses_b","time":{"updated":9223372036854775808}})", true},
    {session / "ses_top.json", R"({"id":"ses_top","title":7})", true},
    {session / "x" / "y" / "depth3.json", R"({"id":"ses_depth3"})", true},
    {session / "x" / "y" / "z" / "depth4.json", R"({"id":"ses_depth4"})", false},
    {session / "p" / "upper.JSON", R"({"id":"ses_upper"})", false},
    {session / "p" / "numeric.json", R"({"id":17})", false},
    {session / "p" / "broken.json", R"({"id":"ses_broken")", false},
    {session / "p" / "noext", R"({"id":"ses_noext"})", false},
    // Two files with one id are both listed.
    {session / "q" / "a.json", R"({"id":"ses_a"})", true},
  };
  for (const Case& c : cases) {
    test::write_text(c.path, c.json);
  }
  std::filesystem::create_directories(session / "p" / "folder.json");

  auto list = h.provider.list_sessions(h.env);
  ASSERT_TRUE(list);
  std::vector<std::string> got = ids_of(*list);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"ses_a", "ses_a", "ses_b", "ses_depth3", "ses_top"}));
  for (const SessionSummary& s : *list) {
    EXPECT_FALSE(s.last_active_ms) << s.id; // fraction and overflow count as missing
    EXPECT_FALSE(s.title) << s.id;
  }
}

TEST(OpenCodeList, UnreadableDatabaseFallsBackToFiles)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home, test::OpenCodeTables::none);
  test::write_storage_session(h.temp.home, "p", "ses_f", R"({"id":"ses_f"})");
  auto list = h.provider.list_sessions(h.env);
  ASSERT_TRUE(list);
  EXPECT_EQ(ids_of(*list), std::vector<std::string>{"ses_f"});

  // Not a database at all.
  test::write_text(test::opencode_db(h.temp.home), "garbage, not sqlite");
  list = h.provider.list_sessions(h.env);
  ASSERT_TRUE(list);
  EXPECT_EQ(ids_of(*list), std::vector<std::string>{"ses_f"});
}

} // namespace
} // namespace quinvel
