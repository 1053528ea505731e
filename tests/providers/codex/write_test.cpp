/*
 * Runs the Codex provider's write_session against a temporary home and checks what it leaves on
 * disk: a rollout file under sessions, a line in the session index and, where a database exists, a
 * row in its threads table. The tests arrange the database, index or config first and write
 * afterwards, so that the import meets the state under test. write() hands back the id, the
 * rollout lines and the writing time, which are then compared across the three places. The last
 * two tests call codex_insert_thread_row directly and commit the row themselves.
 */
#include <cstdlib>
#include <functional>
#include <regex>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "providers/codex/operations.hpp"
#include "providers/codex/provider.hpp"
#include "providers/codex/threads_db.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "support/codex_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

using test::CodexStore;
using test::TempHome;

QuinvelMessage msg(Role role, std::vector<ContentBlock> content)
{
  QuinvelMessage m;
  m.id = "source-id";
  m.role = role;
  m.content = std::move(content);
  m.timestamp = UtcTime{1738314307, 0};
  return m;
}

// The order matters to the turn counts below. The first system message holds no text block, so it
// gives neither base instructions nor a turn; the second comes out as a developer turn of its own.
// User, assistant, tool and developer then share one turn, and the last user message opens the
// third.
QuinvelSession sample_session(std::optional<std::string> title)
{
  QuinvelSession s;
  s.session.id = "source-session";
  s.session.title = std::move(title);
  s.messages = {msg(Role::system, {ToolResultBlock{"x", "not instructions", std::nullopt}}),
                msg(Role::system, {TextBlock{"later system"}}),
                msg(Role::user, {TextBlock{"fix the bug"}}),
                msg(Role::assistant, {TextBlock{"done"}}),
                msg(Role::tool, {ToolResultBlock{"c1", "ok", std::nullopt}}),
                msg(Role::developer, {TextBlock{"dev"}}),
                msg(Role::user, {TextBlock{"thanks"}})};
  return s;
}

// Gives an empty list when the sessions folder is missing, because the iterator would throw there,
// and the failure tests need a list to check.
std::vector<fs::path> rollout_files(const CodexStore& store)
{
  std::vector<fs::path> out;
  if (!fs::exists(store.home() / "sessions")) {
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(store.home() / "sessions")) {
    if (e.is_regular_file()) {
      out.push_back(e.path());
    }
  }
  return out;
}

std::string quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// The identity is given with -c so that a commit works on a machine with no git user configured.
// ASSERT_TRUE needs a function that returns void, and its failure leaves only this helper: the
// calling test goes on.
void git(const fs::path& dir, std::vector<std::string> args)
{
  args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.com"});
  auto out = run_git(args);
  ASSERT_TRUE(out && out->success());
}

struct Written {
  std::string id;
  fs::path rollout;
  std::vector<std::string> lines;
  std::string time_text; // the writing time as written
};

// Finds the rollout by looking for the returned id in the file names, so earlier rollouts in the
// same store do not disturb it. A failed write is recorded with EXPECT and does not stop the
// caller.
Written write(const TempHome& th, const CodexStore& store, const QuinvelSession& session,
              const fs::path& target)
{
  auto id = codex_provider().write_session(ProviderEnv{th.home, nullptr}, session, target);
  EXPECT_TRUE(id) << id.error().display();
  Written w;
  w.id = id.value_or("");
  for (const fs::path& p : rollout_files(store)) {
    if (p.filename().string().find(w.id) != std::string::npos) {
      w.rollout = p;
    }
  }
  w.lines = test::split_lines(test::read_text(w.rollout));
  if (!w.lines.empty()) {
    auto header = json::parse(w.lines.front());
    if (header) {
      w.time_text = *header->string_at("timestamp");
    }
  }
  return w;
}

