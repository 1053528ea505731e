/*
 * Feeds rollout lines to the Codex provider's read_session and checks the session, messages and
 * metadata that come back. Most tests build JSON lines with small helpers and pass them to
 * read_lines, which stores them as a rollout in a temporary home and reads that file by path.
 * Others write cut-off files, name a missing one or load recorded fixtures. Line order matters
 * throughout: headers and turn contexts affect the messages after them, and neighbouring
 * reasoning, calls and outputs are grouped into shared messages.
 */
#include <gtest/gtest.h>

#include "providers/codex/provider.hpp"
#include "providers/codex/store.hpp"
#include "json/reader.hpp"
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

// Handed to add_rollout for each file that read_lines makes. The tests expect the source id to
// come from the header, or to be empty, so this value must not turn up as source_session_id.
constexpr std::string_view k_id = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";

// Each call gets its own home, so cases in a loop can't see each other's rollouts. The home and
// store are locals, so the returned result has to stand without them.
Result<QuinvelSession> read_lines(const std::vector<std::string>& lines)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path p = store.add_rollout(k_id, lines);
  return codex_provider().read_session(ProviderEnv{th.home, nullptr}, path_to_text(p));
}

// Both arguments go into the JSON as they are, with no escaping. A quote or backslash in the text
// has to be escaped by the caller, or the line stops being valid JSON.
std::string text_item(std::string_view type, std::string_view text)
{
  return R"({"text":")" + std::string(text) + R"(","type":")" + std::string(type) + R"("})";
}

std::vector<ContentBlock> texts(std::initializer_list<std::string> ts)
{
  std::vector<ContentBlock> out;
  for (const std::string& t : ts) {
    out.push_back(TextBlock{t});
  }
  return out;
}

// Dereferences the parse result unchecked, so pass only timestamps that are known to parse.
UtcTime at(std::string_view text) { return *parse_rfc3339_lenient(text); }

// Three assistant messages sit before, between and after two headers. The model is fixed when a
// message is read: the first gets none although a header follows, the second gets m1, and the
// third gets none because the second header names no model.
TEST(CodexRead, LaterHeadersReplaceEveryValueButEachMessageKeepsItsModel)
{
  const std::string first_header = codex_meta_line(
    R"({"base_instructions":{"text":"be brief"},"cwd":"/p","id":"t1","model":"m1",)"
    R"("timestamp":"2025-01-31T02:00:00.123456Z"})");
  auto r = read_lines({
    codex_message_line("assistant", "[" + text_item("output_text", "before") + "]"),
    first_header,
    codex_message_line("assistant", "[" + text_item("output_text", "after") + "]",
                       "2025-01-31T02:00:00.123456Z"),
    codex_meta_line(R"({"id":"t2"})"),
    codex_message_line("assistant", "[" + text_item("output_text", "last") + "]"),
  });
  // ASSERT rather than EXPECT, because the lines below reach through r and need a successful
  // result. The error text is printed when the read fails.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->session.id, "t2");
  EXPECT_EQ(r->meta.source_session_id, "t2");
  // The second header holds only an id, so the earlier directory and time are cleared rather than
  // carried over.
  EXPECT_EQ(r->session.project_dir, std::nullopt);
  EXPECT_EQ(r->session.created_at, std::nullopt);
  ASSERT_EQ(r->messages.size(), 3u); // no base instructions: the last header has none
  EXPECT_EQ(r->messages[0].metadata->model, std::nullopt);
  EXPECT_EQ(r->messages[1].metadata->model, "m1");
  // Message times keep their microseconds: .123456 becomes 123456000 nanoseconds.
  EXPECT_EQ(r->messages[1].timestamp, (UtcTime{1738288800, 123456000}));
  EXPECT_EQ(r->messages[2].metadata->model, std::nullopt);
}

