#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "json/reader.hpp"
#include "providers/opencode/store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

using test::OpenCodeHome;

// Two sessions in both copies; ses_1's parts share one folder with ses_2's.
void build_store(const OpenCodeHome& h, bool with_db)
{
  const auto& home = h.temp.home;
  if (with_db) {
    test::create_opencode_db(home);
    for (std::string id : {"ses_1", "ses_2"}) {
      test::insert_session_row(home, {.id = id});
      test::insert_message_row(home, "msg_" + id, id, 1, R"({"role":"user"})");
      test::insert_part_row(home, "prt_" + id, "msg_" + id, id, 2, R"({"type":"text"})");
    }
  }
  test::write_storage_session(home, "p1", "ses_1", R"({"id":"ses_1","title":"one"})");
  test::write_storage_session(home, "p2", "ses_2", R"({"id":"ses_2"})");
  test::write_storage_message(home, "ses_1", "msg_a", R"({"id":"msg_a"})");
  test::write_storage_message(home, "ses_2", "msg_b", R"({"id":"msg_b"})");
  test::write_storage_part(home, "msg_a", "prt_a", R"({"sessionID":"ses_1"})");
  test::write_storage_part(home, "msg_b", "prt_b", R"({"sessionID":"ses_2"})");
  test::write_storage_part(home, "msg_mixed", "prt_1", R"({"sessionID":"ses_2"})");
  test::write_storage_part(home, "msg_mixed", "prt_2", R"({"sessionID":"ses_1"})");
  test::write_storage_part(home, "msg_junk", "prt_j", "not json");
}

std::vector<std::string> paths_of(const std::filesystem::path& root)
{
  std::vector<std::string> out;
  for (const auto& [path, bytes] : test::snapshot_tree(root)) {
    out.push_back(path);
  }
  return out;
}

TEST(OpenCodeRemove, RemovesRowsAndFilesOfOneSession)
{
  for (bool with_db : {true, false}) {
    OpenCodeHome h;
    build_store(h, with_db);
    ASSERT_TRUE(h.provider.remove_session(h.env, "ses_1")) << with_db;
    EXPECT_EQ(paths_of(h.storage()),
              (std::vector<std::string>{"message/", "message/ses_2/", "message/ses_2/msg_b.json",
                                        "part/", "part/msg_b/", "part/msg_b/prt_b.json",
                                        "part/msg_junk/", "part/msg_junk/prt_j.json", "session/",
                                        "session/p2/", "session/p2/ses_2.json"}))
      << with_db;
    if (with_db) {
      for (std::string table : {"session", "message", "part"}) {
        const auto rows = test::opencode_query(
          h.temp.home,
          "SELECT " + std::string(table == "session" ? "id" : "session_id") + " FROM " + table);
        EXPECT_EQ(rows, std::vector<test::OpenCodeRow>{{"ses_2"}}) << table;
      }
    } else {
      EXPECT_FALSE(std::filesystem::exists(test::opencode_db(h.temp.home)));
    }
  }
}

TEST(OpenCodeRemove, UnknownOrUnsafeIdsChangeNothing)
{
  // None of these may reach a folder of another session or the storage root.
  for (std::string id : {"ses_unknown", "", ".", "..", "/", "message", "session", "p1"}) {
    OpenCodeHome h;
    build_store(h, true);
    const auto before = test::snapshot_tree(h.data());
    ASSERT_TRUE(h.provider.remove_session(h.env, id)) << id;
    EXPECT_EQ(test::snapshot_tree(h.data()), before) << id;
  }
}

TEST(OpenCodeRemove, FoldersAreOnlyRemovedWhereTheyAreRealFolders)
{
  OpenCodeHome h;
  const std::filesystem::path outside = h.temp.root / "outside";
  test::write_text(outside / "keep.json", R"({"sessionID":"ses_1"})");
  test::write_storage_session(h.temp.home, "p", "ses_1", R"({"id":"ses_1"})");
  std::filesystem::create_directories(h.storage() / "message");
  std::filesystem::create_directories(h.storage() / "part");
  std::filesystem::create_directory_symlink(outside, h.storage() / "message" / "ses_1");
  std::filesystem::create_directory_symlink(outside, h.storage() / "part" / "msg_link");
  // A folder whose name is a session id, with files of its own.
  test::write_text(h.storage() / "session" / "q" / "ses_dir" / "inner.json", R"({"id":"x"})");
  test::write_text(h.storage() / "session" / "a" / "b" / "c" / "ses_1.json", "{}");

  ASSERT_TRUE(h.provider.remove_session(h.env, "ses_1"));
  ASSERT_TRUE(h.provider.remove_session(h.env, "ses_dir"));
  EXPECT_EQ(test::read_text(outside / "keep.json"), R"({"sessionID":"ses_1"})");
  EXPECT_FALSE(std::filesystem::exists(h.storage() / "session" / "p"));
  EXPECT_TRUE(std::filesystem::exists(h.storage() / "session" / "q" / "ses_dir" / "inner.json"));
  // Four levels down is out of reach.
  EXPECT_TRUE(std::filesystem::exists(h.storage() / "session" / "a" / "b" / "c" / "ses_1.json"));
}