TEST(CodexWrite, WritesRolloutIndexLineAndThreadRowFromOneInstant)
{
  TempHome th;
  CodexStore store(th.home);
  store.create_threads_db();
  store.add_file("version.json", R"({"latest_version":"0.130.0"})");
  // The config names model twice, first with an empty value, and gives the effort under a longer
  // key. The row below expects 'o3' and 'low', so the empty line must not win and the longer key
  // must still count.
  store.add_file("config.toml", "model_provider = \"azure\"\nmodel = \"\"\nmodel = \"o3\"\n"
                                "model_reasoning_effort_extra = \"low\"\n");
  const Written w = write(th, store, sample_session("My title"), th.work);
  ASSERT_TRUE(std::regex_match(w.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  ASSERT_EQ(rollout_files(store).size(), 1u);

  // The file name, day folders, header and index line all come from the one writing time.
  std::smatch m;
  // Groups 1 to 6 are the date and time parts. Group 7, the fraction, is optional and stays out of
  // the file name; the offset must be written as +00:00, not Z.
  ASSERT_TRUE(std::regex_match(w.time_text, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?\+00:00)")));
  // Hyphens replace the colons of the time: 2025-01-31T09:05:07.25+00:00 gives
  // 2025-01-31T09-05-07.
  const std::string stamp = m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T" + m[4].str() + "-" + m[5].str() + "-" + m[6].str();
  EXPECT_EQ(w.rollout, store.home() / "sessions" / m[1].str() / m[2].str() / m[3].str() /
                         ("rollout-" + stamp + "-" + w.id + ".jsonl"));
  const std::string cwd = path_to_text(th.work);
  // Compared as exact text, so key order and spacing count too. The path goes in unescaped, which
  // fits only while the temporary path has no character that JSON escapes.
  EXPECT_EQ(w.lines.front(),
            R"({"payload":{"base_instructions":null,"cli_version":"0.130.0","cwd":")" + cwd +
              R"(","git":{"branch":"","commit_hash":""},"id":")" + w.id +
              R"(","model_provider":"azure","originator":"quinvel-cli","source":"cli","timestamp":")" +
              w.time_text + R"("},"timestamp":")" + w.time_text + R"(","type":"session_meta"})");
  EXPECT_EQ(store.index_text(), R"({"id":")" + w.id + R"(","thread_name":"My title","updated_at":")" +
                                  w.time_text + "\"}\n");

  const UtcTime written = *parse_rfc3339_lenient(w.time_text);
  const std::string secs = std::to_string(unix_seconds(written));
  const std::string millis = std::to_string(unix_millis(written));
  // Cells stand in table column order, and other tests pick them by index: 1 is the rollout path,
  // 6 the cwd, 7 the title, 16 the branch, 17 and 18 model and effort. The branch is 'main' here
  // although the header's branch is empty.
  const std::vector<std::string> expected_row = {
    quote(w.id), quote(path_to_text(w.rollout)), secs, secs, "'cli'", "'azure'", quote(cwd),
    "'My title'", quote(k_codex_sandbox_policy), "'on-request'", "0", "0", "0", "'0.130.0'",
    "'fix the bug'", "'enabled'", "'main'", "'o3'", "'low'", millis, millis};
  EXPECT_EQ(store.thread_rows(w.id), (std::vector<std::vector<std::string>>{expected_row}));
  // The row above is compared with this same constant and would follow a change to it unnoticed,
  // so its length is pinned separately.
  EXPECT_EQ(k_codex_sandbox_policy.size(), 126u);
}

TEST(CodexWrite, TurnsFollowTheHeaderWithOneIdPerTurn)
{
  TempHome th;
  CodexStore store(th.home);
  const Written w = write(th, store, sample_session(std::nullopt), th.work);
  // The header; the later system message as a developer turn of its own; the turn of
  // four messages; the turn of one.
  ASSERT_EQ(w.lines.size(), 1u + 4u + 9u + 5u);
  std::vector<std::string> turn_ids;
  // An id is added only where it differs from the one before, so a turn split by another would
  // raise the count: a, a, b, c gives three entries, a, b, a, c gives four. Records without a
  // turn_id are passed over.
  for (std::size_t i = 1; i < w.lines.size(); ++i) {
    auto record = json::parse(w.lines[i]);
    ASSERT_TRUE(record) << w.lines[i];
    if (const std::string* id = record->string_at_path({"payload", "turn_id"})) {
      if (turn_ids.empty() || turn_ids.back() != *id) {
        turn_ids.push_back(*id);
      }
    }
  }
  ASSERT_EQ(turn_ids.size(), 3u);
  EXPECT_NE(turn_ids[0], turn_ids[1]);
  EXPECT_NE(turn_ids[1], turn_ids[2]);
  EXPECT_NE(w.lines[3].find(R"("content":[{"text":"later system","type":"input_text"}],"role":"developer")"),
            std::string::npos) << w.lines[3];
  EXPECT_EQ(turn_ids[0].size(), 36u);
  // Without a title the first prompt names the thread.
  EXPECT_NE(store.index_text().find(R"("thread_name":"fix the bug")"), std::string::npos);
}

