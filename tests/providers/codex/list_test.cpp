/*
 * Runs the Codex session listing on stores built in a temporary home and checks the merged
 * summaries. A thread's data can come from its rollout file, from index lines and from a database
 * row, and the tests fix which source wins for the title, the directory and the time of last
 * activity. Each test fills the store first and then lists it through one helper, which also
 * captures the warnings. Damaged or missing sources must reduce the detail of a listing without
 * making it fail. The last test compares against stores with known threads.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "providers/codex/provider.hpp"
#include "platform/utf8.hpp"
#include "support/codex_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

using test::codex_message_line;
using test::codex_meta_line;
using test::CodexStore;
using test::TempHome;

// The ids differ from their second group on and have the shape of a UUID. They serve as file name,
// header id, index id and row id, which is what joins the sources.
constexpr std::string_view k_a = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view k_b = "0194b0c2-2222-4bbb-8bbb-bbbbbbbbbbbb";
constexpr std::string_view k_c = "0194b0c2-3333-4ccc-8ccc-cccccccccccc";
constexpr std::string_view k_d = "0194b0c2-4444-4ddd-8ddd-dddddddddddd";

// A listing with its warnings.
struct Listed {
  Result<std::vector<SessionSummary>> summaries;
  std::string warnings;
};

// Warnings go to a local stream whose address the environment holds. Its text is copied out after
// the listing has run, so the result does not depend on the stream any more.
Listed list(const TempHome& th)
{
  std::ostringstream err;
  ProviderEnv env{th.home, &err};
  auto r = codex_provider().list_sessions(env);
  return Listed{std::move(r), err.str()};
}

// The arguments are pasted into JSON without escaping, so they must not contain quotes or
// backslashes. The same holds for the two helpers below.
std::string meta_with_cwd(std::string_view id, std::string_view cwd)
{
  return codex_meta_line(R"({"cwd":")" + std::string(cwd) + R"(","id":")" + std::string(id) + R"("})");
}

// The default time is 53 seconds after the one the header lines show in the results, 09:05:07, so
// a prompt normally sets the last activity.
std::string prompt(std::string_view text, std::string_view at = "2025-01-31T09:06:00Z")
{
  return codex_message_line("user", R"([{"text":")" + std::string(text) + R"(","type":"input_text"}])", at);
}

// The line ends with its own newline, so results can be joined directly into an index.
std::string index_line(std::string_view id, std::string_view name, std::string_view updated)
{
  return R"({"id":")" + std::string(id) + R"(","thread_name":")" + std::string(name) +
         R"(","updated_at":")" + std::string(updated) + "\"}\n";
}

// Returns a pointer into the given list, valid as long as that list lives, or null when the id is
// absent.
const SessionSummary* find(const std::vector<SessionSummary>& summaries, std::string_view id)
{
  for (const SessionSummary& s : summaries) {
    if (s.id == id) {
      return &s;
    }
  }
  return nullptr;
}

// Threads made by `codex exec` have no index line; the rollout files are the list.
TEST(CodexList, EveryRolloutIsListedJoinedWithTheIndexAndTheDatabase)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path ra = store.add_rollout(k_a, {meta_with_cwd(k_a, "/from-rollout-a")});
  const fs::path rb = store.add_rollout(k_b, {meta_with_cwd(k_b, "/from-rollout-b")});
  // The first user text is injected context, so the title must come from the second. Its later
  // time also puts this thread at the top.
  const fs::path rd = store.add_rollout(k_d, {meta_with_cwd(k_d, "/d"), prompt("<environment_context>x</environment_context>"),
                                              prompt("fix the parser", "2025-02-02T00:00:00Z")});
  store.create_threads_db();
  store.insert_thread(k_a, "/from-db-a");
  store.insert_thread(k_b, std::nullopt); // NULL cwd: the rollout's header decides
  // This row has a numeric id and no rollout, and it must add neither a summary nor a warning.
  store.exec_sql("INSERT INTO threads (id, rollout_path, created_at, updated_at, source, "
                 "model_provider, cwd, title, sandbox_policy, approval_mode) VALUES "
                 "(5, '', 0, 0, 'cli', 'openai', '/numeric-id', '', '', 'on-request')");
  // Unusable lines lie between good ones: a blank line, broken JSON, a missing id, a numeric id
  // and an array. They are dropped silently. The thread k_a has two lines, and its title comes
  // from the later one.
  store.write_index(
    index_line(k_a, "first", "2025-01-31T10:00:00.123456+08:00") + "\r\n   \nnot json\n"
    "{\"thread_name\":\"no id\"}\n{\"id\":7}\n[1,2]\n"
    "{\"updated_at\":5,\"id\":\"" + std::string(k_b) + "\",\"thread_name\":\"\"}\r\n"
    "{\"id\":\"" + std::string(k_c) + "\",\"updated_at\":\"yesterday\"}\n" +
    index_line(k_a, "second", "2025-01-31T09:00:00Z"));
  const Listed r = list(th);
  ASSERT_TRUE(r.summaries) << r.summaries.error().display();
  EXPECT_EQ(r.warnings, "");
  // Newest first; the rollouts' record times count as activity too.
  const SessionSummary d{1738454400000, std::string(k_d), "fix the parser", "/d", path_to_text(rd)};
  // The index times, 02:00 and 09:00 UTC, are older than the header record at 09:05:07, so the
  // record gives 1738314307000. The directory comes from the database even though the header names
  // another.
  const SessionSummary a{1738314307000, std::string(k_a), "second", "/from-db-a", path_to_text(ra)};
  // The empty name in the index is kept as an empty title, which is not the same as having none.
  const SessionSummary b{1738314307000, std::string(k_b), "", "/from-rollout-b", path_to_text(rb)};
  // Known from the index alone, this thread is still listed. Its time cannot be parsed, so it has
  // none and comes last.
  const SessionSummary c{std::nullopt, std::string(k_c), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(*r.summaries, (std::vector<SessionSummary>{d, a, b, c}));
}

TEST(CodexList, WithoutAnIndexOrDatabaseTheRolloutsAreStillListed)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path ra = store.add_rollout(k_a, {meta_with_cwd(k_a, "/p"), prompt("hello")});
  store.add_rollout(k_b, {"{}"}); // no header: the file name holds the id
  store.add_file("archived_sessions/notes.jsonl", "{}\n"); // no thread at all
  const Listed r = list(th);
  ASSERT_TRUE(r.summaries) << r.summaries.error().display();
  // The notes file lies in a folder that is searched, but it must not count as a third thread.
  ASSERT_EQ(r.summaries->size(), 2u);
  EXPECT_EQ(r.summaries->front(), (SessionSummary{1738314360000, std::string(k_a), "hello", "/p", path_to_text(ra)}));
  EXPECT_EQ(r.summaries->back().id, k_b);
  EXPECT_EQ(r.summaries->back().title, std::nullopt);
}

// One summary per thread, whatever the number of its files and index lines.
TEST(CodexList, AThreadIsListedOnceFromItsFirstFile)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path live = store.add_rollout(k_a, {meta_with_cwd(k_a, "/live")});
  // The same thread lies in both folders, and the summary must take its path and directory from
  // the live copy.
  store.add_rollout(k_a, {meta_with_cwd(k_a, "/archived")}, "archived_sessions");
  store.write_index(index_line(k_a, "one", "2025-01-31T09:00:00Z") + index_line(k_a, "two", "2025-01-31T09:00:00Z"));
  const Listed r = list(th);
  ASSERT_TRUE(r.summaries);
  ASSERT_EQ(r.summaries->size(), 1u);
  EXPECT_EQ(r.summaries->front().source_path, path_to_text(live));
  EXPECT_EQ(r.summaries->front().project_dir, "/live");
}

// The name Codex shows: 0.177's `name` column, else the index's newest line, else the
// row's title, else the first prompt (injected context is no prompt).
TEST(CodexList, TheTitleIsTheNameCodexShows)
{
  struct Case {
    std::string name;
    std::optional<std::string> row_name;
    std::optional<std::string> row_title;
    std::vector<std::string> index_names;
    std::optional<std::string> expected;
  };
  // Each row removes the source that won before it. An empty row name counts as no name, and an
  // empty row title leads on to the first prompt, past the AGENTS.md text.
  const Case cases[] = {
    {"row name first", "row name", "row title", {"old", "new"}, "row name"},
    {"newest index line", std::nullopt, "row title", {"old", "new"}, "new"},
    {"empty row name", "", "row title", {"old"}, "old"},
    {"row title", std::nullopt, "row title", {}, "row title"},
    {"first prompt", std::nullopt, "", {}, "the real prompt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome th;
    CodexStore store(th.home);
    // The fixture provides a threads table that has the name column. Its rows are deleted, but its
    // rollout files may still be listed, so the thread is looked up by id and not by count.
    store.load_fixture("0.177.3");
    store.exec_sql("DELETE FROM threads");
    store.add_rollout(k_a, {meta_with_cwd(k_a, "/p"), prompt("# AGENTS.md instructions for /p"), prompt("the real prompt")});
    store.insert_thread(k_a, "/p");
    // With the fixture's rows gone the table has one row, so the update needs no condition. Values
    // are put between single quotes as they are and must contain none themselves.
    store.exec_sql("UPDATE threads SET name = " + (c.row_name ? "'" + *c.row_name + "'" : std::string("NULL")) +
                   ", title = '" + c.row_title.value_or("") + "'");
    std::string index;
    for (const std::string& n : c.index_names) {
      index += index_line(k_a, n, "2025-01-31T09:00:00Z");
    }
    store.write_index(index);
    const Listed r = list(th);
    ASSERT_TRUE(r.summaries);
    const SessionSummary* s = find(*r.summaries, k_a);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->title, c.expected);
  }
}

// A resumed thread is as recent as its last use, wherever that is recorded.
TEST(CodexList, LastActivityIsTheNewestOfIndexRowAndLastRecord)
{
  struct Case {
    std::string name;
    std::vector<std::string> index_times;
    std::optional<std::string> row_ms;
    std::optional<std::string> row_seconds;
    std::string last_record;
    std::int64_t expected;
  };
  // In each row a different source has the latest time, and that one must win. In the second row
  // the newer index line comes first, so the maximum counts and not the last line. The last row
  // has no milliseconds, and its 1750000000 seconds become 1750000000000.
  const Case cases[] = {
    {"the last record", {"2025-01-31T00:00:00Z"}, "1738281600000", std::nullopt, "2025-03-01T00:00:00Z", 1740787200000},
    {"the newest index line", {"2025-04-01T00:00:00Z", "2025-01-01T00:00:00Z"}, std::nullopt, std::nullopt,
     "2025-01-31T00:00:00Z", 1743465600000},
    {"the row in milliseconds", {}, "1750000000123", "1", "2025-01-31T00:00:00Z", 1750000000123},
    {"the row in seconds", {}, std::nullopt, "1750000000", "2025-01-31T00:00:00Z", 1750000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome th;
    CodexStore store(th.home);
    store.create_threads_db();
    // The last record is an event and not a message, yet its time counts. The empty line after it
    // must not hide it from a search that starts at the end of the file.
    store.add_rollout(k_a, {meta_with_cwd(k_a, "/p"), prompt("q"),
                            R"({"payload":{"type":"task_complete"},"timestamp":")" + c.last_record + R"(","type":"event_msg"})",
                            ""});
    store.insert_thread(k_a, "/p");
    // Both columns are set in every row, with NULL or 0 when unused, so no time from the insert
    // can affect the result.
    store.exec_sql("UPDATE threads SET updated_at_ms = " + c.row_ms.value_or("NULL") +
                   ", updated_at = " + c.row_seconds.value_or("0"));
    std::string index;
    for (const std::string& t : c.index_times) {
      index += index_line(k_a, "n", t);
    }
    store.write_index(index);
    const Listed r = list(th);
    ASSERT_TRUE(r.summaries);
    ASSERT_EQ(r.summaries->size(), 1u);
    EXPECT_EQ(r.summaries->front().last_active_ms, c.expected);
  }
}

TEST(CodexList, TheLastRecordIsFoundBehindALongLine)
{
  TempHome th;
  CodexStore store(th.home);
  // 200 KiB is longer than the part of the file that is searched from its end.
  const std::string long_output(200 * 1024, 'x');
  store.add_rollout(k_a, {meta_with_cwd(k_a, "/p"),
                          codex_message_line("tool", "\"" + long_output + "\"", "2025-01-31T10:00:00Z"),
                          R"({"payload":{},"timestamp":"2025-01-31T11:00:00Z","type":"event_msg"})"});
  store.add_rollout(k_b, {meta_with_cwd(k_b, "/p"),
                          codex_message_line("tool", "\"" + long_output + "\"", "2025-01-31T10:00:00Z")});
  const Listed r = list(th);
  ASSERT_TRUE(r.summaries);
  ASSERT_EQ(r.summaries->size(), 2u);
  // The short record after the long line is found: 1738321200000 is 11:00:00Z.
  EXPECT_EQ(find(*r.summaries, k_a)->last_active_ms, 1738321200000);
  // Its last line is longer than the window: the thread is at least as recent as its start.
  EXPECT_EQ(find(*r.summaries, k_b)->last_active_ms, 1738314307000);
}

TEST(CodexList, DirectoryComesOnlyFromAHeaderWithinTheFirstFiveLines)
{
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<std::string> expected;
  };
  const std::string other = R"({"type":"event_msg","payload":{}})";
  // The header may be on the fifth line but not on the sixth. An empty or broken line ends the
  // search, even with a good header right after it. The first header found is final: if its
  // directory is no string, a later header is not tried.
  const Case cases[] = {
    {"header first", {meta_with_cwd(k_a, "/p")}, "/p"},
    {"header fifth", {other, other, other, other, meta_with_cwd(k_a, "/p5")}, "/p5"},
    {"header sixth", {other, other, other, other, other, meta_with_cwd(k_a, "/p6")}, std::nullopt},
    {"empty first line", {"", meta_with_cwd(k_a, "/p")}, std::nullopt},
    {"broken line before header", {"{", meta_with_cwd(k_a, "/p")}, std::nullopt},
    {"cwd not a string", {codex_meta_line(R"({"cwd":3})"), meta_with_cwd(k_a, "/later")}, std::nullopt},
    {"payload not an object", {codex_meta_line("[]")}, std::nullopt},
    {"no lines", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome th;
    CodexStore store(th.home);
    store.add_rollout(k_a, c.lines);
    const Listed r = list(th);
    ASSERT_TRUE(r.summaries) << r.summaries.error().display();
    ASSERT_EQ(r.summaries->size(), 1u);
    // Even a rollout without lines is listed, so the id must come from the file name in that case.
    EXPECT_EQ(r.summaries->front().id, k_a);
    EXPECT_EQ(r.summaries->front().project_dir, c.expected);
  }
}

// A database that cannot be used is named in one warning; the directories then come
// from the rollouts and the rest of the listing goes on.
TEST(CodexList, AnUnusableDatabaseWarnsOnceAndTheListingGoesOn)
{
  struct Case {
    std::string name;
    // Each row damages the database in its own way through this function, which runs after the
    // rollout has been added.
    std::function<void(const CodexStore&)> arrange;
    std::string problem;
  };
  const Case cases[] = {
    {"no table", [](const CodexStore& s) { s.create_empty_db(); }, "no such table: threads"},
    {"not a database", [](const CodexStore& s) { s.add_file("state_5.sqlite", std::string(4096, 'j')); },
     "file is not a database"},
    {"a foreign table", [](const CodexStore& s) { s.create_empty_db(); s.exec_sql("CREATE TABLE threads (id TEXT, title TEXT)"); },
     "no such column: cwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome th;
    CodexStore store(th.home);
    store.add_rollout(k_a, {meta_with_cwd(k_a, "/p")});
    c.arrange(store);
    store.write_index(index_line(k_a, "a", "2025-01-31T09:00:00Z"));
    const Listed r = list(th);
    ASSERT_TRUE(r.summaries) << r.summaries.error().display();
    // Comparing the whole captured text, including the final newline, also proves that there is
    // just one warning.
    EXPECT_EQ(r.warnings, "Warning: failed to read " + path_to_text(store.db_path()) + ": " + c.problem + "\n");
    ASSERT_EQ(r.summaries->size(), 1u);
    EXPECT_EQ(r.summaries->front().project_dir, "/p");
    // The title still comes from the index, so the database error did not stop the later sources
    // from being read.
    EXPECT_EQ(r.summaries->front().title, "a");
  }
}

// One bad byte breaks one line: an index line, a title or a directory with bad bytes.
TEST(CodexList, BadBytesCostOneIndexLineAndShowAsReplacementCharacters)
{
  TempHome th;
  CodexStore store(th.home);
  // The byte FF is never valid in UTF-8. In a directory it is replaced and the thread is kept.
  store.add_rollout(k_a, {codex_meta_line("{\"cwd\":\"/p\xff\",\"id\":\"" + std::string(k_a) + "\"}")});
  store.add_rollout(k_b, {meta_with_cwd(k_b, "/b")});
  store.create_threads_db();
  store.insert_thread(k_b, "/b");
  // The cast stores raw bytes as text, which a normal string literal could not do here. The table
  // has one row, so just k_b gets this title.
  store.exec_sql("UPDATE threads SET title = CAST(X'5469746C65FF' AS TEXT)");
  // The middle line has a broken two-byte sequence. If it were accepted, it would replace "named"
  // as the later line for the same thread. The line for k_c comes after it and shows that reading
  // continues.
  store.write_index(index_line(k_a, "named", "2025-01-31T09:00:00Z") + "{\"id\":\"" + std::string(k_a) +
                    "\",\"thread_name\":\"\xc3\x28\"}\n" + index_line(k_c, "c", "2025-01-31T09:00:00Z"));
  const Listed r = list(th);
  ASSERT_TRUE(r.summaries) << r.summaries.error().display();
  EXPECT_EQ(r.warnings, "");
  ASSERT_EQ(r.summaries->size(), 3u);
  EXPECT_EQ(find(*r.summaries, k_a)->title, "named");
  EXPECT_EQ(find(*r.summaries, k_a)->project_dir, "/p\xEF\xBF\xBD");
  EXPECT_EQ(find(*r.summaries, k_b)->title, "Title\xEF\xBF\xBD");
  EXPECT_NE(find(*r.summaries, k_c), nullptr);
}

TEST(CodexList, AnIndexThatCannotBeReadWarnsAndTheRolloutsAreListed)
{
  TempHome th;
  CodexStore store(th.home);
  store.add_rollout(k_a, {meta_with_cwd(k_a, "/p")});
  // A directory in place of the index can be opened but not read as a file, which gives the system
  // error expected below.
  fs::create_directories(store.index_path());
  const Listed r = list(th);
  ASSERT_TRUE(r.summaries) << r.summaries.error().display();
  EXPECT_EQ(r.warnings,
            "Warning: failed to read " + path_to_text(store.index_path()) + ": Is a directory (os error 21)\n");
  ASSERT_EQ(r.summaries->size(), 1u);
  EXPECT_EQ(r.summaries->front().id, k_a);
}

// Every prefix of an index lists; a cut line is never half a summary.
TEST(CodexList, EveryTruncationOfTheIndexLists)
{
  TempHome th;
  CodexStore store(th.home);
  store.add_rollout(k_a, {meta_with_cwd(k_a, "/p")});
  // The first line has a two-byte character and ends in a carriage return and newline, so some
  // cuts fall inside the character and others between the two line ends.
  const std::string full = "{\"id\":\"" + std::string(k_a) + "\",\"thread_name\":\"caf\xc3\xa9\"}\r\n" +
                           "{\"id\":\"" + std::string(k_b) + "\",\"updated_at\":\"2025-01-31T09:05:07Z\"}\n";
  // The range includes 0 and the full size, so the empty index and the complete one are covered
  // too.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // Each round writes the index of the same store again, and the rollout stays as it is.
    store.write_index(std::string_view(full).substr(0, n));
    const Listed r = list(th);
    ASSERT_TRUE(r.summaries) << n;
    EXPECT_EQ(r.warnings, "") << n;
    ASSERT_LE(r.summaries->size(), 2u) << n;
    // The rollout alone is enough to list k_a, so it must be present even when its index line is
    // cut.
    EXPECT_NE(find(*r.summaries, k_a), nullptr) << n;
    for (const SessionSummary& s : *r.summaries) {
      // An id cut short would show up here as an unknown thread.
      EXPECT_TRUE(s.id == k_a || s.id == k_b) << n;
    }
  }
}

// On the stores Codex wrote, the list holds exactly the threads Codex lists, with the
// names it shows (its app server's thread/list gives the same).
TEST(CodexList, ListsTheFixtureThreadsAsCodexDoes)
{
  struct Case {
    std::string version;
    std::vector<std::pair<std::string_view, std::string>> threads; // newest first
  };
  // The order of the threads is part of the expectation, because the loop below compares by
  // position.
  const Case cases[] = {
    {"0.124.0",
     {{test::k_fixture_124_renamed, "QN2-124 second name \xE2\x9C\x93"},
      {test::k_fixture_124_resumed, "QA2-124 first turn REASON"},
      {test::k_fixture_124_tool_call, "QA1-124 TOOLCALL list the files"}}},
    {"0.177.3",
     {{test::k_fixture_177_code_mode, "QA4-cur TOOLCALL code mode"},
      {test::k_fixture_177_renamed, "QN2-cur second name \xE2\x9C\x93"},
      {test::k_fixture_177_resumed, "QA2-cur first turn REASON"},
      {test::k_fixture_177_tool_call, "QA1-cur TOOLCALL list the files"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempHome th;
    CodexStore store(th.home);
    store.load_fixture(c.version);
    const Listed r = list(th);
    ASSERT_TRUE(r.summaries) << r.summaries.error().display();
    EXPECT_EQ(r.warnings, "");
    // The equal count makes the indexing below valid and rules out extra threads from the fixture.
    ASSERT_EQ(r.summaries->size(), c.threads.size());
    for (std::size_t i = 0; i < c.threads.size(); ++i) {
      const SessionSummary& s = (*r.summaries)[i];
      EXPECT_EQ(s.id, c.threads[i].first);
      EXPECT_EQ(s.title, c.threads[i].second);
      EXPECT_EQ(s.project_dir, "/home/user/code/proj");
      ASSERT_TRUE(s.source_path);
      // The rollout's path must contain the thread's id, which shows that the summary was joined
      // with the right file.
      EXPECT_NE(s.source_path->find(s.id), std::string::npos);
    }
  }
}

} // namespace
} // namespace quinvel
