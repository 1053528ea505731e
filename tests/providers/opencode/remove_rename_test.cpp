/*
 * Checks how the OpenCode provider removes and renames sessions in the two places a session can
 * live: the SQLite database and the tree of JSON storage files. Tests start from a fresh temporary
 * home, usually filled by build_store, then call the provider and compare the rows and files with
 * what was there before. Where a database exists, it alone is changed and the files have to stay
 * byte for byte as they were; without one, the files themselves are deleted or rewritten. Failed
 * calls are checked by their error text and by the store being left as it was.
 */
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
  // The rows are optional but the files below are written either way, so a store with a database
  // also holds file copies whose fate a test can check.
  if (with_db) {
    test::create_opencode_db(home);
    // Row ids derive from the session id, such as msg_ses_1 and prt_ses_1, and so differ from the
    // file ids msg_a and prt_a.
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
  // One folder with parts of two sessions, and no message file for msg_mixed, so just the
  // sessionID inside the parts ties it to a session. The file removal test expects the folder to
  // go as a unit once ses_1 is removed.
  test::write_storage_part(home, "msg_mixed", "prt_1", R"({"sessionID":"ses_2"})");
  test::write_storage_part(home, "msg_mixed", "prt_2", R"({"sessionID":"ses_1"})");
  // A part that does not parse names no session, so removing ses_1 has to leave it in place.
  test::write_storage_part(home, "msg_junk", "prt_j", "not json");
}

// Drops the contents and keeps the paths. Folders are entries too, written with a trailing slash
// as in "part/msg_b/", so an emptied folder left behind makes a comparison fail.
std::vector<std::string> paths_of(const std::filesystem::path& root)
{
  std::vector<std::string> out;
  for (const auto& [path, bytes] : test::snapshot_tree(root)) {
    out.push_back(path);
  }
  return out;
}

// The removal has to follow parent_id all the way down: ses_1c hangs below ses_1 and ses_1g below
// ses_1c, so looking up just the direct children of ses_1 would leave ses_1g behind.
TEST(OpenCodeRemove, WithADatabaseRowsOfTheSessionAndItsChildrenGo)
{
  OpenCodeHome h;
  const auto& home = h.temp.home;
  build_store(h, true);
  // A child and a grandchild, and the rows OpenCode keys by a session beside them.
  for (std::string id : {"ses_1c", "ses_1g"}) {
    test::insert_session_row(home, {.id = id});
    test::insert_message_row(home, "msg_" + id, id, 1, R"({"role":"user"})");
    test::insert_part_row(home, "prt_" + id, "msg_" + id, id, 2, R"({"type":"text"})");
  }
  // The database made by build_store has none of these three tables, or CREATE TABLE would fail
  // here.
  test::opencode_exec(home, "UPDATE session SET parent_id = 'ses_1' WHERE id = 'ses_1c';"
                            "UPDATE session SET parent_id = 'ses_1c' WHERE id = 'ses_1g';"
                            "CREATE TABLE todo (session_id text, content text);"
                            "CREATE TABLE event_sequence (aggregate_id text PRIMARY KEY, seq integer);"
                            "CREATE TABLE event (id text, aggregate_id text, seq integer);");
  // One row per session and table, so after the removal a table must hold exactly the one key
  // ses_2. An empty result would mean that too much was deleted.
  for (std::string id : {"ses_1", "ses_1c", "ses_1g", "ses_2"}) {
    test::opencode_exec(home, "INSERT INTO todo VALUES ('" + id + "', 't');"
                              "INSERT INTO event_sequence VALUES ('" + id + "', 1);"
                              "INSERT INTO event VALUES ('evt_" + id + "', '" + id + "', 0);");
  }
  // Taken after the whole setup, so a difference at the end can come from remove_session alone.
  const auto files_before = test::snapshot_tree(h.storage());

  ASSERT_TRUE(h.provider.remove_session(h.env, "ses_1"));
  struct Table {
    std::string name;
    std::string key;
  };
  // The event tables hold the session id under aggregate_id, which is why the key column is listed
  // per table.
  for (const Table& t : {Table{"session", "id"}, Table{"message", "session_id"}, Table{"part", "session_id"},
                         Table{"todo", "session_id"}, Table{"event_sequence", "aggregate_id"},
                         Table{"event", "aggregate_id"}}) {
    EXPECT_EQ(test::opencode_query(home, "SELECT " + t.key + " FROM " + t.name),
              std::vector<test::OpenCodeRow>{{"ses_2"}})
      << t.name;
  }
  // OpenCode's delete leaves the files it imported once; so does this one.
  EXPECT_EQ(test::snapshot_tree(h.storage()), files_before);
}