// A title that is set names the thread even when it is empty. Only without one does the first
// prompt count, and without a prompt a fixed text is used.
TEST(CodexWrite, ThreadNameAndBaseInstructionsFollowTheSession)
{
  struct Case {
    std::string name;
    QuinvelSession session;
    std::string thread_name;
    std::string base_instructions; // JSON text of the header's value
  };
  QuinvelSession empty;
  QuinvelSession empty_title;
  empty_title.session.title = "";
  empty_title.messages = {msg(Role::user, {TextBlock{"prompt"}})};
  QuinvelSession with_system;
  // The image stands first to show that the first text block is taken, not the first block. "more"
  // stays out of the base instructions, and with no user message there is no prompt to name the
  // thread.
  with_system.messages = {msg(Role::system, {ImageBlock{"image/png", "AA=="}, TextBlock{"rules"}, TextBlock{"more"}})};
  const Case cases[] = {
    {"no messages", empty, "Imported session", "null"},
    {"empty title stays", empty_title, "", "null"},
    {"first system text", with_system, "Imported session", R"({"text":"rules"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome th;
    CodexStore store(th.home);
    const Written w = write(th, store, c.session, th.work);
    auto header = json::parse(w.lines.front());
    ASSERT_TRUE(header);
    EXPECT_EQ(json::to_compact(*header->find_path({"payload", "base_instructions"})), c.base_instructions);
    auto index = json::parse(test::split_lines(store.index_text()).front());
    ASSERT_TRUE(index);
    EXPECT_EQ(*index->string_at("thread_name"), c.thread_name);
    if (c.session.messages.empty()) {
      EXPECT_EQ(w.lines.size(), 1u);
    }
  }
}

TEST(CodexWrite, GitInformationComesFromTheTargetRepository)
{
  TempHome th;
  CodexStore store(th.home);
  store.create_threads_db();
  const fs::path repo = th.work / "repo";
  fs::create_directories(repo);
  // -b fixes the branch name, which otherwise depends on the machine's git configuration. The
  // slash checks that the name is kept whole.
  git(repo, {"init", "-q", "-b", "feature/x"});
  git(repo, {"commit", "-q", "--allow-empty", "-m", "init"});
  const std::string head = *git_output_trimmed({"-C", repo.string(), "rev-parse", "HEAD"});

  const auto info = codex_git_info(path_to_text(repo));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->branch, "feature/x");
  EXPECT_EQ(info->commit_hash, head);
  // Outside a repository the result is present with both fields absent, whereas a missing git
  // program gives no result at all. The temporary folder must not lie inside a repository.
  const auto outside = codex_git_info(path_to_text(th.work));
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->branch, std::nullopt);
  EXPECT_EQ(outside->commit_hash, std::nullopt);

  const Written w = write(th, store, sample_session("t"), repo);
  EXPECT_NE(w.lines.front().find(R"("git":{"branch":"feature/x","commit_hash":")" + head + "\"}"),
            std::string::npos);
  ASSERT_EQ(store.thread_rows(w.id).size(), 1u);
  EXPECT_EQ(store.thread_rows(w.id)[0][16], "'feature/x'");
}

TEST(CodexWrite, WithoutGitTheHeaderHasEmptyTextsAndTheRowSaysMain)
{
  TempHome th;
  CodexStore store(th.home);
  store.create_threads_db();
  // Copied into a string because setenv may invalidate what getenv returned. Until PATH is put
  // back only EXPECT checks run: an ASSERT that returned early would leave later tests in this
  // process without git.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent-quinvel-path", 1);
  EXPECT_EQ(codex_git_info(path_to_text(th.work)).has_value(), false);
  const Written w = write(th, store, sample_session("t"), th.work);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(w.lines.front().find(R"("git":{"branch":"","commit_hash":""})"), std::string::npos);
  EXPECT_EQ(store.thread_rows(w.id).at(0)[16], "'main'");
}

