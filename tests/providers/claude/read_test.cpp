/*
 * Writes Claude session transcripts, one JSON record to a line, into a temporary home and checks
 * the QuinvelSession that read_claude_session makes of them. The tests build ClaudeRecord values,
 * join their line() texts with line ends, write the file and compare messages, blocks and session
 * fields. Between them they cover field conversion, choice of turns, parent links, damaged lines
 * and files that cannot be read. The last test skips the file and calls the block helpers on
 * parsed JSON directly.
 */
#include "providers/claude/operations.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "support/claude_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

using test::ClaudeRecord;

// Expected times below are written as offsets from this second, for example k_t0 + 60 for
// 03:05:05.
constexpr std::int64_t k_t0 = 1735787045; // 2025-01-02T03:04:05Z

// The message is raw JSON text. A call without a uuid gives a record that has none, which the
// reader must then fill in with an id of its own.
ClaudeRecord record(std::string type, std::string message, std::optional<std::string> uuid = {})
{
  ClaudeRecord r;
  r.type = std::move(type);
  r.message = std::move(message);
  r.uuid = std::move(uuid);
  return r;
}

// The result is dereferenced unchecked, so the text has to be valid JSON.
json::Value parsed(std::string_view text) { return *json::parse(text); }

// Checks the 8-4-4-4-12 layout: dashes at 8, 13, 18 and 23, and the version digit 4 at 14. The
// size is tested first so that the indexes stay within the string.
bool is_uuid_v4(const std::string& s)
{
  return s.size() == 36 && s[8] == '-' && s[13] == '-' && s[14] == '4' && s[18] == '-' &&
         s[23] == '-';
}

