#include <gtest/gtest.h>

#include <map>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "providers/opencode/store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

using test::OpenCodeHome;
using test::OpenCodeRow;

constexpr std::int64_t k_t0 = 1700000000000;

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
    for (std::size_t pos = text.find(token); pos != std::string::npos;
         pos = text.find(token, pos + value.size())) {
      text.replace(pos, token.size(), value);
    }
  }
  return text;
}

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
  input.set("b", 1);
  input.set("a", 2);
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
  EXPECT_EQ(h.err.str(), "");

  const auto sessions = test::opencode_query(
    h.temp.home, "SELECT id, project_id, directory, title, version, time_created = time_updated, "
                 "typeof(time_created), slug FROM session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(column(sessions, 0), std::vector<std::string>{*id});
  EXPECT_EQ((OpenCodeRow(sessions[0].begin() + 1, sessions[0].end() - 1)),
            (OpenCodeRow{"global", dir.string(), "T", "1.3.17", "1", "integer"}));

  // Sorted by id, messages come back in written order, and so do parts.
  const auto messages = test::opencode_query(
    h.temp.home,
    "SELECT id, session_id, time_created, time_updated, data FROM message ORDER BY id");
  ASSERT_EQ(messages.size(), 6u);
  std::map<std::string, std::string> v{{"D", dir.string()}};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    v["m" + std::to_string(i)] = *messages[i][0];
    EXPECT_EQ(messages[i][1], *id);
    EXPECT_EQ(messages[i][2], std::to_string(k_t0 + 1000 * static_cast<std::int64_t>(i)));
    EXPECT_EQ(messages[i][2], messages[i][3]);
    v["T" + std::to_string(i)] = *messages[i][2];
    v["P" + std::to_string(i)] = std::to_string(k_t0 + 1000 * static_cast<std::int64_t>(i) + 1);
  }
  const char* user_unknown =
    R"({"agent":"build","model":{"modelID":"unknown","providerID":"opencode"},"role":"user",)"
    R"("time":{"created":@T@}})";
  const std::vector<std::string> expected_messages = {
    fill(R"({"agent":"build","model":{"modelID":"claude-x","providerID":"claude"},)"
         R"("modelID":"claude-x","providerID":"claude","role":"user","time":{"created":@T0@}})",
         v),
    fill(user_unknown, {{"T", v["T1"]}}),
    fill(R"({"agent":"build","cost":0,"mode":"build","modelID":"gpt-5","parentID":"@m1@",)"
         R"("path":{"cwd":"@D@","root":"@D@"},"providerID":"codex","role":"assistant",)"
         R"("time":{"completed":@T2@,"created":@T2@},)"
         R"("tokens":{"cache":{"read":0,"write":0},"input":0,"output":0,"reasoning":0}})",
         v),
    fill(R"({"agent":"build","model":{"modelID":"unknown","providerID":"opencode"},)"
         R"("parentID":"@m1@","role":"user","time":{"created":@T3@}})",
         v),
    fill(user_unknown, {{"T", v["T4"]}}),
    fill(R"({"agent":"build","cost":0,"mode":"build","modelID":"unknown","parentID":"@m4@",)"
         R"("path":{"cwd":"@D@","root":"@D@"},"providerID":"opencode","role":"assistant",)"
         R"("time":{"completed":@T5@,"created":@T5@},)"
         R"("tokens":{"cache":{"read":0,"write":0},"input":0,"output":0,"reasoning":0}})",
         v),
  };
  EXPECT_EQ(column(messages, 4), expected_messages);

  const auto parts = test::opencode_query(
    h.temp.home,
    "SELECT message_id, session_id, time_created, time_updated, data FROM part ORDER BY id");
  const std::vector<std::string> expected_parts = {
    "@m0@ @P0@ "
    R"({"text":"hello","type":"text"})",
    "@m1@ @P1@ "
    R"({"text":"sys","type":"text"})",
    "@m2@ @P2@ "
    R"({"text":"think","time":{"end":@P2@,"start":@P2@},"type":"reasoning"})",
    "@m2@ @P2@ "
    R"({"text":"answer","type":"text"})",
    "@m2@ @P2@ "
    R"({"text":"[Tool Use: bash (id=call_1)]\nInput: {\"a\":2,\"b\":1}","type":"text"})",
    "@m3@ @P3@ "
    R"({"callID":"call_1","state":{"error":"failed!","input":{},"metadata":{},)"
    R"("output":"failed!","status":"error","time":{"end":@P3@,"start":@P3@},)"
    R"("title":"Tool result"},"tool":"unknown","type":"tool"})",
    "@m4@ @P4@ "
    R"({"text":"dev","type":"text"})",
    "@m5@ @P5@ "
    R"({"filename":"image.png","mime":"image/png","type":"file","url":"data:image/png;base64,QUJD"})",
    "@m5@ @P5@ "
    R"({"filename":"a.txt","mime":"text/plain","type":"file","url":"body"})",
    "@m5@ @P5@ "
    R"({"callID":"c9","state":{"input":{},"metadata":{},"output":"fine",)"
    R"("status":"completed","time":{"end":@P5@,"start":@P5@},"title":"Tool result"},)"
    R"("tool":"unknown","type":"tool"})",
    "@m5@ @P5@ "
    R"({"text":"[Tool Use: ls (id=c10)]\nInput: ","type":"text"})",
  };
  ASSERT_EQ(parts.size(), expected_parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i][1], *id);
    EXPECT_EQ(parts[i][2], parts[i][3]);
    EXPECT_EQ(*parts[i][0] + " " + *parts[i][2] + " " + *parts[i][4], fill(expected_parts[i], v))
      << i;
  }

  // The storage copies hold the same objects with their id keys.
  const auto part_ids =
    column(test::opencode_query(h.temp.home, "SELECT id FROM part ORDER BY id"));
  v["S"] = *id;
  v["p2"] = part_ids.at(2);
  EXPECT_EQ(test::read_text(h.storage() / "part" / v["m2"] / (v["p2"] + ".json")),
            fill("{\n  \"id\": \"@p2@\",\n  \"messageID\": \"@m2@\",\n"
                 "  \"sessionID\": \"@S@\",\n  \"text\": \"think\",\n  \"time\": {\n"
                 "    \"end\": @P2@,\n    \"start\": @P2@\n  },\n  \"type\": \"reasoning\"\n}",
                 v));

  const std::filesystem::path m3_file = h.storage() / "message" / *id / (v["m3"] + ".json");
  EXPECT_EQ(test::read_text(m3_file),
            fill("{\n  \"agent\": \"build\",\n  \"id\": \"@m3@\",\n  \"model\": {\n"
                 "    \"modelID\": \"unknown\",\n    \"providerID\": \"opencode\"\n  },\n"
                 "  \"parentID\": \"@m1@\",\n  \"role\": \"user\",\n  \"sessionID\": \"@S@\",\n"
                 "  \"time\": {\n    \"created\": @T3@\n  }\n}",
                 v));
}