TEST(CodexWrite, AppendingAfterAnUnterminatedLastLineKeepsBothThreadsListed)
{
  TempHome th;
  CodexStore store(th.home);
  const std::string old_line = R"({"id":"old-thread","thread_name":"old"})";
  store.write_index(old_line); // no final "\n"
  const Written w = write(th, store, sample_session("new"), th.work);
  const std::vector<std::string> lines = test::split_lines(store.index_text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], old_line);
  auto listed = codex_provider().list_sessions(ProviderEnv{th.home, nullptr});
  ASSERT_TRUE(listed) << listed.error().display();
  // The old thread has neither a rollout nor an updated_at and is still listed, after the dated
  // one.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, w.id); // newest first
  EXPECT_EQ((*listed)[0].source_path, path_to_text(w.rollout));
  EXPECT_EQ((*listed)[0].project_dir, path_to_text(th.work));
  EXPECT_EQ((*listed)[1].id, "old-thread");
}

TEST(CodexWrite, WithoutADatabaseOnlyTheRolloutAndIndexAppear)
{
  TempHome th;
  CodexStore store(th.home);
  const Written a = write(th, store, sample_session("t"), th.work);
  const Written b = write(th, store, sample_session("t"), th.work);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.rollout, b.rollout);
  EXPECT_FALSE(fs::exists(store.db_path()));
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(store.home())) {
    entries.push_back(e.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"session_index.jsonl", "sessions"}));
  EXPECT_EQ(test::split_lines(store.index_text()).size(), 2u);
}