// One transcript mixes records that become messages with records that only feed the session fields
// and records that give nothing. Of its thirteen records four become messages.
TEST(ClaudeRead, ConvertsTurnsAndSessionFields)
{
  // Comes first in the file, so its "s-1" is the session id that must win over the "other" of a
  // later record.
  ClaudeRecord permission;
  permission.type = "permission-mode";
  permission.session_id = "s-1";
  ClaudeRecord first_title;
  first_title.type = "custom-title";
  first_title.custom_title = "  First  ";
  // A meta record is no turn, yet its cwd becomes the session's and its timestamp, the earliest
  // here, the session's start.
  ClaudeRecord meta = record("user", test::message_with_text("user", "meta prompt"));
  meta.is_meta = true;
  meta.cwd = "/w/app";
  meta.session_id = "other";
  // The timestamp is raw JSON, so a string carries its own quotes. That is what lets the reply
  // below use a bare number instead.
  meta.timestamp = "\"2025-01-02T03:04:05Z\"";

  // The fraction has to survive: 06.250 is one second after k_t0 plus 250,000,000 nanoseconds.
  ClaudeRecord hello = record("user", test::message_with_text("user", "hello"), "u1");
  hello.timestamp = "\"2025-01-02T03:04:06.250Z\"";
  // Eight items give five blocks. The thinking item without text, the image with an empty source
  // and the bare string are dropped, and the others keep their order.
  ClaudeRecord reply = record("assistant",
                              test::message_with_items(
                                "assistant",
                                {test::text_item("answer"),
                                 R"({"type":"thinking","thinking":"hm","signature":"sig"})",
                                 R"({"type":"thinking","thinking":"plain"})",
                                 R"({"type":"thinking","signature":"no text"})",
                                 R"({"type":"tool_use","id":"t1","name":"Read","input":null})",
                                 R"({"type":"tool_use","id":"t2","name":"Ls"})",
                                 R"({"type":"image","source":{}})", R"("bare")"}),
                              "u2");
  reply.timestamp = std::to_string(k_t0 + 2); // seconds as a number
  // A user record holding nothing but tool results becomes a message with Role::tool. Array
  // content is reduced to its text, "x" for t2. For t3 the missing content becomes an empty
  // string, and the is_error that is no boolean counts as not given.
  ClaudeRecord results = record(
    "user",
    test::message_with_items(
      "user", {R"({"type":"tool_result","tool_use_id":"t1","content":"file","is_error":true})",
               R"({"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":"x"}]})",
               R"({"type":"tool_result","tool_use_id":"t3","is_error":"no"})"}),
    "u3");
  // The text next to the tool result keeps this one at Role::user. It has neither uuid nor
  // timestamp, which the last checks of this test rely on.
  ClaudeRecord mixed = record(
    "user",
    test::message_with_items("user", {R"({"type":"tool_result","tool_use_id":"t4"})",
                                      test::text_item("note")}));
  // With no items there is no content, so no message comes of it.
  ClaudeRecord empty_items = record("user", test::message_with_items("user", {}));
  // Records of other types are no turns, whatever their message says.
  ClaudeRecord system_user = record("system", test::message_with_text("user", "as user"));
  ClaudeRecord blob = record("api-request-blob", test::message_with_text("user", "raw request"));
  ClaudeRecord snapshot = record("file-history-snapshot", test::message_with_text("user", "no"));
  // The single item is the number 1, which yields no block. A record left without blocks is
  // dropped rather than kept as an empty message.
  ClaudeRecord unusable = record("assistant", test::message_with_items("assistant", {"1"}));
  // The later title replaces "  First  ", with its spaces untouched. Its timestamp, 60 seconds
  // after k_t0, becomes the session's last time although the record is no turn.
  ClaudeRecord last_title;
  last_title.type = "custom-title";
  last_title.custom_title = "  Second  ";
  last_title.timestamp = "\"2025-01-02T03:05:05Z\"";

  test::TempHome temp;
  const auto path = temp.work / "s.jsonl";
  std::string bytes;
  for (const ClaudeRecord* r : {&permission, &first_title, &meta, &hello, &reply, &results,
                                &mixed, &empty_items, &system_user, &blob, &snapshot,
                                &unusable, &last_title}) {
    // CRLF ends check that the carriage return does not spoil the parsing of a line.
    bytes += r->line() + "\r\n";
  }
  // A line of spaces and a broken one at the end must not make the whole read fail.
  bytes += "   \n{not json\n";
  test::write_text(path, bytes);

  // Taken before the read, as a lower bound for the times the reader takes from the clock.
  const UtcTime before = utc_now();
  const Result<QuinvelSession> read = read_claude_session(path.string());
  ASSERT_TRUE(read) << read.error().display();
  const QuinvelSession& s = *read;
  // The conversion time cannot be known beforehand, so it is copied from the result, and the next
  // check bounds it on its own.
  EXPECT_EQ(s.meta, make_read_meta("claude", "s-1", s.meta.converted_at));
  EXPECT_GE(s.meta.converted_at.seconds, before.seconds);
  EXPECT_EQ(s.session, (SessionInfo{"s-1", "  Second  ", "/w/app", UtcTime{k_t0, 0},
                                    UtcTime{k_t0 + 60, 0}, std::nullopt}));

  // An assertion, because the checks below index the messages and must not run on a shorter list.
  ASSERT_EQ(s.messages.size(), 4U);
  EXPECT_EQ(s.messages[0], (QuinvelMessage{"u1", Role::user, {TextBlock{"hello"}},
                                           UtcTime{k_t0 + 1, 250'000'000}, std::nullopt,
                                           std::nullopt, std::nullopt}));
  // The input of t1 is an explicit null and stays a JSON null, while t2 has no input and gets
  // nullopt. The two cases must not be merged.
  EXPECT_EQ(s.messages[1],
            (QuinvelMessage{"u2",
                            Role::assistant,
                            {TextBlock{"answer"}, ThinkingBlock{"hm", "sig"},
                             ThinkingBlock{"plain", std::nullopt},
                             ToolUseBlock{"t1", "Read", json::Value(nullptr)},
                             ToolUseBlock{"t2", "Ls", std::nullopt}},
                            UtcTime{k_t0 + 2, 0},
                            std::nullopt,
                            std::nullopt,
                            std::nullopt}));
  EXPECT_EQ(s.messages[2].role, Role::tool);
  EXPECT_EQ(s.messages[2].content,
            (std::vector<ContentBlock>{ToolResultBlock{"t1", "file", true},
                                       ToolResultBlock{"t2", "x", std::nullopt},
                                       ToolResultBlock{"t3", "", std::nullopt}}));
  EXPECT_EQ(s.messages[3].role, Role::user);
  EXPECT_EQ(s.messages[3].content,
            (std::vector<ContentBlock>{ToolResultBlock{"t4", "", std::nullopt},
                                       TextBlock{"note"}}));
  // Records without "uuid" or "timestamp" get a fresh id and the reading time.
  EXPECT_EQ(s.messages[2].id, "u3");
  EXPECT_TRUE(is_uuid_v4(s.messages[3].id));
  EXPECT_GE(s.messages[3].timestamp.seconds, before.seconds);
}