// Only a header with a payload replaces the values; one without is passed over.
TEST(CodexRead, AHeaderWithoutPayloadKeepsTheEarlierValues)
{
  // The second record has a timestamp of its own, a day later, but no payload. The expected
  // creation time is still that of the first header, so the outer timestamp must not leak into the
  // session.
  auto r = read_lines({
    codex_meta_line(R"({"cwd":"/p","id":"t1","model":"m1","timestamp":"2025-01-31T02:00:00Z"})"),
    R"({"timestamp":"2025-02-01T00:00:00Z","type":"session_meta"})",
    codex_message_line("assistant", "[" + text_item("output_text", "a") + "]"),
  });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->session.id, "t1");
  EXPECT_EQ(r->session.project_dir, "/p");
  EXPECT_EQ(r->session.created_at, (UtcTime{1738288800, 0}));
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->messages[0].metadata->model, "m1");
}

TEST(CodexRead, HeaderGivesIdentityTimesAndLeadingBaseInstructions)
{
  auto r = read_lines({
    codex_meta_line(R"({"base_instructions":{"text":"be brief"},"cwd":"/p","id":"t1",)"
                    R"("model":"m1","timestamp":"2025-01-31T02:00:00.123456Z"})"),
    codex_message_line("user", "[" + text_item("input_text", "hi") + "]"),
  });
  ASSERT_TRUE(r) << r.error().display();
  // Header times are cut to milliseconds: .123456 is expected as 123000000 nanoseconds, not
  // 123456000. Message times, by contrast, keep full precision.
  const UtcTime header_time{1738288800, 123000000};
  EXPECT_EQ(r->session.id, "t1");
  EXPECT_EQ(r->session.project_dir, "/p");
  EXPECT_EQ(r->session.created_at, header_time);
  // The one message after the header does not move this value; it is expected to equal the
  // header's time.
  EXPECT_EQ(r->session.last_active_at, header_time);
  EXPECT_EQ(r->session.title, std::nullopt);
  EXPECT_EQ(r->meta.converted_from, "codex");
  EXPECT_EQ(r->meta.source_provider, "codex");
  ASSERT_EQ(r->messages.size(), 2u);
  const QuinvelMessage& base = r->messages[0];
  EXPECT_EQ(base.role, Role::system);
  EXPECT_EQ(base.content, texts({"be brief"}));
  EXPECT_EQ(base.timestamp, header_time);
  EXPECT_EQ(base.turn_index, 0u);
  json::Value base_extra = json::Value::object();
  base_extra.set("type", "base_instructions");
  // The base instructions read as Role::system but keep "developer" as their original role. They
  // carry no model even though the same header names m1, and the type entry in extra tells them
  // apart from ordinary system messages.
  EXPECT_EQ(base.metadata, (MessageMetadata{SourceMetadata{"codex", std::nullopt, "developer"},
                                            std::nullopt, std::nullopt, base_extra}));
  const QuinvelMessage& user = r->messages[1];
  EXPECT_EQ(user.role, Role::user);
  EXPECT_EQ(user.metadata, (MessageMetadata{SourceMetadata{"codex", std::nullopt, "user"}, "m1",
                                            std::nullopt, json::Value::object()}));
  EXPECT_EQ(user.parent_id, std::nullopt);
  // Only the leading base instructions get a turn index, 0; messages read from records have none.
  EXPECT_EQ(user.turn_index, std::nullopt);
  EXPECT_NE(base.id, user.id);
}

// Presence counts, not length: an empty text still gives one message with one empty block. The
// header has no id here, so the source id is the empty string.
TEST(CodexRead, EmptyBaseInstructionsStillLeadAsASystemMessage)
{
  auto r = read_lines({codex_meta_line(R"({"base_instructions":{"text":""}})")});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->messages[0].content, texts({""}));
  EXPECT_EQ(r->meta.source_session_id, "");
}

