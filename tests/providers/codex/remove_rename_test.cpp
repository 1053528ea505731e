/*
 * Runs the Codex provider's remove_session and rename_session against a throwaway home and
 * compares what is left on disk: rollout files, the session index and the SQLite databases. A test
 * fills a CodexStore inside a TempHome, calls the local remove or rename helper, then reads the
 * store back. Both operations touch several places, so the failure tests also check that an error
 * in one place leaves the others as they were. Remove normalises the newlines of the index lines
 * it keeps, while rename appends and leaves earlier bytes alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "providers/codex/provider.hpp"
#include "platform/utf8.hpp"
#include "support/codex_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

using test::CodexStore;
using test::TempHome;

// The two ids share the prefix 0194b0c2, so a search by that fragment would fit both threads.
constexpr std::string_view k_a = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view k_b = "0194b0c2-2222-4bbb-8bbb-bbbbbbbbbbbb";

// Puts id and name into the JSON unescaped, so pass text without quotes or backslashes. It ends
// without a newline; the caller adds "\n", "\r\n" or nothing, which is what the index tests vary.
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
  // th must stay declared before store: members are built in this order, and store is constructed
  // from th.home.
  TempHome th;
  CodexStore store{th.home};
  fs::path rollout_a;
  fs::path rollout_b;
  // One rollout goes into the default folder and one into archived_sessions, and both threads get
  // a database row. The index is not written here; a test that needs one calls write_index, and
  // the "no index" variant relies on its absence.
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
  // Thread a has three lines to lose, one spaced differently and the last one unterminated, so a
  // fixed text pattern would miss some. The kept lines come out as b, not json and the one with
  // the number 5, each ended by a single \n: empty and whitespace-only lines go, and \r\n becomes
  // \n.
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
      // A missing index must stay missing: there is no line to take out, so nothing may create the
      // file.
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
  // The first five are parts of a rollout's file name, the empty one trivially, so a search by
  // fragment would find a file to delete. The last has the form of a whole id but belongs to no
  // thread.
  for (const std::string id : {"2025", "0194b0c2", "1111-4aaa-8aaa-aaaaaaaaaaaa", "", "rollout",
                               "0194b0c2-9999-4999-8999-999999999999"}) {
    SCOPED_TRACE(id);
    TwoThreads s;
    // The index gets a line with exactly the id asked for. That alone does not make a session:
    // without a rollout of that id the call fails and the line stays.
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
  // The inner folder keeps the outer one from being empty, because fs::remove deletes an empty
  // folder just as it deletes a file.
  fs::create_directories(dir / "inner");
  auto r = remove(th, k_a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to remove session file: " + path_to_text(dir));
  EXPECT_TRUE(fs::exists(dir / "inner"));
}

// A database or table that does not exist holds no row to remove.
TEST(CodexRemove, MissingTablesAreNoError)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path rollout = store.add_rollout(k_a, {"{}"});
  store.create_empty_db();
  store.write_index(line(k_a, "a") + "\n");
  ASSERT_TRUE(remove(th, k_a));
  EXPECT_FALSE(fs::exists(rollout));
  EXPECT_EQ(store.index_text(), "\n");
}

// Whatever step fails, it fails before the rollout goes: the thread stays whole.
TEST(CodexRemove, AFailedRemoveChangesNothing)
{
  // arrange runs after both threads and the index are in place and breaks one thing. error is the
  // expected display() text; {rollout} in it is replaced by the path of rollout a, which is known
  // only once the temp home exists.
  struct Case {
    std::string name;
    std::function<void(const TwoThreads&)> arrange;
    std::string error;
  };
  const Case cases[] = {
    {"a row that may not go", [](const TwoThreads& s) {
       // RAISE(ABORT) in a BEFORE DELETE trigger makes SQLite refuse the DELETE, keep the row and
       // report 'kept' as the error text.
       s.store.exec_sql("CREATE TRIGGER keep BEFORE DELETE ON threads BEGIN SELECT RAISE(ABORT, 'kept'); END");
     }, "kept"},
    {"a database that is not one", [](const TwoThreads& s) {
       fs::remove(s.store.db_path());
       s.store.add_file("state_5.sqlite", std::string(4096, 'j'));
     }, "file is not a database"},
    {"a history database that is not one", [](const TwoThreads& s) {
       // state_5.sqlite stays intact here, so the error has to come from the history database and
       // still hold back the removal of the threads row, which is checked below.
       s.store.add_file("thread_history_1.sqlite", std::string(4096, 'j'));
     }, "file is not a database"},
    {"an index that cannot be read", [](const TwoThreads& s) {
       fs::remove(s.store.index_path());
       fs::create_directories(s.store.index_path());
     }, "Is a directory (os error 21)"},
    {"a rollout that cannot be unlinked", [](const TwoThreads& s) {
       fs::remove(s.rollout_a);
       // When the unlink itself fails, the row and the index line must still be there afterwards;
       // the shared checks below cover both.
       fs::create_directories(s.rollout_a / "inner");
     }, "Failed to remove session file: {rollout}: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoThreads s;
    s.store.write_index(line(k_a, "a") + "\n" + line(k_b, "b") + "\n");
    c.arrange(s);
    const std::string index_before = fs::is_regular_file(s.store.index_path()) ? s.store.index_text() : "";
    // thread_rows needs a readable database, so the row check is left out for the case that
    // replaced state_5.sqlite with junk.
    const bool had_rows = fs::file_size(s.store.db_path()) > 0 && c.name != "a database that is not one";
    auto r = remove(s.th, k_a);
    ASSERT_FALSE(r);
    std::string error = c.error;
    if (auto at = error.find("{rollout}"); at != std::string::npos) {
      error.replace(at, 9, path_to_text(s.rollout_a));
    }
    EXPECT_EQ(r.error().display(), error);
    EXPECT_TRUE(fs::exists(s.rollout_a));
    if (fs::is_regular_file(s.store.index_path())) {
      EXPECT_EQ(s.store.index_text(), index_before);
    }
    if (had_rows) {
      EXPECT_EQ(s.store.thread_rows(k_a).size(), 1u);
    }
  }
}

// Bad bytes in the index are nobody's line: they stay, byte for byte.
TEST(CodexRemove, AnIndexLineThatIsNotUtf8StaysAsItIs)
{
  TwoThreads s;
  // \xc3 opens a two-byte UTF-8 sequence and \x28 cannot continue it, so the line does not decode.
  // Its own bytes survive, yet its \r\n still turns into \n, as for other kept lines.
  const std::string bad = "{\"id\":\"\xc3\x28\"}";
  s.store.write_index(line(k_a, "a") + "\n" + bad + "\r\n" + line(k_b, "b") + "\n");
  ASSERT_TRUE(remove(s.th, k_a));
  EXPECT_EQ(s.store.index_text(), bad + "\n" + line(k_b, "b") + "\n");
}

// What `codex delete --force` removes of a thread in 0.177.3's databases goes, and
// nothing of the other threads.
TEST(CodexRemove, RemovesTheThreadFromEveryDatabaseCodexKeepsItIn)
{
  TempHome th;
  CodexStore store(th.home);
  store.load_fixture("0.177.3");
  const std::string id(test::k_fixture_177_renamed);
  struct Count {
    std::string db;
    std::string sql; // ?1 is the thread id
  };
  // Each entry pairs a database with one table that holds part of a thread. facts is not searched
  // by thread id; its rows are reached through the turns they belong to.
  const Count counts[] = {
    {"state_5.sqlite", "SELECT count(*) FROM threads WHERE id = ?1"},
    {"state_5.sqlite", "SELECT count(*) FROM thread_read_receipts WHERE thread_id = ?1"},
    {"thread_history_1.sqlite", "SELECT count(*) FROM thread_items WHERE thread_id = ?1"},
    {"thread_history_1.sqlite", "SELECT count(*) FROM thread_turns WHERE thread_id = ?1"},
    {"thread_history_1.sqlite", "SELECT count(*) FROM thread_history_projection_state WHERE thread_id = ?1"},
    {"turn_metadata_1.sqlite", "SELECT count(*) FROM turns WHERE rollout = ?1"},
    {"turn_metadata_1.sqlite", "SELECT count(*) FROM facts WHERE turn IN (SELECT id FROM turns WHERE rollout = ?1)"},
  };
  auto count = [&](const Count& c, std::string_view which) {
    std::string sql = c.sql;
    const std::string value = "'" + std::string(which) + "'";
    sql.replace(sql.find("?1"), 2, value);
    return store.query(c.db, sql).at(0);
  };
  auto others = [&](const Count& c) {
    std::string sql = c.sql;
    sql.replace(sql.find("= ?1"), 4, "!= '" + id + "'");
    return store.query(c.db, sql).at(0);
  };
  std::vector<std::string> others_before;
  for (const Count& c : counts) {
    // The thread must have rows in each table beforehand, or the "0" expected after the removal
    // would prove nothing.
    EXPECT_NE(count(c, id), "0") << c.sql;
    others_before.push_back(others(c));
  }
  ASSERT_TRUE(remove(th, id)) << remove(th, id).error().display();
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    EXPECT_EQ(count(counts[i], id), "0") << counts[i].sql;
    EXPECT_EQ(others(counts[i]), others_before[i]) << counts[i].sql;
  }
  EXPECT_EQ(store.index_text(), "\n"); // its two lines were the only ones
}

TEST(CodexRename, AppendsOneIndexLineAndKeepsEveryOtherByteForByte)
{
  struct Case {
    std::string name;
    std::optional<std::string> index;
  };
  // Spaces, another key order and \r\n show that rename does not tidy even the renamed thread's
  // own old line.
  const std::string spaced = R"({ "updated_at" : "2025-02-01T00:00:00Z", "id" : ")" + std::string(k_a) + R"(" })";
  const Case cases[] = {
    {"named before", spaced + "\r\n\r\n" + line(k_b, "b") + "\n" + line(k_a, "old") + "\n"},
    {"an unterminated last line", line(k_b, "b")},
    {"a line that is not JSON or UTF-8", "{\"id\":\n\xff\n"},
    {"no line of the thread", line(k_b, "b") + "\n"},
    {"no index", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoThreads s;
    if (c.index) {
      s.store.write_index(*c.index);
    }
    ASSERT_TRUE(rename(s.th, k_a, "New \"name\""));
    std::string before = c.index.value_or("");
    // An unterminated last line gets its newline first; otherwise the new JSON would run on in the
    // same line.
    if (!before.empty() && !before.ends_with('\n')) {
      before += '\n';
    }
    const std::string after = s.store.index_text();
    ASSERT_TRUE(after.starts_with(before)) << after;
    // The text after the old content must match as a whole. A dot does not match a newline in this
    // regex dialect, so a second appended line would fail. The time is that of the call, so only
    // its form is checked, and the quotes in the title must arrive escaped.
    EXPECT_TRUE(std::regex_match(after.substr(before.size()),
                                 std::regex(R"(\{"id":")" + std::string(k_a) +
                                            R"(","thread_name":"New \\"name\\"","updated_at":"\d{4}-.+\+00:00"\}\n)")))
      << after;
  }
}

// The name shows where each version looks for it: `name` in 0.177.3 (its `title` keeps
// the prompt), `title` in 0.124.0; a thread Codex never named can be renamed too.
TEST(CodexRename, RenamesWhatCodexShows)
{
  struct Case {
    std::string version;
    std::string_view id;
    std::string columns;
    // The query joins columns with "|", so "Renamed|QA1-cur TOOLCALL list the files" means that
    // name changed and title kept the prompt.
    std::string expected;
  };
  const Case cases[] = {
    {"0.124.0", test::k_fixture_124_tool_call, "title", "Renamed"},
    {"0.124.0", test::k_fixture_124_renamed, "title", "Renamed"},
    {"0.177.3", test::k_fixture_177_tool_call, "name, title", "Renamed|QA1-cur TOOLCALL list the files"},
    {"0.177.3", test::k_fixture_177_renamed, "name, title", "Renamed|QA3-cur thread to rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + std::string(c.id));
    TempHome th;
    CodexStore store(th.home);
    store.load_fixture(c.version);
    ASSERT_TRUE(rename(th, c.id, "Renamed"));
    // 0.124 takes the name of a thread it named itself from the rollout's last event.
    std::string rollout_path;
    for (const auto& e : fs::recursive_directory_iterator(store.home() / "sessions")) {
      if (e.path().filename().string().find(c.id) != std::string::npos) {
        rollout_path = e.path().string();
      }
    }
    const std::vector<std::string> lines = test::split_lines(test::read_text(rollout_path));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\{"payload":\{"thread_id":")" + std::string(c.id) +
                                                          R"(","thread_name":"Renamed","type":"thread_name_updated"\},"timestamp":"[^"]+","type":"event_msg"\})")))
      << lines.back();
    EXPECT_EQ(store.query("state_5.sqlite", "SELECT " + c.columns + " FROM threads WHERE id = '" + std::string(c.id) + "'"),
              std::vector<std::string>{c.expected});
    auto listed = codex_provider().list_sessions(ProviderEnv{th.home, nullptr});
    ASSERT_TRUE(listed);
    for (const SessionSummary& summary : *listed) {
      if (summary.id == c.id) {
        EXPECT_EQ(summary.title, "Renamed");
      }
    }
  }
}

TEST(CodexRename, AnUnknownThreadOrAFailingDatabaseChangesNothing)
{
  struct Case {
    std::string name;
    std::string id;
    std::function<void(const TwoThreads&)> arrange;
    std::string error;
  };
  const auto nothing = [](const TwoThreads&) {};
  const Case cases[] = {
    {"unknown id", "0194b0c2-9999-4999-8999-999999999999", nothing,
     "Codex session not found: 0194b0c2-9999-4999-8999-999999999999"},
    {"a fragment is not the id", "0194b0c2", nothing, "Codex session not found: 0194b0c2"},
    {"an empty id", "", nothing, "Codex session not found: "},
    {"a row that may not change", std::string(k_a), [](const TwoThreads& s) {
       // The trigger makes SQLite refuse the UPDATE. The index must then still hold just b's line,
       // so no new name may be left there when the row cannot change.
       s.store.exec_sql("CREATE TRIGGER keep BEFORE UPDATE ON threads BEGIN SELECT RAISE(ABORT, 'kept'); END");
     }, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoThreads s;
    const std::string index = line(k_b, "b") + "\n";
    s.store.write_index(index);
    c.arrange(s);
    auto r = rename(s.th, c.id, "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(s.store.index_text(), index);
    // Counts over the whole table, so a title written to the wrong thread, for instance through
    // the shared prefix, would show too.
    EXPECT_EQ(s.store.query("state_5.sqlite", "SELECT count(*) FROM threads WHERE title = 't'"),
              std::vector<std::string>{"0"});
  }
}

} // namespace
} // namespace quinvel
