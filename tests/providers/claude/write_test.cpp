/*
 * Runs the Claude session writer against a temporary home and compares the transcript it leaves on
 * disk. Each successful write returns a new session id, which names the JSONL file that the
 * helpers here find and split into lines. The first two lines are the permission mode and the
 * title, so message records start at index 2. Random ids are masked before whole lines are
 * compared, and their links are then checked on the raw lines. Other tests cover mixed user turns,
 * titles, model names and a store that cannot be created.
 */
#include "providers/claude/operations.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <map>
#include <set>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/claude_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

// Tests that give no time use this second, so expected timestamps can be written out as text.
constexpr std::int64_t k_t0 = 1735787045; // 2025-01-02T03:04:05Z

// Every message gets the same id "m", so the ids in the written records cannot come from here.
QuinvelMessage message(Role role, std::vector<ContentBlock> content, UtcTime at = {k_t0, 0})
{
  QuinvelMessage m;
  m.id = "m";
  m.role = role;
  m.content = std::move(content);
  m.timestamp = at;
  return m;
}

// Random ids become placeholders so whole lines can be compared byte for byte.
std::string normalised(std::string line)
{
  // The pattern demands version 4 and its variant digit, so an id of another kind stays unmasked
  // and makes the comparison fail.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  static const std::regex msg("\"msg_[0-9a-f]{20}\"");
  static const std::regex toolu("\"toolu_[0-9a-f]{20}\"");
  static const std::regex req("\"req_[0-9a-f]{20}\"");
  line = std::regex_replace(line, uuid, "<uuid>");
  line = std::regex_replace(line, msg, "\"msg_<id>\"");
  line = std::regex_replace(line, req, "\"req_<id>\"");
  return std::regex_replace(line, toolu, "\"toolu_<id>\"");
}

// Restates the folder rule independently of the code under test, one dash per byte. That agrees
// with the real naming just for ASCII paths of at most 200 characters, so the temporary folder
// must stay within those bounds.
std::string ascii_folder_name(const std::string& dir)
{
  std::string name = dir;
  for (char& c : name) {
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '-';
    }
  }
  return name;
}

std::string written_text(const std::filesystem::path& home, const std::filesystem::path& dir,
                         const std::string& id)
{
  return test::read_text(home / ".claude" / "projects" / ascii_folder_name(dir.string()) /
                         (id + ".jsonl"));
}