TEST(OpenCodeWrite, WithoutDatabaseOnlyFilesUnderGlobal)
{
  OpenCodeHome h;
  auto id = h.provider.write_session(
    h.env, session_of({message(Role::user, -1500, {TextBlock{"old"}})}, std::nullopt), "/x");
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(h.err.str(), "");
  EXPECT_FALSE(std::filesystem::exists(test::opencode_db(h.temp.home)));

  const std::filesystem::path session_file = h.storage() / "session" / "global" / (*id + ".json");
  const std::string text = test::read_text(session_file);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  const std::string created = std::to_string(*parsed->find_path({"time", "created"})->if_int64());
  EXPECT_EQ(text, fill("{\n  \"directory\": \"/x\",\n  \"id\": \"@S@\",\n"
                       "  \"projectID\": \"global\",\n  \"slug\": \"@slug@\",\n"
                       "  \"time\": {\n    \"created\": @C@,\n    \"updated\": @C@\n  },\n"
                       "  \"title\": \"Imported session\",\n  \"version\": \"1.3.17\"\n}",
                       {{"S", *id}, {"slug", *parsed->string_at("slug")}, {"C", created}}));

  // Negative times stay negative, and the session reads back whole.
  auto back = h.provider.read_session(h.env, *id);
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->messages.size(), 1u);
  EXPECT_EQ(back->messages[0].timestamp, *utc_from_unix_millis(-1500));
  EXPECT_EQ(back->messages[0].content, std::vector<ContentBlock>{TextBlock{"old"}});
  EXPECT_EQ(back->session.title, "Imported session");
}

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
  const auto rows = test::opencode_query(
    h.temp.home, "SELECT id, json_extract(data, '$.parentID'), json_extract(data, '$.role') "
                 "FROM message ORDER BY time_created, id");
  ASSERT_EQ(rows.size(), 6u);
  const std::vector<std::string> ids = column(rows, 0);
  EXPECT_EQ(column(rows, 1),
            (std::vector<std::string>{ids[0], "NULL", ids[1], "NULL", ids[3], ids[3]}));
  EXPECT_EQ(column(rows, 2), (std::vector<std::string>{"assistant", "user", "assistant", "user",
                                                       "assistant", "user"}));
  EXPECT_EQ(column(test::opencode_query(h.temp.home, "SELECT title FROM session")),
            std::vector<std::string>{""});
}