// A blank line, an array and a record without a message still make a successful read. With no
// session id in the file the session gets a fresh UUID, not the file's stem "e", and
// source_session_id stays empty.
TEST(ClaudeRead, TranscriptWithoutUsableLines)
{
  test::TempHome temp;
  const auto path = temp.work / "e.jsonl";
  test::write_text(path, "\n[1,2]\n{\"type\":\"progress\"}\n");
  const Result<QuinvelSession> s = read_claude_session(path.string());
  ASSERT_TRUE(s);
  EXPECT_TRUE(is_uuid_v4(s->session.id));
  EXPECT_EQ(s->meta.source_session_id, "");
  // The id is random, so it is compared with itself. What counts here is that the other five
  // fields are unset.
  EXPECT_EQ(s->session, (SessionInfo{s->session.id, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt}));
  EXPECT_TRUE(s->messages.empty());
}

// A missing file fails on opening, and its message names the path. On Linux a directory can be
// opened for reading and fails only at the first read, so its message is the bare system error.
TEST(ClaudeRead, ReportsUnreadableTranscripts)
{
  test::TempHome temp;
  const auto dir = temp.work / "dir.jsonl";
  std::filesystem::create_directories(dir);
  const auto missing = temp.work / "missing.jsonl";
  const std::pair<std::filesystem::path, std::string> cases[] = {
    {missing, "Failed to open Claude session: " + missing.string() +
                ": No such file or directory (os error 2)"},
    {dir, "Is a directory (os error 21)"},
  };
  for (const auto& [path, message] : cases) {
    const Result<QuinvelSession> s = read_claude_session(path.string());
    ASSERT_FALSE(s) << path;
    EXPECT_EQ(s.error().display(), message);
  }
}

// A line that is not text (a torn write, a stray byte) is passed over like one that is
// not JSON, so a session the listing shows can always be exported.
TEST(ClaudeRead, LinesThatAreNotTextArePassedOver)
{
  test::TempHome temp;
  const auto path = temp.work / "bad.jsonl";
  // The byte C3 opens a two-byte UTF-8 sequence, and neither 28 nor the closing quote can continue
  // it. The first bad line is a lone string, the second an otherwise complete user record. Both
  // are skipped whole, which leaves "before" and "after".
  test::write_text(path, record("user", test::message_with_text("user", "before")).line() +
                           "\n\"\xC3\x28\"\n" +
                           record("user", test::message_with_text("user", "caf\xC3")).line() + "\n" +
                           record("assistant", test::message_with_items("assistant", {test::text_item("after")})).line() +
                           "\n");
  const Result<QuinvelSession> s = read_claude_session(path.string());
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(s->messages.size(), 2U);
  EXPECT_EQ(s->messages[0].content, (std::vector<ContentBlock>{TextBlock{"before"}}));
  EXPECT_EQ(s->messages[1].content, (std::vector<ContentBlock>{TextBlock{"after"}}));
}

// Cuts a transcript after each byte in turn, as a write in progress might leave it. The non-ASCII
// text makes some cuts fall inside a character, others inside a string, an object or between the
// records.
TEST(ClaudeRead, EveryPrefixReads)
{
  // Both records carry the message id "msg_1", which marks them as parts of one reply although
  // their uuids differ.
  ClaudeRecord r = record("assistant",
                          R"({"role":"assistant","id":"msg_1","content":[{"type":"text","text":"cafÃ©"},)"
                          R"({"type":"tool_use","id":"t","name":"n","input":{"a":[1,2]}}]})",
                          "u");
  r.timestamp = "\"2025-01-02T03:04:05Z\"";
  ClaudeRecord next = r;
  next.uuid = "v";
  next.parent_uuid = "u";
  const std::string bytes = r.line() + "\n" + next.line() + "\n";
  test::TempHome temp;
  const auto path = temp.work / "p.jsonl";
  // The bound is inclusive: n = 0 tests the empty file and n = bytes.size() the whole one.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    test::write_text(path, std::string_view(bytes).substr(0, n));
    const Result<QuinvelSession> s = read_claude_session(path.string());
    ASSERT_TRUE(s) << n << ": " << s.error().display();
    // The two records are one reply: one message, whatever part of it was written.
    EXPECT_LE(s->messages.size(), 1U) << n;
  }
}