// Covers which markers drop a message, and where they must stand. Most count anywhere in the text,
// as in "hello <environment_context>", but the AGENTS.md heading counts only at the very start, so
// one leading space keeps the message. Matching is case-sensitive: "<INSTRUCTIONS>" drops a user
// message and "<instructions>" does not. Assistant and tool messages are kept whatever they
// contain.
TEST(CodexRead, InjectedContextLeavesOnlyUserMessagesOut)
{
  struct Case {
    std::string role;
    std::string content;
    bool kept;
  };
  // The "<skills_" and "instructions>" pair shows that text items are joined with nothing between
  // them before the check. Neither half is a marker alone, and a separator would hide the match.
  const Case cases[] = {
    {"user", "[" + text_item("input_text", "hello <environment_context>") + "]", false},
    {"user", "[" + text_item("input_text", "# AGENTS.md instructions for /p") + "]", false},
    {"user", "[" + text_item("input_text", " # AGENTS.md instructions for /p") + "]", true},
    {"user", "[" + text_item("input_text", "<skills_") + "," + text_item("input_text", "instructions>") + "]", false},
    {"user", "[" + text_item("input_text", "x<permissions instructions>") + "]", false},
    {"user", "[" + text_item("input_text", "<collaboration_mode>") + "]", false},
    {"user", "[" + text_item("input_text", "<instructions>") + "]", true},
    {"user", R"("<INSTRUCTIONS> as a plain string")", false},
    {"assistant", "[" + text_item("output_text", "<INSTRUCTIONS>") + "]", true},
    {"tool", "[" + text_item("input_text", "<environment_context>") + "]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + " " + c.content);
    auto r = read_lines({codex_message_line(c.role, c.content)});
    // A failed ASSERT leaves the whole test, so later cases don't run; the trace above names the
    // case that stopped it.
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->messages.size(), c.kept ? 1u : 0u);
  }
}