TEST(OpenCodeWrite, GlobalProjectCreatedOnceAndWorktreeRowReused)
{
  OpenCodeHome h;
  test::create_opencode_db(h.temp.home);
  const QuinvelSession s = session_of({message(Role::user, k_t0, {TextBlock{"x"}})});
  const std::string before = std::to_string(unix_millis(utc_now()));
  ASSERT_TRUE(h.provider.write_session(h.env, s, "/a"));
  ASSERT_TRUE(h.provider.write_session(h.env, s, "/b"));
  const auto projects = test::opencode_query(
    h.temp.home, "SELECT id, worktree, vcs, name, sandboxes, typeof(time_created), "
                 "time_created = time_updated, time_created >= " +
                   before + " FROM project");
  EXPECT_EQ(projects, (std::vector<OpenCodeRow>{
                        {"global", "/", std::nullopt, std::nullopt, "[]", "integer", "1", "1"}}));

  // A project OpenCode made for the directory is used instead.
  test::opencode_exec(h.temp.home, "INSERT INTO project (id, worktree, time_created, time_updated, "
                                   "sandboxes) VALUES ('prj_1', '/repo', 1, 1, '[]')");
  auto id = h.provider.write_session(h.env, s, "/repo");
  ASSERT_TRUE(id);
  EXPECT_EQ(column(test::opencode_query(h.temp.home,
                                        "SELECT project_id FROM session WHERE id = '" + *id + "'")),
            std::vector<std::string>{"prj_1"});
  EXPECT_TRUE(std::filesystem::exists(h.storage() / "session" / "prj_1" / (*id + ".json")));
  EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT id FROM project").size(), 2u);
}

TEST(OpenCodeWrite, ProjectIdThatIsNoFolderNameFailsBeforeWriting)
{
  for (std::string bad : {"..", "../evil", "a/b", "."}) {
    OpenCodeHome h;
    test::create_opencode_db(h.temp.home);
    test::opencode_exec(h.temp.home, "INSERT INTO project (id, worktree, time_created, "
                                     "time_updated, sandboxes) VALUES ('" +
                                       bad + "', '/repo', 1, 1, '[]')");
    auto id = h.provider.write_session(
      h.env, session_of({message(Role::user, k_t0, {TextBlock{"x"}})}), "/repo");
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error().display(), "OpenCode project id is not a plain folder name: " + bad);
    EXPECT_FALSE(std::filesystem::exists(h.storage())) << bad;
    EXPECT_TRUE(test::opencode_query(h.temp.home, "SELECT id FROM session").empty()) << bad;
  }
}

