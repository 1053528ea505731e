/*
 * Checks what writing a session leaves in an OpenCode store and what reading it back returns.
 * Sessions are built in memory with message and session_of, written through the provider, and then
 * compared as database rows, as storage files or as the session read again. With a database the
 * rows are the whole result; without one the same session becomes JSON files and a warning is
 * printed. Writes that fail must leave no trace in either place. Ids, slugs and some times are new
 * on every run, so expected texts carry placeholders that fill replaces with the values found in
 * the store.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "providers/opencode/store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

using test::OpenCodeHome;
using test::OpenCodeRow;

// Milliseconds since the Unix epoch. Messages add small offsets to it, so a stored time tells
// which source message it came from.
constexpr std::int64_t k_t0 = 1700000000000;

// Builds a message whose metadata is absent unless a model or a provider is given, so tests can
// cover both kinds. All messages get the same id; the written rows must therefore have ids of
// their own.
QuinvelMessage message(Role role, std::int64_t ms, std::vector<ContentBlock> content,
                       std::optional<std::string> model = std::nullopt,
                       std::optional<std::string> provider = std::nullopt)
{
  QuinvelMessage m;
  m.id = "ignored";
  m.role = role;
  m.timestamp = *utc_from_unix_millis(ms);
  m.content = std::move(content);
  if (model || provider) {
    MessageMetadata meta;
    meta.model = model;
    if (provider) {
      meta.source = SourceMetadata{.provider = *provider, .original_id = {}, .original_role = {}};
    }
    m.metadata = meta;
  }
  return m;
}

// The title has three distinct cases: a text is stored as it is, an empty one stays empty, and a
// missing one is replaced by "Imported session".
QuinvelSession session_of(std::vector<QuinvelMessage> messages,
                          std::optional<std::string> title = "T")
{
  QuinvelSession s;
  s.session.id = "source-id";
  s.session.title = std::move(title);
  s.messages = std::move(messages);
  return s;
}

// Replaces each "@key@" of the template.
std::string fill(std::string text, const std::map<std::string, std::string>& values)
{
  for (const auto& [key, value] : values) {
    const std::string token = "@" + key + "@";
    // The search goes on behind the inserted value, so a value that contained its own token could
    // not loop forever. The closing "@" keeps names apart: "@T3@" does not match inside "@T3r@".
    for (std::size_t pos = text.find(token); pos != std::string::npos;
         pos = text.find(token, pos + value.size())) {
      text.replace(pos, token.size(), value);
    }
  }
  return text;
}

// Takes one column of a query result, the first by default. SQL NULL becomes the text "NULL", so
// it can stand in a list of expected strings and differs from an empty text.
std::vector<std::string> column(const std::vector<OpenCodeRow>& rows, std::size_t i = 0)
{
  std::vector<std::string> out;
  for (const OpenCodeRow& r : rows) {
    out.push_back(r.at(i).value_or("NULL"));
  }
  return out;
}

// One session with every role and block kind, with and without metadata.
QuinvelSession rich_session()
{
  json::Value input;
  // Set in the order b, a on purpose: the stored text is expected with sorted keys, as
  // {"a":2,"b":1}.
  input.set("b", 1);
  input.set("a", 2);
  // The messages are one second apart, so an offset such as 2000 identifies the third one wherever
  // its time turns up.
  return session_of({
    message(Role::user, k_t0, {TextBlock{"hello"}}, "claude-x", "claude"),
    message(Role::system, k_t0 + 1000, {TextBlock{"sys"}}),
    message(
      Role::assistant, k_t0 + 2000,
      {ThinkingBlock{"think", "sig"}, TextBlock{"answer"}, ToolUseBlock{"call_1", "bash", input}},
      "gpt-5", "codex"),
    message(Role::tool, k_t0 + 3000, {ToolResultBlock{"call_1", "failed!", true}}),
    message(Role::developer, k_t0 + 4000, {TextBlock{"dev"}}),
    message(Role::assistant, k_t0 + 5000,
            {ImageBlock{"image/png", "QUJD"}, FileBlock{"a.txt", "body"},
             ToolResultBlock{"c9", "fine", false}, ToolUseBlock{"c10", "ls", std::nullopt}}),
  });
}

TEST(OpenCodeWrite, RichSessionRowsAndDataTexts)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home);
  const std::filesystem::path dir = h.temp.work;
  auto id = h.provider.write_session(h.env, rich_session(), dir);
  ASSERT_TRUE(id) << id.error().display();
  // The warning belongs to writing without a database, so nothing may be printed here.
  EXPECT_EQ(h.err.str(), "");
  // With a database the rows are the whole session.
  EXPECT_FALSE(std::filesystem::exists(h.storage()));

  const auto sessions = test::opencode_query(
    h.temp.home, "SELECT id, project_id, directory, title, version, time_created = time_updated, "
                 "typeof(time_created), slug FROM session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(column(sessions, 0), std::vector<std::string>{*id});
  // The slice leaves out the id, checked above, and the slug at the end, which is random. The "1"
  // is SQLite's true for equal creation and update times.
  EXPECT_EQ((OpenCodeRow(sessions[0].begin() + 1, sessions[0].end() - 1)),
            (OpenCodeRow{"global", dir.string(), "T", "1.3.17", "1", "integer"}));

  // Sorted by id, messages come back in written order, and so do parts. The system
  // message is left out, and so is the tool message whose result went into its call.
  const auto messages = test::opencode_query(
    h.temp.home,
    "SELECT id, session_id, time_created, time_updated, data FROM message ORDER BY id");
  ASSERT_EQ(messages.size(), 4u);
  std::map<std::string, std::string> v{{"D", dir.string()}};
  // The offsets of the four stored messages. 1000 and 3000 are missing because the system message
  // and the answered tool message get no row.
  const std::int64_t offsets[] = {0, 2000, 4000, 5000};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Collects the values for the placeholders: m is the message id, T its time and P the time of
    // its parts, one millisecond later. For the second row T1 is 1700000002000 and P1 is
    // 1700000002001.
    v["m" + std::to_string(i)] = *messages[i][0];
    EXPECT_EQ(messages[i][1], *id);
    EXPECT_EQ(messages[i][2], std::to_string(k_t0 + offsets[i]));
    EXPECT_EQ(messages[i][2], messages[i][3]);
    v["T" + std::to_string(i)] = *messages[i][2];
    v["P" + std::to_string(i)] = std::to_string(k_t0 + offsets[i] + 1);
  }
  // The time of the tool message lives on as the end of the call it answered, so call_1 runs from
  // P1 to 1700000003000.
  v["T3r"] = std::to_string(k_t0 + 3000);
  // Keys are sorted in all of them. The developer message is stored as a user message, an
  // assistant message names the user message before it as parentID, and a message without metadata
  // gets the model "unknown" of the provider "opencode".
  const std::vector<std::string> expected_messages = {
    fill(R"({"agent":"build","model":{"modelID":"claude-x","providerID":"claude"},)"
         R"("modelID":"claude-x","providerID":"claude","role":"user","time":{"created":@T0@}})",
         v),
    fill(R"({"agent":"build","cost":0,"mode":"build","modelID":"gpt-5","parentID":"@m0@",)"
         R"("path":{"cwd":"@D@","root":"@D@"},"providerID":"codex","role":"assistant",)"
         R"("time":{"completed":@T1@,"created":@T1@},)"
         R"("tokens":{"cache":{"read":0,"write":0},"input":0,"output":0,"reasoning":0}})",
         v),
    fill(R"({"agent":"build","model":{"modelID":"unknown","providerID":"opencode"},"role":"user",)"
         R"("time":{"created":@T2@}})",
         v),
    fill(R"({"agent":"build","cost":0,"mode":"build","modelID":"unknown","parentID":"@m2@",)"
         R"("path":{"cwd":"@D@","root":"@D@"},"providerID":"opencode","role":"assistant",)"
         R"("time":{"completed":@T3@,"created":@T3@},)"
         R"("tokens":{"cache":{"read":0,"write":0},"input":0,"output":0,"reasoning":0}})",
         v),
  };
  EXPECT_EQ(column(messages, 4), expected_messages);

  const auto parts = test::opencode_query(
    h.temp.home,
    "SELECT message_id, session_id, time_created, time_updated, data FROM part ORDER BY id");
  // An entry is the message id, the creation time and the data, joined by spaces just as the loop
  // below joins the row. The signature "sig" of the thinking block appears nowhere, so it is lost
  // in the store.
  const std::vector<std::string> expected_parts = {
    "@m0@ @P0@ "
    R"({"text":"hello","type":"text"})",
    "@m1@ @P1@ "
    R"({"text":"think","time":{"end":@P1@,"start":@P1@},"type":"reasoning"})",
    "@m1@ @P1@ "
    R"({"text":"answer","type":"text"})",
    // The call and the result that answers it, as OpenCode keeps a failed call.
    "@m1@ @P1@ "
    R"({"callID":"call_1","state":{"error":"failed!","input":{"a":2,"b":1},"status":"error",)"
    R"("time":{"end":@T3r@,"start":@P1@}},"tool":"bash","type":"tool"})",
    "@m2@ @P2@ "
    R"({"text":"dev","type":"text"})",
    "@m3@ @P3@ "
    R"({"filename":"image.png","mime":"image/png","type":"file","url":"data:image/png;base64,QUJD"})",
    // A file with content is attached as OpenCode attaches one.
    "@m3@ @P3@ "
    R"({"synthetic":true,"text":"Called the Read tool with the following input: )"
    R"({\"filePath\":\"@D@/a.txt\"}","type":"text"})",
    "@m3@ @P3@ "
    R"({"synthetic":true,"text":"<path>@D@/a.txt</path>\n<type>file</type>\n<content>body</content>",)"
    R"("type":"text"})",
    "@m3@ @P3@ "
    R"({"filename":"a.txt","mime":"text/plain","type":"file","url":"file://@D@/a.txt"})",
    // A result whose call is not in the session stays as text.
    "@m3@ @P3@ "
    R"({"text":"[Tool Result (id=c9)]\nfine","type":"text"})",
    // A call that never got a result failed, as OpenCode says of an interrupted one.
    "@m3@ @P3@ "
    R"({"callID":"c10","state":{"error":"[Tool execution was interrupted]","input":{},)"
    R"("status":"error","time":{"end":@P3@,"start":@P3@}},"tool":"ls","type":"tool"})",
  };
  // The sizes have to match before the loop, which indexes both lists with the same counter.
  ASSERT_EQ(parts.size(), expected_parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i][1], *id);
    EXPECT_EQ(parts[i][2], parts[i][3]);
    EXPECT_EQ(*parts[i][0] + " " + *parts[i][2] + " " + *parts[i][4], fill(expected_parts[i], v))
      << i;
  }
}

TEST(OpenCodeWrite, WithoutDatabaseFilesOpenCodeCanImportAndAWarning)
{
  OpenCodeHome h;
  // The time lies 1.5 seconds before the epoch and the title is missing, so both edge cases pass
  // through the file format in one write.
  auto id = h.provider.write_session(
    h.env, session_of({message(Role::user, -1500, {TextBlock{"old"}})}, std::nullopt), "/x");
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(h.err.str(), "Warning: there is no OpenCode database in " + h.data().string() +
                           "; the session is written as storage files, which only an OpenCode "
                           "that imports storage on its first start will show\n");
  // The write must not create a database of its own; the warning speaks of a store without one.
  EXPECT_FALSE(std::filesystem::exists(test::opencode_db(h.temp.home)));

  const std::filesystem::path session_file = h.storage() / "session" / "global" / (*id + ".json");
  const std::string text = test::read_text(session_file);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  // The session's time comes from the clock during the write, so it is read from the file first.
  // The same value must then appear in the project file, which shows that both got one common
  // time.
  const std::string created = std::to_string(*parsed->find_path({"time", "created"})->if_int64());
  EXPECT_EQ(text, fill("{\n  \"directory\": \"/x\",\n  \"id\": \"@S@\",\n"
                       "  \"projectID\": \"global\",\n  \"slug\": \"@slug@\",\n"
                       "  \"time\": {\n    \"created\": @C@,\n    \"updated\": @C@\n  },\n"
                       "  \"title\": \"Imported session\",\n  \"version\": \"1.3.17\"\n}",
                       {{"S", *id}, {"slug", *parsed->string_at("slug")}, {"C", created}}));
  // Without its project OpenCode's first start drops the session as an orphan.
  EXPECT_EQ(test::read_text(h.storage() / "project" / "global.json"),
            fill("{\n  \"id\": \"global\",\n  \"sandboxes\": [],\n  \"time\": {\n"
                 "    \"created\": @C@,\n    \"updated\": @C@\n  },\n  \"worktree\": \"/\"\n}",
                 {{"C", created}}));

  // Negative times stay negative, and the session reads back whole.
  auto back = h.provider.read_session(h.env, *id);
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->messages.size(), 1u);
  EXPECT_EQ(back->messages[0].timestamp, *utc_from_unix_millis(-1500));
  EXPECT_EQ(back->messages[0].content, std::vector<ContentBlock>{TextBlock{"old"}});
  EXPECT_EQ(back->session.title, "Imported session");

  // A second write finds the project file and leaves it as it is.
  const std::string project = test::read_text(h.storage() / "project" / "global.json");
  // A session without messages is still written, and although its folder is another one it also
  // goes to the global project.
  ASSERT_TRUE(h.provider.write_session(h.env, session_of({}), "/y"));
  EXPECT_EQ(test::read_text(h.storage() / "project" / "global.json"), project);
}

// Checks which parentID the stored messages get. The first assistant message has no user message
// before it and names itself; the third row names the second, a tool message stored with the role
// user; the fifth names the fourth. User messages have none, while a tool message names the user
// row before it if there is one, as in the last row.
TEST(OpenCodeWrite, ParentIdChain)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home);
  const std::vector<Role> roles = {Role::assistant, Role::tool,      Role::assistant,
                                   Role::user,      Role::assistant, Role::tool};
  std::vector<QuinvelMessage> messages;
  for (Role r : roles) {
    // One time for all: only the ids keep them in order.
    messages.push_back(message(r, k_t0, {TextBlock{"x"}}));
  }
  auto id = h.provider.write_session(h.env, session_of(messages, ""), "/x");
  ASSERT_TRUE(id);
  // Equal times leave the id to decide the order, so this query fails the test if ids do not rise
  // in written order.
  const auto rows = test::opencode_query(
    h.temp.home, "SELECT id, json_extract(data, '$.parentID'), json_extract(data, '$.role') "
                 "FROM message ORDER BY time_created, id");
  ASSERT_EQ(rows.size(), 6u);
  const std::vector<std::string> ids = column(rows, 0);
  EXPECT_EQ(column(rows, 1),
            (std::vector<std::string>{ids[0], "NULL", ids[1], "NULL", ids[3], ids[3]}));
  EXPECT_EQ(column(rows, 2), (std::vector<std::string>{"assistant", "user", "assistant", "user",
                                                       "assistant", "user"}));
  // An empty title is a title and stays empty; the default is for a missing one.
  EXPECT_EQ(column(test::opencode_query(h.temp.home, "SELECT title FROM session")),
            std::vector<std::string>{""});
}

TEST(OpenCodeWrite, GlobalProjectCreatedOnceAndWorktreeRowReused)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home);
  const QuinvelSession s = session_of({message(Role::user, k_t0, {TextBlock{"x"}})});
  // Kept as text because it is pasted into the SQL below, where it is the lower bound for the
  // project's creation time.
  const std::string before = std::to_string(unix_millis(utc_now()));
  ASSERT_TRUE(h.provider.write_session(h.env, s, "/a"));
  ASSERT_TRUE(h.provider.write_session(h.env, s, "/b"));
  const auto projects = test::opencode_query(
    h.temp.home, "SELECT id, worktree, vcs, name, sandboxes, typeof(time_created), "
                 "time_created = time_updated, time_created >= " +
                   before + " FROM project");
  // Two writes for different folders leave a single row, so the second one reused the global
  // project. vcs and name stay NULL.
  EXPECT_EQ(projects, (std::vector<OpenCodeRow>{
                        {"global", "/", std::nullopt, std::nullopt, "[]", "integer", "1", "1"}}));

  // A project OpenCode made for the directory is used instead.
  test::opencode_exec(h.temp.home, "INSERT INTO project (id, worktree, time_created, time_updated, "
                                   "sandboxes) VALUES ('prj_1', '/repo', 1, 1, '[]')");
  // The directory equals the worktree of prj_1, which is enough for a match.
  auto id = h.provider.write_session(h.env, s, "/repo");
  ASSERT_TRUE(id);
  EXPECT_EQ(column(test::opencode_query(h.temp.home,
                                        "SELECT project_id FROM session WHERE id = '" + *id + "'")),
            std::vector<std::string>{"prj_1"});
  EXPECT_FALSE(std::filesystem::exists(h.storage()));
  // Still global and prj_1: the third write added no project.
  EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT id FROM project").size(), 2u);
}

// The project id becomes a folder name below session, so an id such as "../evil" would put the
// file elsewhere. The project is skipped although its worktree matches, and the session goes to
// global.
TEST(OpenCodeWrite, ProjectFileWhoseIdIsNoFolderNameIsPassedOver)
{
  for (std::string bad : {"..", "../evil", "a/b", "."}) {
    OpenCodeHome h;
    test::write_text(h.storage() / "project" / "p.json",
                     R"({"id":")" + bad + R"(","worktree":"/repo"})");
    auto id = h.provider.write_session(
      h.env, session_of({message(Role::user, k_t0, {TextBlock{"x"}})}), "/repo");
    ASSERT_TRUE(id) << bad;
    EXPECT_TRUE(std::filesystem::exists(h.storage() / "session" / "global" / (*id + ".json"))) << bad;
    // Two entries are the global folder and the session file in it; a third would mean that
    // something was also written for the bad id.
    EXPECT_EQ(test::snapshot_tree(h.storage() / "session").size(), 2u) << bad;
  }
}

// The failures strike at different points: at the project, at the missing part table, and at the
// first part when other rows are already inserted. In each case the error is SQLite's own text and
// no row may stay.
TEST(OpenCodeWrite, DatabaseFailureLeavesNothing)
{
  struct Case {
    std::string name;
    test::OpenCodeTables tables;
    std::string sql; // run on the new database
    std::string error;
  };
  // RAISE(ABORT) undoes just the statement that fired the trigger. The rows inserted before it go
  // away only if the writer rolls back its whole transaction, which is what the last case tests.
  const Case cases[] = {
    {"no project table", test::OpenCodeTables::without_project, "", "no such table: project"},
    {"no part table", test::OpenCodeTables::without_part, "", "no such table: part"},
    // A write that fails after the session and message rows, as a full disk would.
    {"full",
     test::OpenCodeTables::all,
     "CREATE TRIGGER full BEFORE INSERT ON part BEGIN SELECT RAISE(ABORT, 'database or disk is "
     "full'); END",
     "database or disk is full"},
  };
  for (const Case& c : cases) {
    OpenCodeHome h;
    test::create_opencode_db(h.temp.home, c.tables);
    if (!c.sql.empty()) {
      test::opencode_exec(h.temp.home, c.sql);
    }
    auto id = h.provider.write_session(
      h.env, session_of({message(Role::user, k_t0, {TextBlock{"x"}})}), "/a");
    ASSERT_FALSE(id) << c.name;
    EXPECT_EQ(id.error().display(), c.error) << c.name;
    EXPECT_EQ(h.err.str(), "") << c.name;
    // A database that fails is no reason to write storage files instead, or the session would land
    // where no one expects it.
    EXPECT_FALSE(std::filesystem::exists(h.storage())) << c.name;
    for (std::string table : {"project", "session", "message", "part"}) {
      // Some cases lack a table, and selecting from it would be an error, so sqlite_master is
      // asked first.
      if (!test::opencode_query(h.temp.home, "SELECT name FROM sqlite_master WHERE name = '" +
                                               table + "'")
             .empty()) {
        EXPECT_TRUE(test::opencode_query(h.temp.home, "SELECT * FROM " + table).empty())
          << c.name << " " << table;
      }
    }
  }
}

// OpenCode holding its database longer than the busy timeout fails the write whole.
TEST(OpenCodeWrite, DatabaseLockedTooLongFailsAndLeavesNothing)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home);
  // A second connection plays the running OpenCode. Its exclusive transaction keeps others from
  // writing until it ends.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(test::opencode_db(h.temp.home).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // This call waits until the busy timeout is over, so the test takes at least that long.
  auto id = h.provider.write_session(
    h.env, session_of({message(Role::user, k_t0, {TextBlock{"x"}})}), "/a");
  // The lock is released before any assertion, because the queries below need the database and a
  // failed ASSERT_FALSE would return without closing the connection.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().display(), "database is locked");
  EXPECT_TRUE(test::opencode_query(h.temp.home, "SELECT id FROM project").empty());
  EXPECT_TRUE(test::opencode_query(h.temp.home, "SELECT id FROM session").empty());
  EXPECT_FALSE(std::filesystem::exists(h.storage()));
}

TEST(OpenCodeWrite, StorageFailureLeavesNothingOfTheWrite)
{
  OpenCodeHome h;
  // An older session already sits in session/global, so cleaning up after the failure must take
  // away the new file without the folder or its old content.
  test::write_storage_session(h.temp.home, "global", "ses_old", R"({"id":"ses_old"})");
  // A regular file named part makes it impossible to create the folder for the message's parts,
  // which fails the write on the way.
  test::write_text(h.storage() / "part", "a file where a folder belongs");
  const auto before = test::snapshot_tree(h.data());
  auto id = h.provider.write_session(
    h.env, session_of({message(Role::user, k_t0, {TextBlock{"x"}})}), "/a");
  ASSERT_FALSE(id);
  EXPECT_EQ(h.err.str(), "");
  // The whole data folder is compared, so a project file, message folder or session file left by
  // the failed write would show.
  EXPECT_EQ(test::snapshot_tree(h.data()), before);
}

} // namespace
} // namespace quinvel

namespace quinvel {
namespace {

// Both stores must give the same messages back. They are not the six that were written: the system
// message is gone, the developer message returns as a user message, and a call with its result,
// stored as one part, is split again into an assistant message and a tool message.
TEST(OpenCodeWrite, ReadsBackFromEitherStore)
{
  const std::vector<std::pair<Role, std::vector<ContentBlock>>> expected = {
    {Role::user, {TextBlock{"hello"}}},
    {Role::assistant,
     {ThinkingBlock{"think", std::nullopt}, TextBlock{"answer"},
      ToolUseBlock{"call_1", "bash", *json::parse(R"({"a":2,"b":1})")}}},
    {Role::tool, {ToolResultBlock{"call_1", "failed!", true}}},
    {Role::user, {TextBlock{"dev"}}},
    {Role::assistant,
     {ImageBlock{"image/png", "QUJD"}, FileBlock{"/w/a.txt", "body"},
      TextBlock{"[Tool Result (id=c9)]\nfine"}, ToolUseBlock{"c10", "ls", json::Value::object()}}},
    {Role::tool, {ToolResultBlock{"c10", "[Tool execution was interrupted]", true}}},
  };
  // Gives the written message whose time each returned one carries. Entries 1 and 2 both point to
  // 2, so the tool result returns with the time of its assistant message and not with that of the
  // tool message, which was index 3.
  const std::size_t source_of[] = {0, 2, 2, 4, 5, 5};
  for (bool with_db : {true, false}) {
    test::OpenCodeHome h;
    if (with_db) {
      test::create_opencode_db(h.temp.home);
    }
    // With the folder /w the file a.txt comes back under its full path /w/a.txt, as the expected
    // list has it.
    auto id = h.provider.write_session(h.env, rich_session(), "/w");
    ASSERT_TRUE(id) << with_db;
    auto back = h.provider.read_session(h.env, *id);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->messages.size(), expected.size()) << with_db;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const QuinvelMessage& m = back->messages[i];
      EXPECT_EQ(m.role, expected[i].first) << with_db << " " << i;
      EXPECT_EQ(m.content, expected[i].second) << with_db << " " << i;
      // rich_session gives equal times on each call, so it can be built again here for comparison.
      EXPECT_EQ(m.timestamp, rich_session().messages[source_of[i]].timestamp) << with_db << " " << i;
    }
    const MessageMetadata& first = *back->messages[0].metadata;
    EXPECT_EQ(first.model, "claude-x");
    EXPECT_EQ(first.source->provider, "claude");
    // What OpenCode only requires comes back as absent, not as facts.
    const MessageMetadata& answer = *back->messages[1].metadata;
    EXPECT_EQ(answer.model, "gpt-5");
    // The stored token counts were all zero, which reads back as no usage at all.
    EXPECT_FALSE(answer.usage);
    EXPECT_EQ(json::to_compact(answer.extra), "{}");
    // The last assistant message had no model and was stored with "unknown", which must not return
    // as a model name.
    EXPECT_FALSE(back->messages[4].metadata->model);
    EXPECT_EQ(back->session.project_dir, "/w");
    EXPECT_EQ(back->session.title, "T");
  }
}

// Each stored part in id order as "role what": a tool part's status and its output or
// error, any other part its text.
std::vector<std::string> stored_parts(const std::filesystem::path& home)
{
  // In SQL, joining NULL with || gives NULL. A part without a state therefore falls through to its
  // text, while a tool part yields its status and its output or error, such as "completed:out a".
  return column(test::opencode_query(
    home, "SELECT json_extract(m.data, '$.role') || ' ' || "
          "ifnull(json_extract(p.data, '$.state.status') || ':' || "
          "ifnull(json_extract(p.data, '$.state.output'), json_extract(p.data, '$.state.error')), "
          "json_extract(p.data, '$.text')) FROM part p JOIN message m ON m.id = p.message_id "
          "ORDER BY p.id"));
}

// A result is stored inside the call it answers, whether it came in a tool message or beside a
// user's words. A result that finds no open call stays as text under the role user, and a call
// left without one is stored as interrupted.
TEST(OpenCodeWrite, ResultsAnswerTheirCallsWhereverTheReaderPutThem)
{
  const auto use = [](std::string id) { return ToolUseBlock{id, "bash", std::nullopt}; };
  struct Case {
    std::string name;
    std::vector<QuinvelMessage> messages;
    std::vector<std::string> parts;
  };
  // In the first case "out a" fills call a and leaves "and stop" as a user message of its own. The
  // later "again" finds a already answered and becomes text, and b never gets a result. In the
  // second case the results of a and b are found although both calls come first, in two messages
  // in a row.
  const Case cases[] = {
    {"as a Claude Code turn gives them: a user record holding one result beside the "
     "user's words, a later result of the same id",
     {
       message(Role::user, k_t0, {TextBlock{"go"}}),
       message(Role::assistant, k_t0 + 1, {use("a"), use("b")}),
       message(Role::user, k_t0 + 2, {ToolResultBlock{"a", "out a", std::nullopt}, TextBlock{"and stop"}}),
       message(Role::tool, k_t0 + 3, {ToolResultBlock{"a", "again", false}}),
       message(Role::assistant, k_t0 + 4, {TextBlock{"done"}}),
     },
     {
       "user go",
       "assistant completed:out a",
       "assistant error:[Tool execution was interrupted]",
       "user and stop",
       "user [Tool Result (id=a)]\nagain",
       "assistant done",
     }},
    {"each call an assistant message of its own, their results after both",
     {
       message(Role::user, k_t0, {TextBlock{"go"}}),
       message(Role::assistant, k_t0 + 1, {use("a")}),
       message(Role::assistant, k_t0 + 2, {use("b")}),
       message(Role::tool, k_t0 + 3, {ToolResultBlock{"a", "out a", std::nullopt}}),
       message(Role::tool, k_t0 + 4, {ToolResultBlock{"b", "out b", true}}),
       message(Role::assistant, k_t0 + 5, {use("c")}),
       message(Role::user, k_t0 + 6, {TextBlock{"stop"}}),
       // Too late for c: another assistant message came between.
       message(Role::assistant, k_t0 + 7, {TextBlock{"ok"}}),
       message(Role::tool, k_t0 + 8, {ToolResultBlock{"c", "late", std::nullopt}}),
     },
     {
       "user go",
       "assistant completed:out a",
       "assistant error:out b",
       "assistant error:[Tool execution was interrupted]",
       "user stop",
       "assistant ok",
       "user [Tool Result (id=c)]\nlate",
     }},
  };
  for (const Case& c : cases) {
    OpenCodeHome h;
    test::create_opencode_db(h.temp.home);
    auto id = h.provider.write_session(h.env, session_of(c.messages), "/w");
    ASSERT_TRUE(id) << id.error().display();
    // The whole list is compared, so the order of the parts counts as well as their content.
    EXPECT_EQ(stored_parts(h.temp.home), c.parts) << c.name;
  }
}

// The nested "model" of a user message is taken from the store, here from ses_new. ses_quinvel is
// newer with 900 but holds just the placeholder, ses_old with 100 is older, and in ses_new the
// later msg_n2 is from the assistant, so msg_n1 decides.
TEST(OpenCodeWrite, UserMessagesNameAModelOpenCodeRuns)
{
  OpenCodeHome h;
  const auto& home = h.temp.home;
  test::create_opencode_db(home);
  // OpenCode's own sessions: the newest one's latest user message names what it ran last;
  // a session quinvel wrote into a new store holds only the placeholder.
  test::insert_session_row(home, {.id = "ses_old", .time_updated = 100});
  test::insert_message_row(home, "msg_o", "ses_old", 1,
                           R"({"role":"user","model":{"providerID":"old","modelID":"m-old"}})");
  test::insert_session_row(home, {.id = "ses_new", .time_updated = 300});
  test::insert_message_row(home, "msg_n1", "ses_new", 1,
                           R"({"role":"user","model":{"providerID":"probe","modelID":"probe-model"}})");
  test::insert_message_row(home, "msg_n2", "ses_new", 2, R"({"role":"assistant","modelID":"x"})");
  test::insert_session_row(home, {.id = "ses_quinvel", .time_updated = 900});
  test::insert_message_row(home, "msg_q", "ses_quinvel", 1,
                           R"({"role":"user","model":{"providerID":"opencode","modelID":"unknown"}})");

  auto id = h.provider.write_session(
    h.env,
    session_of({message(Role::user, k_t0, {TextBlock{"a"}}), message(Role::user, k_t0 + 1, {TextBlock{"b"}}, "claude-x", "claude")}),
    "/w");
  ASSERT_TRUE(id) << id.error().display();
  // Both rows name probe-model in "model", while the outer modelID and providerID keep what the
  // message itself said: the placeholder for the first and claude-x for the second.
  EXPECT_EQ(column(test::opencode_query(home, "SELECT data FROM message WHERE session_id = '" + *id +
                                                "' ORDER BY id")),
            (std::vector<std::string>{
              R"({"agent":"build","model":{"modelID":"probe-model","providerID":"probe"},)"
              R"("modelID":"unknown","providerID":"opencode","role":"user","time":{"created":1700000000000}})",
              R"({"agent":"build","model":{"modelID":"probe-model","providerID":"probe"},)"
              R"("modelID":"claude-x","providerID":"claude","role":"user","time":{"created":1700000000001}})",
            }));
  // The borrowed model is no fact about the conversation.
  auto back = h.provider.read_session(h.env, *id);
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->messages.size(), 2u);
  // Reading goes by the outer fields, so the first message has no model although its nested one
  // names probe-model.
  EXPECT_FALSE(back->messages[0].metadata->model);
  EXPECT_EQ(back->messages[0].metadata->source->provider, "opencode");
  EXPECT_EQ(back->messages[1].metadata->model, "claude-x");
  EXPECT_EQ(back->messages[1].metadata->source->provider, "claude");
}

// Calls opencode_tool_part directly, without a store, to check how the result decides the state. A
// result whose error flag is missing or false completes the call; a true flag or no result at all
// makes it an error.
TEST(OpenCodeWrite, ToolPartStatusFollowsTheResult)
{
  struct Case {
    std::optional<ToolResultBlock> result;
    std::string state; // compact "state" object
  };
  // The start 9 and end 12 passed to the calls below. They are kept even when there is no result.
  const std::string time = R"("time":{"end":12,"start":9})";
  const Case cases[] = {
    // OpenCode's interface shows a command's output from its metadata.
    {ToolResultBlock{"c", "out", std::nullopt},
     R"({"input":{"x":1},"metadata":{"output":"out"},"output":"out","status":"completed",)" +
       time + R"(,"title":"bash"})"},
    {ToolResultBlock{"c", "out", false},
     R"({"input":{"x":1},"metadata":{"output":"out"},"output":"out","status":"completed",)" +
       time + R"(,"title":"bash"})"},
    // Only a failed result is an error, which OpenCode shows as the call's error.
    {ToolResultBlock{"c", "out", true}, R"({"error":"out","input":{"x":1},"status":"error",)" + time + "}"},
    {std::nullopt,
     R"({"error":"[Tool execution was interrupted]","input":{"x":1},"status":"error",)" + time + "}"},
  };
  const ToolUseBlock use{"c", "bash", *json::parse(R"({"x":1})")};
  for (const Case& c : cases) {
    // The function takes the result as a pointer, where null stands for a call that was never
    // answered.
    const json::Value part = opencode_tool_part(use, c.result ? &*c.result : nullptr, 9, 12);
    // Stops the test here if there is no state, since the next line dereferences it.
    ASSERT_TRUE(part.find("state")) << c.state;
    EXPECT_EQ(json::to_compact(*part.find("state")), c.state);
    EXPECT_EQ(*part.string_at("tool"), "bash");
    EXPECT_EQ(*part.string_at("callID"), "c");
  }
  // OpenCode keeps an input as an object: other inputs are wrapped, none is empty.
  struct Input {
    std::optional<json::Value> input;
    std::string stored;
  };
  // A missing input and a JSON null both become an empty object, while a string or an array is put
  // under the key "input", so [1] turns into {"input":[1]}.
  const Input inputs[] = {
    {std::nullopt, "{}"},
    {json::Value(), "{}"},
    {json::Value("*** Begin Patch"), R"({"input":"*** Begin Patch"})"},
    {*json::parse("[1]"), R"({"input":[1]})"},
  };
  for (const Input& c : inputs) {
    const json::Value part = opencode_tool_part(ToolUseBlock{"c", "apply_patch", c.input}, nullptr, 1, 1);
    EXPECT_EQ(json::to_compact(*part.find_path({"state", "input"})), c.stored);
  }
}

} // namespace
} // namespace quinvel