TEST(OpenCodeRemove, DatabaseFailureStopsBeforeRowsAndFiles)
{
  OpenCodeHome h;
  build_store(h, false);
  test::create_opencode_db(h.temp.home, test::OpenCodeTables::without_part);
  test::insert_session_row(h.temp.home, {.id = "ses_1"});
  const auto before = test::snapshot_tree(h.storage());
  auto r = h.provider.remove_session(h.env, "ses_1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no such table: part");
  EXPECT_EQ(test::snapshot_tree(h.storage()), before);
  EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT id FROM session").size(), 1u);
}

TEST(OpenCodeRename, SetsTitleAndUpdateTimeInBothCopies)
{
  OpenCodeHome h;
  build_store(h, true);
  test::write_storage_session(h.temp.home, "p1", "ses_1",
                              "{\"time\": {\"created\": 5, \"updated\": 6},  \"id\":\"ses_1\", "
                              "\"title\":\"old\", \"extra\": [1, {\"z\":1,\"a\":2}]}");
  const std::int64_t before = unix_millis(utc_now());
  ASSERT_TRUE(h.provider.rename_session(h.env, "ses_1", "New \"title\""));

  const auto rows =
    test::opencode_query(h.temp.home, "SELECT title, time_updated, "
                                      "typeof(time_updated) FROM session ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "New \"title\"");
  EXPECT_EQ(rows[0][2], "integer");
  const std::int64_t updated = std::stoll(*rows[0][1]);
  EXPECT_GE(updated, before);
  EXPECT_EQ(rows[1][0], "A session"); // the other session keeps its title

  EXPECT_EQ(test::read_text(h.storage() / "session" / "p1" / "ses_1.json"),
            "{\n  \"extra\": [\n    1,\n    {\n      \"a\": 2,\n      \"z\": 1\n    }\n  ],\n"
            "  \"id\": \"ses_1\",\n  \"time\": {\n    \"created\": 5,\n    \"updated\": " +
              std::to_string(updated) + "\n  },\n  \"title\": \"New \\\"title\\\"\"\n}");
}

TEST(OpenCodeRename, SessionFilesThatAreLeftAlone)
{
  struct Case {
    std::string content;
    std::string after; // empty: unchanged
  };
  const Case cases[] = {
    {R"({"id":"ses_1"})", "{\n  \"id\": \"ses_1\",\n  \"title\": \"N\"\n}"},
    {R"({"time":7})", "{\n  \"time\": 7,\n  \"title\": \"N\"\n}"},
    {"not json", ""},
    {"[1, 2]", ""},
  };
  for (const Case& c : cases) {
    OpenCodeHome h;
    const auto file = test::write_storage_session(h.temp.home, "p", "ses_1", c.content);
    ASSERT_TRUE(h.provider.rename_session(h.env, "ses_1", "N")) << c.content;
    EXPECT_EQ(test::read_text(file), c.after.empty() ? c.content : c.after) << c.content;
    EXPECT_FALSE(std::filesystem::exists(test::opencode_db(h.temp.home)));
  }
  {
    // Neither a folder named like the session nor a file four levels down is touched.
    OpenCodeHome h;
    test::write_text(h.storage() / "session" / "ses_1" / "inner.json", "{}");
    test::write_text(h.storage() / "session" / "a" / "b" / "c" / "ses_2.json", "{}");
    ASSERT_TRUE(h.provider.rename_session(h.env, "ses_1", "N"));
    ASSERT_TRUE(h.provider.rename_session(h.env, "ses_2", "N"));
    EXPECT_EQ(test::read_text(h.storage() / "session" / "ses_1" / "inner.json"), "{}");
    EXPECT_EQ(test::read_text(h.storage() / "session" / "a" / "b" / "c" / "ses_2.json"), "{}");
  }
}

TEST(OpenCodeRename, FailedWriteLeavesTheOldFileWhole)
{
  OpenCodeHome h;
  const std::string old_text = R"({"title":"o"})";
  const auto file = test::write_storage_session(h.temp.home, "p", "ses_1", old_text);
  // A file size limit below the new text makes the write fail part way, also for root.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = old_text.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto renamed = h.provider.rename_session(h.env, "ses_1", "a much longer title");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(test::read_text(file), old_text);
  EXPECT_EQ(test::snapshot_tree(file.parent_path()).size(), 1u); // no temporary file left
}

TEST(OpenCodeRename, DatabaseFailureLeavesFilesAlone)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home, test::OpenCodeTables::none);
  const auto file = test::write_storage_session(h.temp.home, "p", "ses_1", R"({"title":"old"})");
  auto r = h.provider.rename_session(h.env, "ses_1", "N");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no such table: session");
  EXPECT_EQ(test::read_text(file), R"({"title":"old"})");
}

} // namespace
} // namespace quinvel