// Only "user" and "assistant" records of the main conversation are turns: a raw
// request copy, a side chain, a system note or a meta record never is.
TEST(ClaudeRead, OnlyConversationRecordsAreTurns)
{
  // Builds a record with its place in the parent chain. Passing nullopt as the parent makes it a
  // root.
  const auto linked = [](std::string type, std::string uuid, std::optional<std::string> parent,
                         std::string message) {
    ClaudeRecord r = record(std::move(type), std::move(message), std::move(uuid));
    r.parent_uuid = std::move(parent);
    return r;
  };
  // The chain runs u1, t1, a1, n1, m1, u2, with s1 branching off at a1. The later prompt u2 thus
  // reaches the answer only through a system note and a meta record, neither of which is a turn.
  ClaudeRecord prompt = linked("user", "u1", std::nullopt, test::message_with_text("user", "prompt"));
  // Has no uuid and so stands outside the chain. It is written twice, in the middle and as the
  // last line, where it must not be taken for the end of the conversation.
  ClaudeRecord blob = record("api-request-blob", test::message_with_items("user", {test::text_item("<system-reminder>raw")}));
  ClaudeRecord attachment = linked("attachment", "t1", "u1", test::message_with_text("user", "attached"));
  ClaudeRecord answer = linked("assistant", "a1", "t1", test::message_with_items("assistant", {test::text_item("answer")}));
  ClaudeRecord side = linked("user", "s1", "a1", test::message_with_text("user", "side"));
  ClaudeRecord note = linked("system", "n1", "a1", test::message_with_text("user", "note"));
  ClaudeRecord meta = linked("user", "m1", "n1", test::message_with_text("user", "caveat"));
  meta.is_meta = true;
  ClaudeRecord again = linked("user", "u2", "m1", test::message_with_text("user", "again"));
  test::TempHome temp;
  const auto path = temp.work / "t.jsonl";
  std::string bytes;
  for (const ClaudeRecord* r : {&prompt, &blob, &attachment, &answer}) {
    bytes += r->line() + "\n";
  }
  // A side chain is marked as one by Claude Code.
  std::string side_line = side.line();
  // Position 1 is just behind the opening brace, and the trailing comma separates the new member
  // from the old first one.
  side_line.insert(1, R"("isSidechain":true,)");
  bytes += side_line + "\n" + note.line() + "\n" + meta.line() + "\n" + again.line() + "\n" + blob.line() + "\n";
  test::write_text(path, bytes);
  const Result<QuinvelSession> s = read_claude_session(path.string());
  ASSERT_TRUE(s) << s.error().display();
  // Pairs id with text, so that a wrong record and a wrong order both show up. The get and at
  // calls throw if a message has no text block first.
  std::vector<std::pair<std::string, std::string>> turns;
  for (const QuinvelMessage& m : s->messages) {
    turns.emplace_back(m.id, std::get<TextBlock>(m.content.at(0)).text);
  }
  EXPECT_EQ(turns, (std::vector<std::pair<std::string, std::string>>{
                     {"u1", "prompt"}, {"a1", "answer"}, {"u2", "again"}}));
  // The parent id stays as recorded, even though the attachment t1 gives no message itself.
  EXPECT_EQ(s->messages[1].parent_id, "t1");
}

// Claude Code drops progress records from the chain and hangs what follows one on its
// parent, so a reply after a long-running tool still leads back to its prompt.
TEST(ClaudeRead, ProgressRecordsDoNotBreakTheChain)
{
  // The chain is u1, p1, p2, a1. With two progress records in a row, stepping over a single one
  // would not be enough to get from the answer back to the prompt.
  ClaudeRecord prompt = record("user", test::message_with_text("user", "run it"), "u1");
  ClaudeRecord first = record("progress", "{}", "p1");
  first.parent_uuid = "u1";
  ClaudeRecord second = record("progress", "{}", "p2");
  second.parent_uuid = "p1";
  ClaudeRecord answer =
    record("assistant", test::message_with_items("assistant", {test::text_item("done")}), "a1");
  answer.parent_uuid = "p2";
  test::TempHome temp;
  const auto path = temp.work / "t.jsonl";
  test::write_text(path, prompt.line() + "\n" + first.line() + "\n" + second.line() + "\n" +
                           answer.line() + "\n");
  const Result<QuinvelSession> s = read_claude_session(path.string());
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(s->messages.size(), 2U);
  EXPECT_EQ(s->messages[0].id, "u1");
  EXPECT_EQ(s->messages[1].id, "a1");
}