// A failed registration takes the rollout and the index line back, so the thread is
// not listed and a retry makes no duplicate; other threads' lines stay.
TEST(CodexWrite, AFailedRegistrationLeavesNothing)
{
  struct Case {
    std::string name;
    std::function<void(const CodexStore&)> arrange;
    std::string error; // {db} is the database path
  };
  // Four cases fail on inserting the row, one already on opening, where a directory stands at the
  // database path. The messages end in SQLite's own text, apart from the trigger's "refused".
  const Case cases[] = {
    {"no threads table", [](const CodexStore& s) { s.create_empty_db(); },
     "Failed to insert thread into Codex SQLite: no such table: threads"},
    {"a foreign table", [](const CodexStore& s) { s.create_empty_db(); s.exec_sql("CREATE TABLE threads (id TEXT)"); },
     "Failed to insert thread into Codex SQLite: table threads has no column named rollout_path"},
    {"not a database", [](const CodexStore& s) { s.add_file("state_5.sqlite", std::string(4096, 'x')); },
     "Failed to insert thread into Codex SQLite: file is not a database"},
    {"no database can be opened there", [](const CodexStore& s) { fs::create_directories(s.db_path()); },
     "Failed to open Codex SQLite: {db}: unable to open database file"},
    {"a row that breaks a constraint", [](const CodexStore& s) {
       s.create_threads_db();
       s.exec_sql("CREATE TRIGGER refuse BEFORE INSERT ON threads BEGIN SELECT RAISE(ABORT, 'refused'); END");
     }, "Failed to insert thread into Codex SQLite: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome th;
    CodexStore store(th.home);
    // Compared byte for byte after the failure, so taking back the new line must not change or
    // reorder what was there.
    const std::string other = R"({"id":"other","thread_name":"kept","updated_at":"2025-01-31T09:05:07Z"})" "\n";
    store.write_index(other);
    c.arrange(store);
    auto r = codex_provider().write_session(ProviderEnv{th.home, nullptr}, sample_session("t"), th.work);
    ASSERT_FALSE(r);
    std::string error = c.error;
    if (auto at = error.find("{db}"); at != std::string::npos) {
      error.replace(at, 4, path_to_text(store.db_path()));
    }
    EXPECT_EQ(r.error().display(), error);
    EXPECT_TRUE(rollout_files(store).empty());
    EXPECT_EQ(store.index_text(), other);
  }
}

// A database that another connection keeps locked past the wait fails the import before
// anything shows, and a later retry writes exactly one thread.
TEST(CodexWrite, ALockedDatabaseLeavesNothingAndARetryWritesOneThread)
{
  TempHome th;
  CodexStore store(th.home);
  store.create_threads_db();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(store.db_path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto r = codex_provider().write_session(ProviderEnv{th.home, nullptr}, sample_session("t"), th.work);
  // The lock is released before the first check of the result, so a failed ASSERT cannot leave the
  // connection open and the retry below finds the database free.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Failed to insert thread into Codex SQLite: database is locked");
  EXPECT_TRUE(rollout_files(store).empty());
  EXPECT_FALSE(fs::exists(store.index_path()));

  const Written w = write(th, store, sample_session("t"), th.work);
  EXPECT_EQ(rollout_files(store).size(), 1u);
  EXPECT_EQ(test::split_lines(store.index_text()).size(), 1u);
  EXPECT_EQ(store.thread_count(), 1);
}

// name is copied into .name, not moved, because .first_prompt reads it afterwards: members are
// initialized in the order written.
CodexThreadRecord record(std::string id, std::string rollout, std::string cwd, std::string name, UtcTime at)
{
  return CodexThreadRecord{.id = std::move(id), .rollout_path = std::move(rollout), .cwd = std::move(cwd),
                           .name = name, .first_prompt = "prompt of " + name, .written_at = at,
                           .cli_version = "0.124.0", .model_provider = "openai", .model = std::nullopt,
                           .reasoning_effort = std::nullopt, .git_branch = "main"};
}

TEST(CodexThreadsDb, RegisteringAnExistingIdOnlyRenewsTheUpdateTimes)
{
  TempHome th;
  CodexStore store(th.home);
  store.create_threads_db();
  // The fractions show how times are cut: 999000000 ns after 1738400000 stays 1738400000 in the
  // seconds column and becomes 1738400000999 in milliseconds.
  const UtcTime first{1738314307, 250000000};
  const UtcTime second{1738400000, 999000000};
  for (const CodexThreadRecord& r : {record("t1", "/r1", "/w1", "first", first), record("t1", "/r2", "/w2", "second", second)}) {
    auto row = codex_insert_thread_row(store.home(), r);
    // Two levels are checked: an error leaves row without a value, and a home without a database
    // gives an empty inner value.
    ASSERT_TRUE(row && *row) << (row ? "no database" : row.error().display());
    ASSERT_TRUE((*row)->commit());
  }
  const auto rows = store.thread_rows("t1");
  // The second call had another path, cwd and name, yet these cells keep the first call's values;
  // only cells 3 and 20 take the new time.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "'/r1'");
  EXPECT_EQ(rows[0][2], "1738314307");
  EXPECT_EQ(rows[0][3], "1738400000");
  EXPECT_EQ(rows[0][6], "'/w1'");
  EXPECT_EQ(rows[0][7], "'first'");
  EXPECT_EQ(rows[0][17], "NULL"); // model and effort left to Codex
  EXPECT_EQ(rows[0][18], "NULL");
  EXPECT_EQ(rows[0][19], "1738314307250");
  EXPECT_EQ(rows[0][20], "1738400000999");
}

// 0.177's picker shows only rows with a preview and names threads by `name`; 0.124's
// table has neither column and takes the name as its title.
TEST(CodexThreadsDb, DisplayColumnsFollowTheTableOfEachVersion)
{
  struct Case {
    std::string version;
    std::string columns;
    std::string expected;
  };
  // The older table takes the name as its title, while the newer one has the prompt there and the
  // name in its own column. A row's columns come back joined with |.
  const Case cases[] = {
    {"0.124.0", "title, first_user_message", "Name|prompt of Name"},
    {"0.177.3", "title, first_user_message, preview, name", "prompt of Name|prompt of Name|prompt of Name|Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempHome th;
    CodexStore store(th.home);
    store.load_fixture(c.version);
    auto row = codex_insert_thread_row(store.home(), record("new", "/r", "/w", "Name", UtcTime{1738314307, 0}));
    ASSERT_TRUE(row && *row) << (row ? "no database" : row.error().display());
    ASSERT_TRUE((*row)->commit());
    EXPECT_EQ(store.query("state_5.sqlite", "SELECT " + c.columns + " FROM threads WHERE id = 'new'"),
              std::vector<std::string>{c.expected});
  }
}

} // namespace
} // namespace quinvel