// The child is found through the parentID in its file. Both sessions sit in p1, so that folder
// ends up empty and is expected to vanish, as are the message and part folders of the two.
TEST(OpenCodeRemove, WithoutADatabaseFilesOfTheSessionAndItsChildrenGo)
{
  OpenCodeHome h;
  build_store(h, false);
  test::write_storage_session(h.temp.home, "p1", "ses_1c", R"({"id":"ses_1c","parentID":"ses_1"})");
  test::write_storage_message(h.temp.home, "ses_1c", "msg_c", R"({"id":"msg_c"})");
  test::write_storage_part(h.temp.home, "msg_c", "prt_c", R"({"sessionID":"ses_1c"})");
  ASSERT_TRUE(h.provider.remove_session(h.env, "ses_1"));
  EXPECT_EQ(paths_of(h.storage()),
            (std::vector<std::string>{"message/", "message/ses_2/", "message/ses_2/msg_b.json", "part/",
                                      "part/msg_b/", "part/msg_b/prt_b.json", "part/msg_junk/",
                                      "part/msg_junk/prt_j.json", "session/", "session/p2/",
                                      "session/p2/ses_2.json"}));
  // Opening a missing SQLite database can create it, so this makes sure that working on files had
  // no such side effect.
  EXPECT_FALSE(std::filesystem::exists(test::opencode_db(h.temp.home)));
}

TEST(OpenCodeRemove, UnknownOrUnsafeIdsFailAndChangeNothing)
{
  // None of these may reach a folder of another session or the storage root.
  for (bool with_db : {true, false}) {
    // Apart from the unknown one, these ids lead somewhere real when joined to a path: "" and "."
    // to the folder itself, ".." to its parent, "/" to the file system root, and the last three
    // are names of folders that build_store makes.
    for (std::string id : {"ses_unknown", "", ".", "..", "/", "message", "session", "p1"}) {
      OpenCodeHome h;
      build_store(h, with_db);
      const auto before = test::snapshot_tree(h.data());
      const auto rows = with_db ? test::opencode_query(h.temp.home, "SELECT id FROM session")
                                : std::vector<test::OpenCodeRow>{};
      auto removed = h.provider.remove_session(h.env, id);
      ASSERT_FALSE(removed) << id;
      EXPECT_EQ(removed.error().display(), "OpenCode session not found: " + id);
      auto renamed = h.provider.rename_session(h.env, id, "T");
      ASSERT_FALSE(renamed) << id;
      EXPECT_EQ(renamed.error().display(), "OpenCode session not found: " + id);
      // With a database the session ids are compared; without one the whole data folder is,
      // contents included.
      if (with_db) {
        EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT id FROM session"), rows) << id;
      } else {
        EXPECT_EQ(test::snapshot_tree(h.data()), before) << id;
      }
    }
  }
}

// Links to an outside folder stand where the messages of ses_1 and a part folder would be. The
// removal succeeds, but keep.json must survive although its sessionID matches, which fails if
// deletion goes through a link.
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
  // A folder whose name is a session id, with files of its own, is no session.
  test::write_text(h.storage() / "session" / "q" / "ses_dir" / "inner.json", R"({"id":"x"})");
  test::write_text(h.storage() / "session" / "a" / "b" / "c" / "ses_1.json", "{}");

  ASSERT_TRUE(h.provider.remove_session(h.env, "ses_1"));
  EXPECT_EQ(h.provider.remove_session(h.env, "ses_dir").error().display(),
            "OpenCode session not found: ses_dir");
  EXPECT_EQ(test::read_text(outside / "keep.json"), R"({"sessionID":"ses_1"})");
  // ses_1.json was the one file in p, so the emptied project folder goes with it.
  EXPECT_FALSE(std::filesystem::exists(h.storage() / "session" / "p"));
  EXPECT_TRUE(std::filesystem::exists(h.storage() / "session" / "q" / "ses_dir" / "inner.json"));
  // Four levels down is out of reach.
  EXPECT_TRUE(std::filesystem::exists(h.storage() / "session" / "a" / "b" / "c" / "ses_1.json"));
}

TEST(OpenCodeRemove, DatabaseFailureStopsBeforeRowsAndFiles)
{
  OpenCodeHome h;
  // Just the files are built here, because the database this case needs has to lack the part
  // table.
  build_store(h, false);
  test::create_opencode_db(h.temp.home, test::OpenCodeTables::without_part);
  test::insert_session_row(h.temp.home, {.id = "ses_1"});
  const auto before = test::snapshot_tree(h.storage());
  auto r = h.provider.remove_session(h.env, "ses_1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no such table: part");
  EXPECT_EQ(test::snapshot_tree(h.storage()), before);
  // The session row must still be there after the failure, or its messages would be left without a
  // session.
  EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT id FROM session").size(), 1u);
}