// A reply keeps its model, a result its images next to it, a prompt its images.
TEST(ClaudeRead, NothingInsideATurnIsLost)
{
  const std::string png = R"({"type":"base64","media_type":"image/png","data":"iVBOR"})";
  const std::string jpeg = R"({"type":"base64","media_type":"image/jpeg","data":"/9j/"})";
  // The second image refers to a URL and has no inline data, so it gives no block. The base64
  // image becomes an ImageBlock after the text.
  ClaudeRecord prompt = record("user", test::message_with_items("user", {test::text_item("look"),
                                                                       R"({"type":"image","source":)" + png + "}",
                                                                       R"({"type":"image","source":{"type":"url","url":"https://x"}})"}));
  // Sets the order of the calls, t1 before t2, which the results below are sorted by.
  ClaudeRecord call = record("assistant", R"({"role":"assistant","model":"claude-opus-4-1","id":"msg_1","content":[)"
                                          R"({"type":"tool_use","id":"t1","name":"Read","input":{}},)"
                                          R"({"type":"tool_use","id":"t2","name":"Shot","input":{}}]})");
  // The results arrive as t2, t1. In t2 the texts are joined by a line break, the tool_reference
  // is left out and the image is moved out to follow its result. The object given as content for
  // t1 is kept as its JSON text.
  ClaudeRecord output = record(
    "user", test::message_with_items(
              "user", {R"({"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":"line 1"},)"
                       R"({"type":"image","source":)" + jpeg + R"(},{"type":"tool_reference","tool_name":"x"},)"
                       R"({"type":"text","text":"line 2"}]})",
                       R"({"type":"tool_result","tool_use_id":"t1","content":{"n":1},"is_error":false})"}));
  test::TempHome temp;
  const auto path = temp.work / "t.jsonl";
  test::write_text(path, prompt.line() + "\n" + call.line() + "\n" + output.line() + "\n");
  const Result<QuinvelSession> s = read_claude_session(path.string());
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(s->messages.size(), 3U);
  EXPECT_EQ(s->messages[0].content,
            (std::vector<ContentBlock>{TextBlock{"look"}, ImageBlock{"image/png", "iVBOR"}}));
  ASSERT_TRUE(s->messages[1].metadata);
  EXPECT_EQ(s->messages[1].metadata->model, "claude-opus-4-1");
  // The model has a field of its own, so nothing is left over for extra. A message without a
  // model, like the prompt, has no metadata.
  EXPECT_EQ(s->messages[1].metadata->extra, json::Value::object());
  EXPECT_FALSE(s->messages[0].metadata);
  // The results follow the order of the calls; an image stays right after its result.
  EXPECT_EQ(s->messages[2].role, Role::tool);
  EXPECT_EQ(s->messages[2].content,
            (std::vector<ContentBlock>{ToolResultBlock{"t1", R"({"n":1})", false},
                                       ToolResultBlock{"t2", "line 1\nline 2", std::nullopt},
                                       ImageBlock{"image/jpeg", "/9j/"}}));
}

TEST(ClaudeBlocks, ItemsWithoutRequiredMembersGiveNoBlock)
{
  // Each item lacks one required member, has a type that is no string, or is no object. The last
  // image has data but no media_type.
  const char* dropped[] = {
    R"({"text":"no type"})",          R"({"type":"text"})",
    R"({"type":"tool_use","id":"x"})", R"({"type":"tool_use","name":"x"})",
    R"({"type":"tool_result"})",      R"({"type":"image"})",
    R"({"type":"image","source":{"type":"base64","data":"AA"}})",
    R"({"type":5,"text":"x"})",       R"("text")",
  };
  for (const char* item : dropped) {
    EXPECT_TRUE(claude_blocks_from_json(parsed(item)).empty()) << item;
  }
  // An empty list counts as all results, so emptiness has to be tested separately. In the next
  // check a single item of another kind is enough to make the answer false.
  EXPECT_TRUE(all_tool_results(json::Array{}));
  EXPECT_FALSE(all_tool_results(*parsed(R"([{"type":"tool_result"},"x"])").if_array()));
}

} // namespace
} // namespace quinvel