TEST(ClaudeWrite, WritesEveryRecordAsClaudeCodeReadsIt)
{
  test::TempHome temp;
  const std::filesystem::path dir = temp.work / "site.v2";
  test::make_git_repo(dir, "dev");

  QuinvelSession session;
  session.session.id = "source";
  MessageMetadata assistant_meta;
  assistant_meta.model = "claude-opus-4";
  // The first two values appear as input_tokens 10 and output_tokens null. The third, 12, has no
  // place in the expected record.
  assistant_meta.usage = TokenUsage{10, std::nullopt, 12};
  MessageMetadata foreign_meta;
  foreign_meta.model = "gpt-5";
  MessageMetadata tool_meta;
  // This id belongs to the tool message that holds plain text and no result block, so it is the
  // one source for that record's tool_use_id.
  tool_meta.extra = json::Object{{"tool_use_id", "toolu_x"}};
  // Seven messages that together reach the writer's special cases. The system and developer
  // messages give no record, and neither do the result and image inside the reply or the text
  // beside tool results. An unsigned thinking block turns into text, an image after a result joins
  // that result, and a reply with nothing but a file block still gives one record with empty text.
  session.messages = {
    message(Role::system, {TextBlock{"You are a coding agent"}}),
    message(Role::user, {TextBlock{"hi \xC3\xA9\t"}}),
    message(Role::assistant,
            {TextBlock{"a"}, ThinkingBlock{"deep", "sig"}, ThinkingBlock{"raw", std::nullopt},
             ToolUseBlock{"toolu_1", "Read", json::Object{{"path", "/x"}}},
             ToolUseBlock{"toolu_2", "Ls", std::nullopt}, ToolResultBlock{"toolu_1", "r", {}},
             ImageBlock{"image/png", "AAAA"}},
            {k_t0, 500'000'000}),
    message(Role::tool,
            {ToolResultBlock{"toolu_1", "contents", std::nullopt}, TextBlock{"ignored"},
             ToolResultBlock{"toolu_2", "boom", true}, ImageBlock{"image/png", "QUJD"}},
            {k_t0, 123'456'789}),
    message(Role::tool, {TextBlock{"out1"}, TextBlock{"out2"}}),
    message(Role::developer, {TextBlock{"more rules"}}),
    message(Role::assistant, {FileBlock{"f.txt", std::nullopt}}),
  };
  session.messages[2].metadata = assistant_meta;
  session.messages[4].metadata = tool_meta;
  session.messages[6].metadata = foreign_meta;

  const Result<std::string> id = write_claude_session(ProviderEnv{temp.home, nullptr}, session, dir);
  ASSERT_TRUE(id) << id.error().display();
  const std::vector<std::string> lines = test::split_lines(written_text(temp.home, dir, *id));

  // Keys are in alphabetical order, which the byte for byte comparison relies on. The path is
  // pasted in unescaped, so it must hold no character that JSON escapes.
  const std::string common = R"({"cwd":")" + dir.string() +
                             R"(","entrypoint":"cli","gitBranch":"dev","isSidechain":false,)";
  // The first prompt cannot use this piece because its parentUuid is null; the three tool records
  // can.
  const std::string prompt = R"(,"parentUuid":"<uuid>","permissionMode":"default","promptId":"<uuid>","sessionId":"<uuid>",)";
  const std::string user_end = R"(+00:00","type":"user","userType":"external","uuid":"<uuid>","version":"2.1.116"})";
  const std::string reply_end = R"(+00:00","type":"assistant","userType":"external","uuid":"<uuid>","version":"2.1.116"})";
  // Every record of a reply carries the reply's message id, request id and model.
  const auto reply = [&](const std::string& item, const std::string& stop, const std::string& model,
                         const std::string& usage, const std::string& at) {
    // The seconds are fixed and the caller passes the fraction: ".500" for 500'000'000 ns, and an
    // empty string when there is none.
    return common + R"("message":{"content":[)" + item + R"(],"id":"msg_<id>","model":")" + model +
           R"(","role":"assistant","stop_reason":")" + stop +
           R"(","type":"message","usage":)" + usage +
           R"(},"parentUuid":"<uuid>","requestId":"req_<id>","sessionId":"<uuid>","timestamp":"2025-01-02T03:04:05)" +
           at + reply_end;
  };
  const std::string opus_usage = R"({"input_tokens":10,"output_tokens":null})";
  const auto opus = [&](const std::string& item) {
    // The stop reason is "tool_use" on all five records of this reply, the text and thinking ones
    // included, because the reply as a whole contains calls.
    return reply(item, "tool_use", "claude-opus-4", opus_usage, ".500");
  };
  const std::string output = R"("toolUseResult":{"interrupted":false,"isImage":)";
  // Twelve lines: two headers, one prompt, five records for the first reply, three tool records
  // and the last reply. A successful result repeats its text as stdout, while a failed one has the
  // string "Error: boom" instead of an object. The toolu_x record has no sourceToolAssistantUUID,
  // since no call with that id is in the session. The last reply names a foreign model, so it is
  // written as <synthetic> with empty usage.
  const std::vector<std::string> expected = {
    R"({"permissionMode":"default","sessionId":"<uuid>","type":"permission-mode"})",
    "{\"customTitle\":\"hi \xC3\xA9\\t\",\"sessionId\":\"<uuid>\",\"type\":\"custom-title\"}",
    common + "\"message\":{\"content\":\"hi \xC3\xA9\\t\",\"role\":\"user\"}" +
      R"(,"parentUuid":null,"permissionMode":"default","promptId":"<uuid>","sessionId":"<uuid>","timestamp":"2025-01-02T03:04:05)" +
      user_end,
    opus(R"({"text":"a","type":"text"})"),
    opus(R"({"signature":"sig","thinking":"deep","type":"thinking"})"),
    opus(R"({"text":"[Thinking]\nraw","type":"text"})"),
    opus(R"({"id":"toolu_1","input":{"path":"/x"},"name":"Read","type":"tool_use"})"),
    opus(R"({"id":"toolu_2","name":"Ls","type":"tool_use"})"),
    common +
      R"("message":{"content":[{"content":"contents","tool_use_id":"toolu_1","type":"tool_result"}],"role":"user"})" +
      prompt + R"("sourceToolAssistantUUID":"<uuid>","timestamp":"2025-01-02T03:04:05.123456789+00:00",)" + output +
      R"(false,"noOutputExpected":false,"stderr":"","stdout":"contents"},"type":"user","userType":"external","uuid":"<uuid>","version":"2.1.116"})",
    common +
      R"("message":{"content":[{"content":[{"text":"boom","type":"text"},{"source":{"data":"QUJD","media_type":"image/png","type":"base64"},"type":"image"}],"is_error":true,"tool_use_id":"toolu_2","type":"tool_result"}],"role":"user"})" +
      prompt + R"("sourceToolAssistantUUID":"<uuid>","timestamp":"2025-01-02T03:04:05.123456789+00:00","toolUseResult":"Error: boom","type":"user","userType":"external","uuid":"<uuid>","version":"2.1.116"})",
    common +
      R"("message":{"content":[{"content":"out1\nout2","tool_use_id":"toolu_x","type":"tool_result"}],"role":"user"})" +
      prompt + R"("timestamp":"2025-01-02T03:04:05+00:00",)" + output +
      R"(false,"noOutputExpected":false,"stderr":"","stdout":"out1\nout2"},"type":"user","userType":"external","uuid":"<uuid>","version":"2.1.116"})",
    reply(R"({"text":"","type":"text"})", "end_turn", "<synthetic>", "{}", ""),
  };
  // The loop below indexes both lists with one counter, so a difference in length has to stop the
  // test here.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(normalised(lines[i]), expected[i]) << "line " << i + 1;
  }

  // The placeholders hide a chain, one reply id and the calls the results name.
  std::set<std::string> ids;
  std::set<std::string> message_ids;
  std::map<std::string, std::string> call_records;
  std::optional<std::string> previous;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const json::Value record = *json::parse(lines[i]);
    EXPECT_EQ(*record.string_at("sessionId"), *id);
    // Records form one chain across prompts, replies and results: each names the uuid of the
    // record just before it, and the first has null.
    if (previous) {
      EXPECT_EQ(*record.string_at("parentUuid"), *previous);
    } else {
      EXPECT_TRUE(record.find("parentUuid")->is_null());
    }
    previous = *record.string_at("uuid");
    ids.insert(*previous);
    if (const std::string* prompt_id = record.string_at("promptId")) {
      ids.insert(*prompt_id);
    }
    const json::Value& content = *record.find_path({"message", "content"});
    // A plain prompt stores its content as a string, while the other records hold a list with a
    // single item.
    const json::Value& item = content.if_array() ? content.if_array()->front() : content;
    // An item with both an id and a name is a tool call. Its record's uuid is kept under the call
    // id, so it must be stored before the matching result arrives later in the file.
    if (const std::string* call_id = item.string_at("id"); call_id && item.string_at("name")) {
      call_records[*call_id] = *previous;
    }
    if (const std::string* source = record.string_at("sourceToolAssistantUUID")) {
      // Two calls sit in separate records, so each result must name the record of its own call.
      // Using at() makes a result with an unknown call fail instead of adding an entry.
      EXPECT_EQ(*source, call_records.at(*item.string_at("tool_use_id")));
    }
    // Indexes 3 to 7 hold the first reply. The last reply, at index 11, has ids of its own and is
    // left out.
    if (*record.string_at("type") == "assistant" && i < 8) {
      message_ids.insert(*record.string_at_path({"message", "id"}) + *record.string_at("requestId"));
    }
  }
  // Ten records have a uuid each, and the prompt and three tool records have a promptId each. A
  // set of 14 shows that none of them repeats.
  EXPECT_EQ(ids.size(), 10U + 4U);
  EXPECT_EQ(message_ids.size(), 1U);

  // Beside the transcript the writer leaves a folder named after the session, with two empty
  // subfolders.
  const auto sidecar = temp.home / ".claude" / "projects" / ascii_folder_name(dir.string()) / *id;
  for (const char* sub : {"tool-results", "subagents"}) {
    EXPECT_TRUE(std::filesystem::is_directory(sidecar / sub)) << sub;
    EXPECT_TRUE(std::filesystem::is_empty(sidecar / sub)) << sub;
  }
}