TEST(CodexRead, ContentItemsAndRolesBecomeBlocksOrAreLeftOut)
{
  struct Case {
    std::string name;
    std::string line;
    std::optional<Role> role; // none: the record gives no message
    std::vector<ContentBlock> content;
  };
  const std::string refusal_without_text = R"([{"type":"refusal"}])";
  // Unusable items are dropped one by one, and the message goes only when no block is left. In
  // "mixed items" the image without a URL, the numeric text and the item without a type vanish,
  // leaving "a" and "no". An empty string still makes a block while an empty array makes none. A
  // data URL is split into its media type and its base64 part.
  const Case cases[] = {
    {"mixed items", codex_message_line("assistant", "[" + text_item("output_text", "a") + R"(,{"type":"input_image"},{"text":1,"type":"input_text"},{"text":"no type"},)" + text_item("refusal", "no") + "]"), Role::assistant, texts({"a", "no"})},
    {"refusal without text", codex_message_line("assistant", refusal_without_text), Role::assistant, texts({"[refused]"})},
    {"only an image that is no data URL", codex_message_line("user", R"([{"type":"input_image","image_url":"x"}])"), std::nullopt, {}},
    {"an image", codex_message_line("user", R"([{"type":"input_text","text":"see"},{"type":"input_image","image_url":"data:image/png;base64,AAAA"}])"),
     Role::user, {TextBlock{"see"}, ImageBlock{"image/png", "AAAA"}}},
    {"empty array", codex_message_line("user", "[]"), std::nullopt, {}},
    {"string content", codex_message_line("user", R"("")"), Role::user, texts({""})},
    {"object content", codex_message_line("user", R"({"text":"x"})"), std::nullopt, {}},
    {"system role", codex_message_line("system", R"("s")"), Role::system, texts({"s"})},
    {"tool role", codex_message_line("tool", R"("t")"), Role::tool, texts({"t"})},
    {"developer role", codex_message_line("developer", R"("d")"), std::nullopt, {}},
    {"role in capitals", codex_message_line("User", R"("u")"), std::nullopt, {}},
    {"reasoning with only encrypted content", R"({"payload":{"type":"reasoning","summary":[],"content":null,"encrypted_content":"gAAA"},"type":"response_item"})", std::nullopt, {}},
    {"an unknown item", R"({"payload":{"type":"web_search_call","status":"completed"},"type":"response_item"})", std::nullopt, {}},
    {"no payload", R"({"type":"response_item"})", std::nullopt, {}},
    {"event record", R"({"payload":{"type":"message","role":"user","content":"x"},"type":"event_msg"})", std::nullopt, {}},
    {"type not a string", R"({"payload":{"type":"message","role":"user","content":"x"},"type":1})", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case also runs behind an empty line, a blank one and one that is not JSON. These must
    // be skipped without an error and without adding a message.
    auto r = read_lines({"", "   ", "not json", c.line});
    ASSERT_TRUE(r) << r.error().display();
    if (!c.role) {
      EXPECT_TRUE(r->messages.empty());
      continue;
    }
    ASSERT_EQ(r->messages.size(), 1u);
    EXPECT_EQ(r->messages[0].role, *c.role);
    EXPECT_EQ(r->messages[0].content, c.content);
  }
}

// The change to thinking depends on the phase and on there being exactly one text block, not on
// the role: a user's plain string changes too, while two texts under "commentary" stay text.
TEST(CodexRead, PhaseGoesToExtraAndALoneCommentaryTextBecomesThinking)
{
  struct Case {
    std::string role;
    std::string content;
    std::optional<std::string> phase;
    std::vector<ContentBlock> expected;
  };
  const std::string one = "[" + text_item("output_text", "hmm") + "]";
  const std::string two = "[" + text_item("output_text", "a") + "," + text_item("output_text", "b") + "]";
  const Case cases[] = {
    {"assistant", one, "commentary", {ThinkingBlock{"hmm", std::nullopt}}},
    {"user", R"("plain string")", "commentary", {ThinkingBlock{"plain string", std::nullopt}}},
    {"assistant", two, "commentary", texts({"a", "b"})},
    {"assistant", one, "final_answer", texts({"hmm"})},
    {"assistant", one, std::nullopt, texts({"hmm"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + " " + c.content + " " + c.phase.value_or("-"));
    // The case stores an owning string and the helper takes an optional view, so the conversion is
    // spelled out. The view points into c.phase, which outlives the call.
    auto r = read_lines({codex_message_line(c.role, c.content, "2025-01-31T09:06:00Z",
                                            c.phase ? std::optional<std::string_view>(*c.phase)
                                                    : std::nullopt)});
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->messages.size(), 1u);
    EXPECT_EQ(r->messages[0].content, c.expected);
    // The phase is kept in extra even when the block has already become thinking. Without a phase,
    // extra is an empty object with no "phase" key, rather than one holding null.
    json::Value extra = json::Value::object();
    if (c.phase) {
      extra.set("phase", *c.phase);
    }
    EXPECT_EQ(r->messages[0].metadata->extra, extra);
  }
}

TEST(CodexRead, AnEmptyFileGivesAnEmptySessionWithAFreshId)
{
  auto r = read_lines({});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->meta.source_session_id, "");
  // 36 is the length of a UUID written with hyphens. The session gets an id of its own while the
  // source id stays empty.
  EXPECT_EQ(r->session.id.size(), 36u);
  EXPECT_TRUE(r->messages.empty());
  EXPECT_EQ(r->session.created_at, std::nullopt);
}

TEST(CodexRead, MissingFileAndUnreadableLinesFail)
{
  TempHome th;
  const std::string missing = path_to_text(th.root / "gone.jsonl");
  auto r = codex_provider().read_session(ProviderEnv{th.home, nullptr}, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Failed to open Codex session: " + missing + ": No such file or directory (os error 2)");

  // The byte 0xff can't occur in UTF-8. Unlike a line that is merely not JSON, it fails the whole
  // read, and the good message before it is not returned.
  auto bad = read_lines({codex_message_line("user", R"("ok")"), "{\"x\":\"\xff\"}"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "stream did not contain valid UTF-8");
}

// Every prefix of a real rollout reads as a session or fails cleanly, never crashes.
TEST(CodexRead, EveryTruncationOfARolloutReadsOrFailsCleanly)
{
  TempHome th;
  CodexStore store(th.home);
  std::string full;
  // The é takes two bytes in UTF-8, so a cut between them leaves an invalid sequence, the one
  // error accepted below. Other cuts inside a line leave broken JSON, which is skipped. The lines
  // end in CRLF, so cuts between the two characters are covered as well.
  for (const std::string& line :
       {codex_meta_line(R"({"base_instructions":{"text":"b"},"cwd":"/p","id":"t","model":"m"})"),
        codex_message_line("user", "[" + text_item("input_text", "héllo") + "]"),
        codex_message_line("assistant", "[" + text_item("output_text", "ok") + "]", "2025-01-31T09:06:01Z", "commentary")}) {
    full += line + "\r\n";
  }
  // Runs from the empty file up to and including the full text, hence <=.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const fs::path p = store.add_file("cut.jsonl", std::string_view(full).substr(0, n));
    auto r = codex_provider().read_session(ProviderEnv{th.home, nullptr}, path_to_text(p));
    if (r) {
      // Three is the full count: base instructions, user and assistant. A cut may lose messages
      // but never add one.
      EXPECT_LE(r->messages.size(), 3u);
    } else {
      EXPECT_EQ(r.error().display(), "stream did not contain valid UTF-8") << n;
    }
  }
}

// A space stands in for the T, and the offset is applied: 10:00 at +08:00 is 02:00 UTC. All nine
// fractional digits survive.
TEST(CodexRead, TimestampsAreReadLenientlyAtFullPrecision)
{
  auto r = read_lines({codex_message_line("user", R"("a")", "2025-01-31 10:00:00.123456789+08:00")});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->messages[0].timestamp, at("2025-01-31T02:00:00.123456789Z"));
}

// Wraps a payload as a response_item record. The payload is pasted in unquoted, so it must be a
// complete JSON value itself.
std::string item_line(std::string_view payload, std::string_view timestamp = "2025-01-31T09:06:00Z")
{
  return R"({"payload":)" + std::string(payload) + R"(,"timestamp":")" + std::string(timestamp) +
         R"(","type":"response_item"})";
}