TEST(OpenCodeRename, SetsTitleAndUpdateTime)
{
  for (bool with_db : {true, false}) {
    OpenCodeHome h;
    build_store(h, with_db);
    // Odd spacing, unsorted keys and an unknown nested "extra" make a rewrite visible: with a
    // database this text must stay identical, without one it comes back sorted and indented with
    // "extra" kept.
    const std::string old_file = "{\"time\": {\"created\": 5, \"updated\": 6},  \"id\":\"ses_1\", "
                                 "\"title\":\"old\", \"extra\": [1, {\"z\":1,\"a\":2}]}";
    const auto file = test::write_storage_session(h.temp.home, "p1", "ses_1", old_file);
    // Read before the call, so the stored update time can be equal or later but never earlier.
    const std::int64_t before = unix_millis(utc_now());
    ASSERT_TRUE(h.provider.rename_session(h.env, "ses_1", "New \"title\"")) << with_db;

    if (with_db) {
      const auto rows = test::opencode_query(h.temp.home, "SELECT title, time_updated, "
                                                          "typeof(time_updated) FROM session ORDER BY id");
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0][0], "New \"title\"");
      // SQLite does not enforce declared column types, so the stored type is checked as well as
      // the value.
      EXPECT_EQ(rows[0][2], "integer");
      EXPECT_GE(std::stoll(*rows[0][1]), before);
      EXPECT_EQ(rows[1][0], "A session"); // the other session keeps its title
      // With a database the files are stale copies OpenCode no longer reads.
      EXPECT_EQ(test::read_text(file), old_file);
      continue;
    }
    const std::string text = test::read_text(file);
    // The searched text is 11 characters long, so "at" is where the number starts. It runs to the
    // end of its line because "updated" is the last key in "time".
    const std::size_t at = text.find("\"updated\": ") + 11;
    const std::string updated = text.substr(at, text.find('\n', at) - at);
    EXPECT_GE(std::stoll(updated), before);
    EXPECT_EQ(text, "{\n  \"extra\": [\n    1,\n    {\n      \"a\": 2,\n      \"z\": 1\n    }\n  ],\n"
                    "  \"id\": \"ses_1\",\n  \"time\": {\n    \"created\": 5,\n    \"updated\": " +
                      updated + "\n  },\n  \"title\": \"New \\\"title\\\"\"\n}");
  }
}

// The file name identifies the session, so a missing id does no harm. A missing "time" is not
// added and one that is no object stays as it is. "not json" fails at column 2, where "null" would
// need a "u", and an array parses but counts as no session.
TEST(OpenCodeRename, SessionFilesWithoutADatabase)
{
  struct Case {
    std::string content;
    std::string after; // the file afterwards
    std::string error; // empty: success
  };
  const Case cases[] = {
    {R"({"id":"ses_1"})", "{\n  \"id\": \"ses_1\",\n  \"title\": \"N\"\n}", ""},
    {R"({"time":7})", "{\n  \"time\": 7,\n  \"title\": \"N\"\n}", ""},
    // A file that cannot be renamed fails the rename instead of reporting success.
    {"not json", "not json", "expected ident at line 1 column 2"},
    {"[1, 2]", "[1, 2]", "OpenCode session not found: ses_1"},
  };
  for (const Case& c : cases) {
    OpenCodeHome h;
    const auto file = test::write_storage_session(h.temp.home, "p", "ses_1", c.content);
    auto renamed = h.provider.rename_session(h.env, "ses_1", "N");
    EXPECT_EQ(renamed ? "" : renamed.error().display(), c.error) << c.content;
    EXPECT_EQ(test::read_text(file), c.after) << c.content;
    EXPECT_FALSE(std::filesystem::exists(test::opencode_db(h.temp.home)));
  }
  {
    // Neither a folder named like the session nor a file four levels down is one.
    OpenCodeHome h;
    test::write_text(h.storage() / "session" / "ses_1" / "inner.json", "{}");
    test::write_text(h.storage() / "session" / "a" / "b" / "c" / "ses_2.json", "{}");
    EXPECT_FALSE(h.provider.rename_session(h.env, "ses_1", "N"));
    EXPECT_FALSE(h.provider.rename_session(h.env, "ses_2", "N"));
    EXPECT_EQ(test::read_text(h.storage() / "session" / "ses_1" / "inner.json"), "{}");
    EXPECT_EQ(test::read_text(h.storage() / "session" / "a" / "b" / "c" / "ses_2.json"), "{}");
  }
}

TEST(OpenCodeRename, FailedWriteFailsAndLeavesTheOldFileWhole)
{
  OpenCodeHome h;
  const std::string old_text = R"({"title":"o"})";
  const auto file = test::write_storage_session(h.temp.home, "p", "ses_1", old_text);
  // A file size limit below the new text makes the write fail part way, also for root.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return the error "File too large" instead.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // one again.
  tight.rlim_cur = old_text.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto renamed = h.provider.rename_session(h.env, "ses_1", "a much longer title");
  // Limit and signal handler are put back before the first assertion on the result, because
  // ASSERT_FALSE returns from the test and would leave the limit on for whatever runs next.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(renamed);
  EXPECT_NE(renamed.error().display().find("File too large"), std::string::npos)
    << renamed.error().display();
  EXPECT_EQ(test::read_text(file), old_text);
  EXPECT_EQ(test::snapshot_tree(file.parent_path()).size(), 1u); // no temporary file left
}

// A database without tables still counts as the store: its error is reported, and the rename does
// not fall back to the file.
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