// Claude Code writes a turn that answers a call and adds a remark as one user record;
// copying it must keep the result, or the call is left without one.
TEST(ClaudeWrite, AUserTurnWithResultsKeepsThemBesideItsText)
{
  test::TempHome temp;
  const std::filesystem::path transcript = temp.root / "source.jsonl";
  // The source is read from a file rather than built by hand, so the test covers the reader's and
  // the writer's view of the same turn.
  test::write_text(
    transcript,
    R"({"type":"assistant","sessionId":"s","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"Ls","input":{}}]}})"
    "\n"
    R"({"type":"user","sessionId":"s","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"a.txt","is_error":false},{"type":"text","text":"also check b"}]}})"
    "\n");
  const Result<QuinvelSession> read = read_claude_session(transcript.string());
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->messages.size(), 2U);
  ASSERT_EQ(read->messages[1].role, Role::user);

  QuinvelSession session = *read;
  session.messages.push_back(message(Role::user, {TextBlock{"plain"}}));
  session.messages.push_back(message(Role::user, {TextBlock{"see"}, ImageBlock{"image/png", "AA"}}));
  // Two images in one turn take different paths: the first follows a result and goes inside it,
  // the second follows text and becomes an item of its own.
  session.messages.push_back(
    message(Role::user, {ToolResultBlock{"toolu_9", "shot", std::nullopt}, ImageBlock{"image/gif", "R0"},
                         TextBlock{"and"}, ImageBlock{"image/png", "BB"}}));
  const Result<std::string> id =
    write_claude_session(ProviderEnv{temp.home, nullptr}, session, temp.work);
  ASSERT_TRUE(id) << id.error().display();
  const std::vector<std::string> lines = test::split_lines(written_text(temp.home, temp.work, *id));
  // Two header lines plus one record for each of the five messages, so the turns checked below are
  // at indexes 3 to 6.
  ASSERT_EQ(lines.size(), 7U);
  // The false error flag read from the source is written out again. The toolu_9 result below has
  // no flag, and its key is missing from the output.
  EXPECT_EQ(json::to_compact(*json::parse(lines[3])->find("message")),
            R"({"content":[{"content":"a.txt","is_error":false,"tool_use_id":"toolu_1","type":"tool_result"},{"text":"also check b","type":"text"}],"role":"user"})");
  // A turn without results or images stays plain text.
  EXPECT_EQ(json::to_compact(*json::parse(lines[4])->find("message")),
            R"({"content":"plain","role":"user"})");
  // Images are image items; one right after a result belongs to that result.
  EXPECT_EQ(json::to_compact(*json::parse(lines[5])->find("message")),
            R"({"content":[{"text":"see","type":"text"},{"source":{"data":"AA","media_type":"image/png","type":"base64"},"type":"image"}],"role":"user"})");
  // A result with an image needs a list as content, so its text "shot" becomes the first item and
  // the GIF the second.
  EXPECT_EQ(json::to_compact(*json::parse(lines[6])->find("message")),
            R"({"content":[{"content":[{"text":"shot","type":"text"},{"source":{"data":"R0","media_type":"image/gif","type":"base64"},"type":"image"}],"tool_use_id":"toolu_9","type":"tool_result"},)"
            R"({"text":"and","type":"text"},{"source":{"data":"BB","media_type":"image/png","type":"base64"},"type":"image"}],"role":"user"})");
  // Read back, every block is where it was.
  const Result<QuinvelSession> back = read_claude_session(
    (temp.home / ".claude" / "projects" / ascii_folder_name(temp.work.string()) / (*id + ".jsonl")).string());
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->messages.size(), session.messages.size());
  // The nested image must come back as a separate block after its result, or this comparison of
  // block lists would fail.
  for (std::size_t i = 0; i < session.messages.size(); ++i) {
    EXPECT_EQ(back->messages[i].content, session.messages[i].content) << i;
  }
}