// For expected values only: the result is dereferenced unchecked, so the text must be valid JSON.
json::Value parsed(std::string_view text) { return *json::parse(text); }

// Calls, their outputs and reasoning take the shared shape: an assistant message with
// its Thinking and ToolUse blocks, the results in the tool message after it.
TEST(CodexRead, ToolCallsAndReasoningTakeTheSharedShape)
{
  // Thirteen records become six messages. The reasoning and the three calls with ids share one
  // assistant message, their three outputs share the tool message, and the call without an id
  // leaves no trace.
  auto r = read_lines({
    codex_message_line("user", "[" + text_item("input_text", "list files") + "]"),
    item_line(R"({"type":"reasoning","summary":[{"type":"summary_text","text":"first"},{"type":"summary_text","text":"second"}],"encrypted_content":"x"})"),
    item_line(R"({"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"ls\"}","call_id":"c1"})"),
    item_line(R"({"type":"custom_tool_call","name":"exec","input":"text(1);","call_id":"c2"})"),
    item_line(R"({"type":"local_shell_call","id":"c3","status":"completed","action":{"type":"exec","command":["ls"]}})"),
    item_line(R"({"type":"function_call","name":"broken","arguments":"{not json"})"), // no call id
    item_line(R"({"type":"function_call_output","call_id":"c1","output":"a\nb"})"),
    item_line(R"({"type":"custom_tool_call_output","call_id":"c2","output":[{"type":"input_text","text":"done"},{"type":"input_image","image_url":"data:image/jpeg;base64,/9j="},{"type":"input_text","text":"more"}]})"),
    item_line(R"({"type":"function_call_output","call_id":"c3","output":{"content":"denied","success":false}})"),
    item_line(R"({"type":"reasoning","summary":[],"content":[{"type":"reasoning_text","text":"raw thought"}]})"),
    codex_message_line("assistant", "[" + text_item("output_text", "two files") + "]", "2025-01-31T09:07:00Z"),
    item_line(R"({"type":"function_call","name":"again","arguments":"[1]","call_id":"c4"})"),
    codex_message_line("user", "[" + text_item("input_text", "thanks") + "]"),
  });
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->messages.size(), 6u);
  const std::vector<QuinvelMessage>& m = r->messages;
  EXPECT_EQ(m[1].role, Role::assistant);
  // Inputs differ by call type: function_call arguments are a JSON string that gets parsed,
  // custom_tool_call input stays a plain string, and local_shell_call uses its action. That last
  // one has no call_id, so its id serves instead. Summary parts are joined with a newline.
  EXPECT_EQ(m[1].content, (std::vector<ContentBlock>{
                            ThinkingBlock{"first\nsecond", std::nullopt},
                            ToolUseBlock{"c1", "exec_command", parsed(R"({"cmd":"ls"})")},
                            ToolUseBlock{"c2", "exec", json::Value("text(1);")},
                            ToolUseBlock{"c3", "local_shell", parsed(R"({"type":"exec","command":["ls"]})")}}));
  EXPECT_EQ(m[2].role, Role::tool);
  // Texts within one output are joined with a newline, so c2 gives "done\nmore", and its image
  // follows as a separate block although it stood between them. The error flag is true for
  // success:false and otherwise unset, not false.
  EXPECT_EQ(m[2].content, (std::vector<ContentBlock>{
                            ToolResultBlock{"c1", "a\nb", std::nullopt},
                            ToolResultBlock{"c2", "done\nmore", std::nullopt}, ImageBlock{"image/jpeg", "/9j="},
                            ToolResultBlock{"c3", "denied", true}}));
  EXPECT_EQ(m[2].metadata->source->original_role, "tool");
  // Reasoning right before an answer is part of that answer.
  EXPECT_EQ(m[3].role, Role::assistant);
  EXPECT_EQ(m[3].content, (std::vector<ContentBlock>{ThinkingBlock{"raw thought", std::nullopt}, TextBlock{"two files"}}));
  // A merged message takes the time of its first record: the reasoning is at 09:06 and the answer
  // at 09:07.
  EXPECT_EQ(m[3].timestamp, at("2025-01-31T09:06:00Z"));
  EXPECT_EQ(m[4].content, (std::vector<ContentBlock>{ToolUseBlock{"c4", "again", parsed("[1]")}}));
  EXPECT_EQ(m[5].content, texts({"thanks"}));
}

