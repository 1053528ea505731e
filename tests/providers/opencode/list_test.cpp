/*
 * Checks what list_sessions returns for the two forms a store can take, a database or a tree of
 * JSON files. Each case builds a small store in its own OpenCodeHome, lists it, and compares ids
 * or whole summaries. As soon as a database file exists, the JSON files beside it add nothing,
 * even if that database cannot be read. An unreadable database gives an empty list and a warning
 * on h.err, not a failed call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "providers/opencode/store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

using test::OpenCodeHome;

// Keeps order and duplicates, both of which the comparisons below depend on.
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
  // Still a successful call: having no sessions is not an error.
  EXPECT_TRUE(h.provider.list_sessions(h.env)->empty());
  // Listing must not create the database as a side effect, because its mere presence would turn
  // the provider away from the storage files.
  EXPECT_FALSE(std::filesystem::exists(test::opencode_db(h.temp.home)));
}

TEST(OpenCodeList, DatabaseIsTheStore)
{
  OpenCodeHome h;
  const auto& home = h.temp.home;
  test::create_opencode_db(home);
  // The oldest row goes in first but is expected last, so insertion order cannot pass for sorting.
  // Its empty title must come back as an empty string, not as a missing one.
  test::insert_session_row(home, {.id = "ses_old", .title = "", .time_updated = 100});
  test::insert_session_row(home,
                           {.id = "ses_new", .directory = "/p", .title = "New", .time_updated = 900});
  // OpenCode still lists an archived session, and hides a child (sub-agent) session.
  test::insert_session_row(home, {.id = "ses_arch", .time_updated = 500, .time_archived = 1});
  // With 950 this would be the newest session, so it would stand first in the list if it were not
  // hidden.
  test::insert_session_row(home, {.id = "ses_child", .time_updated = 950});
  test::opencode_exec(home, "UPDATE session SET parent_id = 'ses_new' WHERE id = 'ses_child'");
  // Rows whose required columns cannot be read are left out.
  test::insert_session_row(home, {.id = "ses_bad", .time_updated = 300});
  // SQLite stores text that does not look like a number as text, even in an integer column, so
  // reading this value as a number has to fail.
  test::opencode_exec(home, "UPDATE session SET time_updated = 'soon' WHERE id = 'ses_bad'");
  test::insert_session_row(home, {.id = "ses_blob", .time_updated = 300});
  // A blob literal stays a blob in a text column, which makes the title unreadable as text.
  test::opencode_exec(home, "UPDATE session SET title = X'00' WHERE id = 'ses_blob'");
  // Bad bytes in what is only shown become U+FFFD instead of hiding the session.
  test::insert_session_row(home, {.id = "ses_bytes", .time_updated = 200});
  // The cast stores the bytes without checking them. 41 FF 42 is "A", an invalid byte, "B"; 2F 64
  // C3 is "/d" and the first byte of a sequence that never ends. Each bad byte gives one U+FFFD.
  test::opencode_exec(home, "UPDATE session SET title = CAST(X'41FF42' AS TEXT), "
                            "directory = CAST(X'2F64C3' AS TEXT) WHERE id = 'ses_bytes'");

  // Storage files beside a database are what OpenCode imported once and left behind.
  test::write_storage_session(home, "p1", "ses_new", R"({"id":"ses_new","title":"file"})");
  // This id has no row at all, so listing it would show that files were read.
  test::write_storage_session(home, "p1", "ses_gone", R"({"id":"ses_gone"})");
  // An unreadable row is not replaced by its file either: ses_bad stays out although this file is
  // valid.
  test::write_storage_session(home, "p1", "ses_bad", R"({"id":"ses_bad","title":"From file"})");

  auto list = h.provider.list_sessions(h.env);
  ASSERT_TRUE(list);
  // For a session from the database the source path is its id. The id is used twice and therefore
  // copied, while title and directory can be moved.
  const auto summary = [](std::int64_t ms, std::string id, std::string title, std::string dir) {
    return SessionSummary{.last_active_ms = ms,
                          .id = id,
                          .title = std::move(title),
                          .project_dir = std::move(dir),
                          .source_path = id};
  };
  // Compares whole summaries in order, newest first. In the third one the literal is split before
  // "B" because B is a hex digit and would otherwise become part of the escape \xBD.
  EXPECT_EQ(*list, (std::vector<SessionSummary>{
                     summary(900, "ses_new", "New", "/p"),
                     summary(500, "ses_arch", "A session", "/work/demo"),
                     summary(200, "ses_bytes", "A\xEF\xBF\xBD" "B", "/d\xEF\xBF\xBD"),
                     summary(100, "ses_old", "", "/work/demo"),
                   }));
  EXPECT_EQ(h.err.str(), "");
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
  // A file counts up to three levels below the session folder, needs the exact extension .json and
  // a string id. A wrong type elsewhere, such as the title 7, only leaves that field unset. The
  // time 9223372036854775808 is one more than a signed 64-bit integer can hold, and 1.5e12 is a
  // whole number but written as a floating-point one.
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
    // A child session is OpenCode's own business, as in the database.
    {session / "q" / "child.json", R"({"id":"ses_child","parentID":"ses_a"})", false},
    {session / "q" / "orphan.json", R"({"id":"ses_orphan","parentID":null})", true},
  };
  for (const Case& c : cases) {
    test::write_text(c.path, c.json);
  }
  // A folder whose name ends in .json must not be taken for a session file.
  std::filesystem::create_directories(session / "p" / "folder.json");

  auto list = h.provider.list_sessions(h.env);
  ASSERT_TRUE(list);
  std::vector<std::string> got = ids_of(*list);
  // No listed session has a usable time, so the test sorts the ids itself rather than rely on an
  // order among them.
  std::sort(got.begin(), got.end());
  // ses_a is expected twice, from p/a.json and q/a.json: files are not merged by id.
  EXPECT_EQ(got, (std::vector<std::string>{"ses_a", "ses_a", "ses_b", "ses_depth3", "ses_orphan",
                                           "ses_top"}));
  for (const SessionSummary& s : *list) {
    EXPECT_FALSE(s.last_active_ms) << s.id; // fraction and overflow count as missing
    EXPECT_FALSE(s.title) << s.id;
  }
}

TEST(OpenCodeList, UnreadableDatabaseIsOneWarning)
{
  struct Case {
    std::string name;
    // Puts the broken database in place. It gets the home because the path depends on the
    // temporary folder.
    std::function<void(const OpenCodeHome&)> make;
    std::string problem;
  };
  const Case cases[] = {
    {"foreign schema",
     [](const OpenCodeHome& h) { test::create_opencode_db(h.temp.home, test::OpenCodeTables::none); },
     "no such table: session"},
    {"not a database",
     [](const OpenCodeHome& h) { test::write_text(test::opencode_db(h.temp.home), "garbage, not sqlite"); },
     "file is not a database"},
  };
  for (const Case& c : cases) {
    OpenCodeHome h;
    c.make(h);
    // Files beside it are not the store OpenCode reads either.
    test::write_storage_session(h.temp.home, "p", "ses_f", R"({"id":"ses_f"})");
    auto list = h.provider.list_sessions(h.env);
    // The call succeeds even though the database is unreadable; the problem is reported only
    // through the warning.
    ASSERT_TRUE(list) << c.name;
    EXPECT_TRUE(list->empty()) << c.name;
    // Compares the entire error output, so a second warning, or one about the storage file, would
    // fail as well.
    EXPECT_EQ(h.err.str(), "Warning: failed to read " + test::opencode_db(h.temp.home).string() +
                             ": " + c.problem + "\n")
      << c.name;
  }
}

} // namespace
} // namespace quinvel