// Outside a repository the branch is "HEAD", as Claude Code records it there.
TEST(ClaudeWrite, TitleSourcesAndBranchOutsideARepository)
{
  struct Case {
    std::optional<std::string> title;
    std::vector<QuinvelMessage> messages;
    std::string expected_title;
  };
  // A title that is set wins even when empty. Otherwise the first user message decides alone: in
  // the last row it has a result and no text, so the default is used although a later message has
  // the text "x".
  const Case cases[] = {
    {std::nullopt, {}, "Imported session"},
    {"", {message(Role::user, {TextBlock{"prompt"}})}, ""},
    {std::nullopt,
     {message(Role::assistant, {TextBlock{"a"}}), message(Role::user, {TextBlock{"first"}})},
     "first"},
    {std::nullopt,
     {message(Role::user, {ToolResultBlock{"t", "r", {}}}), message(Role::user, {TextBlock{"x"}})},
     "Imported session"},
  };
  test::TempHome temp;
  const std::filesystem::path dir = temp.work / "plain";
  std::filesystem::create_directories(dir);
  std::set<std::string> session_ids;
  for (const Case& c : cases) {
    QuinvelSession session;
    session.session.title = c.title;
    session.messages = c.messages;
    const Result<std::string> id =
      write_claude_session(ProviderEnv{temp.home, nullptr}, session, dir);
    ASSERT_TRUE(id) << id.error().display();
    session_ids.insert(*id);
    const std::vector<std::string> lines = test::split_lines(written_text(temp.home, dir, *id));
    // Each message in the table has one block and gives one record, so the length is the two
    // headers plus the message count.
    ASSERT_EQ(lines.size(), 2 + c.messages.size());
    EXPECT_EQ(*json::parse(lines[1])->string_at("customTitle"), c.expected_title);
    for (std::size_t i = 2; i < lines.size(); ++i) {
      EXPECT_EQ(*json::parse(lines[i])->string_at("gitBranch"), "HEAD");
    }
  }
  // The three writes share one project folder, so equal ids would make them share a file.
  EXPECT_EQ(session_ids.size(), std::size(cases));
}