TEST(OpenCodeWrite, DatabaseFailures)
{
  const QuinvelSession s = session_of({message(Role::user, k_t0, {TextBlock{"x"}})});
  {
    // Without the project table the project step fails the whole write.
    OpenCodeHome h;
    test::create_opencode_db(h.temp.home, test::OpenCodeTables::without_project);
    auto id = h.provider.write_session(h.env, s, "/a");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().display(), "no such table: project");
    EXPECT_FALSE(std::filesystem::exists(h.storage()));
  }
  {
    // A failed row insert is a warning; the rows roll back and the files are written.
    OpenCodeHome h;
    test::create_opencode_db(h.temp.home, test::OpenCodeTables::without_part);
    auto id = h.provider.write_session(h.env, s, "/a");
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(h.err.str(), "Warning: failed to write to OpenCode DB: no such table: part. "
                           "Falling back to filesystem only.\n");
    EXPECT_TRUE(test::opencode_query(h.temp.home, "SELECT id FROM session").empty());
    EXPECT_TRUE(test::opencode_query(h.temp.home, "SELECT id FROM message").empty());
    EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT id FROM project").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(h.storage() / "session" / "global" / (*id + ".json")));
    // With a database the files are no session OpenCode shows.
    auto listed = h.provider.list_sessions(h.env);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
  }
  {
    // A file failure after the rows fails the write; the committed rows stay.
    OpenCodeHome h;
    test::create_opencode_db(h.temp.home);
    test::write_text(h.storage() / "part", "a file where a folder belongs");
    auto id = h.provider.write_session(h.env, s, "/a");
    ASSERT_FALSE(id);
    EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT id FROM session").size(), 1u);
  }
}

} // namespace
} // namespace quinvel

namespace quinvel {
namespace {

TEST(OpenCodeWrite, ReadsBackFromEitherCopy)
{
  const std::vector<std::pair<Role, std::vector<ContentBlock>>> expected = {
    {Role::user, {TextBlock{"hello"}}},
    {Role::user, {TextBlock{"sys"}}},
    {Role::assistant,
     {ThinkingBlock{"think", std::nullopt}, TextBlock{"answer"},
      TextBlock{"[Tool Use: bash (id=call_1)]\nInput: {\"a\":2,\"b\":1}"}}},
    {Role::user, {ToolResultBlock{"call_1", "failed!", true}}},
    {Role::user, {TextBlock{"dev"}}},
    {Role::assistant,
     {ImageBlock{"image/png", "QUJD"}, FileBlock{"a.txt", "body"},
      ToolResultBlock{"c9", "fine", false}, TextBlock{"[Tool Use: ls (id=c10)]\nInput: "}}},
  };
  for (bool with_db : {true, false}) {
    test::OpenCodeHome h;
    if (with_db) {
      test::create_opencode_db(h.temp.home);
    }
    auto id = h.provider.write_session(h.env, rich_session(), "/w");
    ASSERT_TRUE(id) << with_db;
    auto back = h.provider.read_session(h.env, *id);
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->messages.size(), expected.size()) << with_db;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const QuinvelMessage& m = back->messages[i];
      EXPECT_EQ(m.role, expected[i].first) << with_db << " " << i;
      EXPECT_EQ(m.content, expected[i].second) << with_db << " " << i;
      EXPECT_EQ(m.timestamp, rich_session().messages[i].timestamp) << with_db << " " << i;
    }
    const MessageMetadata& first = *back->messages[0].metadata;
    EXPECT_EQ(first.model, "claude-x");
    EXPECT_EQ(first.source->provider, "claude");
    const MessageMetadata& answer = *back->messages[2].metadata;
    EXPECT_EQ(answer.usage, (TokenUsage{0, 0, std::nullopt}));
    EXPECT_EQ(json::to_compact(answer.extra), R"({"agent":"build","cost":0.0,"mode":"build"})");
    EXPECT_EQ(back->session.project_dir, "/w");
    EXPECT_EQ(back->session.title, "T");
  }
}

TEST(OpenCodeWrite, ToolResultStatusFollowsIsError)
{
  struct Case {
    std::optional<bool> is_error;
    std::string state; // compact "state" object
  };
  const std::string rest = R"("input":{},"metadata":{},"output":"out",)";
  const std::string tail = R"(,"time":{"end":9,"start":9},"title":"Tool result"})";
  const Case cases[] = {
    {std::nullopt, "{" + rest + R"("status":"completed")" + tail},
    {false, "{" + rest + R"("status":"completed")" + tail},
    // Only a failed result carries "error", which OpenCode shows for it.
    {true, R"({"error":"out",)" + rest + R"("status":"error")" + tail},
  };
  for (const Case& c : cases) {
    const json::Value part =
      opencode_block_to_part(ToolResultBlock{"call", "out", c.is_error}, 9);
    ASSERT_TRUE(part.find("state")) << c.state;
    EXPECT_EQ(json::to_compact(*part.find("state")), c.state);
  }
}

} // namespace
} // namespace quinvel