// Each turn's context names the model its messages came from.
TEST(CodexRead, TheModelOfEachMessageIsTheTurnsModel)
{
  // The turn context overrides the header's model from its position onward, so the user message
  // before it keeps "from-header". The call and the text after it stay two messages: a call,
  // unlike reasoning, is not merged into the answer that follows.
  auto r = read_lines({
    codex_meta_line(R"({"id":"t","model":"from-header"})"),
    codex_message_line("user", R"("a")"),
    R"({"payload":{"model":"gpt-5.4","turn_id":"1"},"timestamp":"2025-01-31T09:06:00Z","type":"turn_context"})",
    item_line(R"({"type":"function_call","name":"x","arguments":"{}","call_id":"c1"})"),
    codex_message_line("assistant", R"("b")"),
  });
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->messages.size(), 3u);
  EXPECT_EQ(r->messages[0].metadata->model, "from-header");
  EXPECT_EQ(r->messages[1].metadata->model, "gpt-5.4");
  EXPECT_EQ(r->messages[2].metadata->model, "gpt-5.4");
}

// Real agent threads come out whole: every call with its input and output, and all
// reasoning.
TEST(CodexRead, FixtureAgentThreadsKeepEveryCallAndItsReasoning)
{
  struct Case {
    std::string version;
    std::string_view id;
    std::vector<std::string> shape;
    ToolUseBlock call;
  };
  // The accented letters are JSON escapes here, left alone by the raw string and decoded by the
  // parser. The code mode case below writes the same letters as UTF-8 bytes, since its input is
  // never parsed as JSON.
  const std::string shell_input = R"({"cmd": "echo QTOOL-OUT-\u00e1\u00e9; ls /nonexistent_dir 2>&1 | head -1"})";
  const Case cases[] = {
    {"0.124.0", test::k_fixture_124_tool_call,
     {"system text", "user text", "assistant thinking tool_use", "tool tool_result", "assistant thinking text"},
     ToolUseBlock{"call_q3", "exec_command", parsed(shell_input)}},
    {"0.177.3", test::k_fixture_177_code_mode,
     {"system text", "user text", "assistant thinking tool_use", "tool tool_result", "assistant thinking text"},
     ToolUseBlock{"call_q16", "exec",
                  json::Value("const r = await tools.exec_command({cmd: \"echo QTOOL-OUT-\xC3\xA1\xC3\xA9; ls "
                              "/nonexistent_dir 2>&1 | head -1\"}); text(r);")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempHome th;
    CodexStore store(th.home);
    store.load_fixture(c.version);
    // Looks the rollout up by thread id in the store's home, so this test also depends on the
    // finder locating the fixture files.
    const std::optional<fs::path> rollout = find_codex_rollout_file(store.home(), c.id);
    ASSERT_TRUE(rollout);
    auto session = codex_provider().read_session(ProviderEnv{th.home, nullptr}, path_to_text(*rollout));
    ASSERT_TRUE(session) << session.error().display();
    std::vector<std::string> shape;
    for (const QuinvelMessage& m : session->messages) {
      std::string kinds(role_name(m.role));
      for (const ContentBlock& b : m.content) {
        // Indexed by the variant's index(), so the names must follow the order of the alternatives
        // in ContentBlock. Adding or reordering alternatives means updating this list.
        constexpr const char* k_names[] = {"text", "thinking", "tool_use", "tool_result", "image", "file"};
        kinds += std::string(" ") + k_names[b.index()];
      }
      shape.push_back(kinds);
    }
    EXPECT_EQ(shape, c.shape);
    // Needed before messages 2 to 4 are indexed, since the EXPECT on the shape does not stop the
    // test. std::get throws if a block has another type.
    ASSERT_EQ(session->messages.size(), c.shape.size());
    EXPECT_EQ(std::get<ToolUseBlock>(session->messages[2].content[1]), c.call);
    EXPECT_EQ(std::get<ThinkingBlock>(session->messages[2].content[0]).thinking,
              "QREASON-1 I should run a shell command first.");
    const auto& result = std::get<ToolResultBlock>(session->messages[3].content[0]);
    EXPECT_EQ(result.tool_use_id, c.call.id);
    // Searches for fragments instead of comparing the whole output: one from echo and one from the
    // failing ls, showing that both parts of the command's output were kept.
    EXPECT_NE(result.content.find("QTOOL-OUT-\xC3\xA1\xC3\xA9"), std::string::npos) << result.content;
    EXPECT_NE(result.content.find("ls: cannot access"), std::string::npos) << result.content;
    EXPECT_EQ(std::get<ThinkingBlock>(session->messages[4].content[0]).thinking, "QREASON-2 The command ran; now answer.");
    EXPECT_EQ(session->messages[4].metadata->model, c.version == "0.124.0" ? "gpt-5.4" : "gpt-6.3-astra");
  }
}

} // namespace
} // namespace quinvel