// Claude Code 2.1.353 tries to restore the model of the last reply: an id it does not
// know gives a notice on every resume and costs the signed thinking.
TEST(ClaudeWrite, ReplyModelIsOneClaudeCodeTakes)
{
  struct Case {
    std::optional<std::string> model;
    std::string written;
  };
  // An id starting with "claude-" and the marker itself pass unchanged. The bare word "claude", a
  // foreign id and a missing model all become the marker.
  const Case cases[] = {
    {"claude-opus-4-1-20250805", "claude-opus-4-1-20250805"},
    {"<synthetic>", "<synthetic>"},
    {"gpt-5-codex", "<synthetic>"},
    {"claude", "<synthetic>"},
    {std::nullopt, "<synthetic>"},
  };
  test::TempHome temp;
  for (const Case& c : cases) {
    QuinvelSession session;
    session.messages = {message(Role::assistant, {TextBlock{"a"}})};
    if (c.model) {
      // Metadata is set just for rows with a model, so the last row covers a message that has no
      // metadata at all.
      session.messages[0].metadata = MessageMetadata{std::nullopt, c.model, std::nullopt, json::Value()};
    }
    const Result<std::string> id =
      write_claude_session(ProviderEnv{temp.home, nullptr}, session, temp.work);
    ASSERT_TRUE(id) << id.error().display();
    const std::vector<std::string> lines = test::split_lines(written_text(temp.home, temp.work, *id));
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(*json::parse(lines[2])->string_at_path({"message", "model"}), c.written)
      << c.model.value_or("(none)");
  }
}

TEST(ClaudeWrite, FailsWhenTheStoreCannotBeMade)
{
  test::TempHome temp;
  // A regular file at this path keeps the writer from creating the folders below it. The failure
  // must come back as an error with text, and the file must be left as it was.
  test::write_text(temp.home / ".claude", "a file where the folder belongs");
  const Result<std::string> id =
    write_claude_session(ProviderEnv{temp.home, nullptr}, QuinvelSession{}, temp.work);
  ASSERT_FALSE(id);
  EXPECT_FALSE(id.error().display().empty());
  EXPECT_EQ(test::read_text(temp.home / ".claude"), "a file where the folder belongs");
}

} // namespace
} // namespace quinvel
