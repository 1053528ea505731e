/*
 * Checks how a conversation becomes Codex rollout records. codex_group_turns splits the messages
 * into turns that point back into the caller's vector, and codex_turn_records writes one turn as a
 * list of JSON records framed by task_started and task_complete. The steps for a single message
 * and a single block are tested on their own. Times are fixed through t and msg, and records are
 * compared either as compact JSON or as a short shape.
 */
#include "providers/codex/turns.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quinvel {
namespace {

// 2025-01-31T09:05:07Z plus `second` seconds and half a second.
UtcTime t(int second) { return UtcTime{1738314307 + second, 500000000}; }

// Messages without a given second share the base time, so a test sets one only where times matter.
// No expected record contains the id.
QuinvelMessage msg(Role role, std::vector<ContentBlock> content, int second = 0)
{
  QuinvelMessage m;
  m.id = "ignored";
  m.role = role;
  m.content = std::move(content);
  m.timestamp = t(second);
  return m;
}

std::vector<std::string> compact(const std::vector<json::Value>& records)
{
  std::vector<std::string> out;
  for (const json::Value& r : records) {
    out.push_back(json::to_compact(r));
  }
  return out;
}

// "event_msg/task_started", "response_item/user", ... for a quick shape check.
std::vector<std::string> shape(const std::vector<json::Value>& records)
{
  std::vector<std::string> out;
  for (const json::Value& r : records) {
    // A response_item is shown by its role, because its payload type is just "message". Other
    // records show their payload type, or "-" when they have none, as turn_context does.
    // string_at_path gives null for a missing key, so a response_item passed here must have a
    // role.
    const std::string type = *r.string_at("type");
    const std::string* inner = r.string_at_path({"payload", "type"});
    const std::string* role = r.string_at_path({"payload", "role"});
    out.push_back(type + "/" + (type == "response_item" ? *role : inner ? *inner : "-"));
  }
  return out;
}

const CodexTurnSettings k_settings{"/w", "gpt-5"};

// Only the first system message stays out (it is the base instructions); a user message
// that only answers a call is no prompt and opens no turn.
TEST(CodexTurns, GroupingOpensATurnAtEachPromptAndKeepsLaterSystemMessages)
{
  // Index 0, the first system message, is left out. 1 and 2 come before any prompt and form a turn
  // of their own. 3 opens the next one, which takes in the tool message, the later system message
  // and the answer to a call at 6. 7 opens the third, and 9 holds only an image but still counts
  // as a prompt.
  const std::vector<QuinvelMessage> messages = {
    msg(Role::system, {TextBlock{"s"}}), msg(Role::assistant, {TextBlock{"a0"}}),
    msg(Role::developer, {TextBlock{"d"}}), msg(Role::user, {TextBlock{"u1"}}),
    msg(Role::tool, {TextBlock{"t"}}), msg(Role::system, {TextBlock{"s2"}}),
    msg(Role::user, {ToolResultBlock{"c1", "out", std::nullopt}}),
    msg(Role::user, {TextBlock{"u2"}}), msg(Role::assistant, {TextBlock{"a2"}}),
    msg(Role::user, {ImageBlock{"image/png", "AA=="}})};
  // The turns hold pointers into messages, so the vector must outlive them and must not be
  // resized.
  const std::vector<CodexTurn> turns = codex_group_turns(messages);
  ASSERT_EQ(turns.size(), 4u);
  const std::vector<std::vector<std::size_t>> expected = {{1, 2}, {3, 4, 5, 6}, {7, 8}, {9}};
  for (std::size_t i = 0; i < turns.size(); ++i) {
    ASSERT_EQ(turns[i].messages.size(), expected[i].size());
    for (std::size_t j = 0; j < expected[i].size(); ++j) {
      EXPECT_EQ(turns[i].messages[j], &messages[expected[i][j]]); // references, not copies
    }
  }
  // Passing a temporary works here because no turn comes back that could point into it.
  EXPECT_TRUE(codex_group_turns({msg(Role::system, {TextBlock{"only"}})}).empty());
}

TEST(CodexTurns, RecordOrderFollowsTheTurnsMessages)
{
  // A user message is written as response_item, then event; an assistant message as event, then
  // response_item. The tool message becomes a response_item with the role user and gets no
  // user_message event.
  const std::vector<QuinvelMessage> messages = {
    msg(Role::user, {TextBlock{"q"}}), msg(Role::assistant, {TextBlock{"a"}}),
    msg(Role::tool, {ToolResultBlock{"c1", "ok", std::nullopt}}),
    msg(Role::assistant, {TextBlock{"b"}}), msg(Role::user, {TextBlock{"q2"}}),
    msg(Role::assistant, {TextBlock{"c"}})};
  const std::vector<CodexTurn> turns = codex_group_turns(messages);
  ASSERT_EQ(turns.size(), 2u);
  // Every answer gets its own event, so a resumed thread shows each one.
  EXPECT_EQ(shape(codex_turn_records(turns[0], "T", k_settings)),
            (std::vector<std::string>{"event_msg/task_started", "turn_context/-",
                                      "response_item/user", "event_msg/user_message",
                                      "event_msg/agent_message", "response_item/assistant",
                                      "response_item/user", "event_msg/agent_message",
                                      "response_item/assistant", "event_msg/task_complete"}));
  EXPECT_EQ(shape(codex_turn_records(turns[1], "T", k_settings)),
            (std::vector<std::string>{"event_msg/task_started", "turn_context/-",
                                      "response_item/user", "event_msg/user_message",
                                      "event_msg/agent_message", "response_item/assistant",
                                      "event_msg/task_complete"}));
}

TEST(CodexTurns, EveryRecordOfATurnHasItsExactText)
{
  // The system message stands third but is the first of its role, so it leaves no record. The
  // seconds run from 0 to 64 so that a record shows which message its time came from.
  const std::vector<QuinvelMessage> messages = {
    msg(Role::user, {TextBlock{"a"}, ImageBlock{"image/png", "AA=="}, TextBlock{"b"}}, 0),
    msg(Role::developer, {TextBlock{"dev \"rule\""}}, 1),
    msg(Role::system, {TextBlock{"the base instructions, never in a turn"}}, 1),
    msg(Role::assistant, {TextBlock{"x"}, ThinkingBlock{"hm", "sig"}}, 2),
    msg(Role::tool, {ToolResultBlock{"c1", "ok", true}, TextBlock{"done"}}, 3),
    msg(Role::assistant, {TextBlock{"fin"}, TextBlock{"al"}}, 64)};
  const std::vector<CodexTurn> turns = codex_group_turns(messages);
  ASSERT_EQ(turns.size(), 1u);
  // Shared by the first four records: task_started and turn_context take the time of the turn's
  // first message, just like that message's own two records.
  const std::string ts0 = R"("timestamp":"2025-01-31T09:05:07.500+00:00")";
  // Texts are joined in two ways: a and b become "a\nb" in the response_item but "ab" in the
  // user_message event, and fin and al stay two content items but make "final" in the
  // agent_message. The thinking block shows in the response_item only. started_at and completed_at
  // are whole seconds: 1738314307.5 is written as 1738314307, and 64 seconds later gives
  // 1738314371.
  const std::vector<std::string> expected = {
    R"({"payload":{"collaboration_mode_kind":"default","started_at":1738314307,"turn_id":"T","type":"task_started"},)" + ts0 + R"(,"type":"event_msg"})",
    R"({"payload":{"approval_policy":"on-request","current_date":"2025-01-31","cwd":"/w","model":"gpt-5",)"
    R"("permission_profile":{"file_system":{"entries":[)"
    R"({"access":"read","path":{"type":"special","value":{"kind":"root"}}},)"
    R"({"access":"write","path":{"type":"special","value":{"kind":"current_working_directory"}}},)"
    R"({"access":"write","path":{"type":"special","value":{"kind":"slash_tmp"}}},)"
    R"({"access":"write","path":{"type":"special","value":{"kind":"tmpdir"}}}]},"network":{"enabled":false}},)"
    R"("sandbox_policy":{"exclude_slash_tmp":false,"exclude_tmpdir_env_var":false,"network_access":false,)"
    R"("type":"workspace-write","writable_roots":[]},"summary":"auto","timezone":"Asia/Shanghai","turn_id":"T"},)" + ts0 + R"(,"type":"turn_context"})",
    R"({"payload":{"content":[{"text":"a\nb","type":"input_text"}],"role":"user","type":"message"},)" + ts0 + R"(,"type":"response_item"})",
    R"({"payload":{"images":[],"local_images":[],"message":"ab","text_elements":[],"type":"user_message"},)" + ts0 + R"(,"type":"event_msg"})",
    R"({"payload":{"content":[{"text":"dev \"rule\"","type":"input_text"}],"role":"developer","type":"message"},"timestamp":"2025-01-31T09:05:08.500+00:00","type":"response_item"})",
    R"({"payload":{"memory_citation":null,"message":"x","phase":"final_answer","type":"agent_message"},"timestamp":"2025-01-31T09:05:09.500+00:00","type":"event_msg"})",
    R"({"payload":{"content":[{"text":"x","type":"output_text"},{"text":"[Thinking]\nhm","type":"output_text"}],"phase":"final_answer","role":"assistant","type":"message"},"timestamp":"2025-01-31T09:05:09.500+00:00","type":"response_item"})",
    R"({"payload":{"content":[{"text":"[Tool Result (error)]\nok\ndone","type":"input_text"}],"role":"user","type":"message"},"timestamp":"2025-01-31T09:05:10.500+00:00","type":"response_item"})",
    R"({"payload":{"memory_citation":null,"message":"final","phase":"final_answer","type":"agent_message"},"timestamp":"2025-01-31T09:06:11.500+00:00","type":"event_msg"})",
    R"({"payload":{"content":[{"text":"fin","type":"output_text"},{"text":"al","type":"output_text"}],"phase":"final_answer","role":"assistant","type":"message"},"timestamp":"2025-01-31T09:06:11.500+00:00","type":"response_item"})",
    R"({"payload":{"completed_at":1738314371,"duration_ms":1000,"last_agent_message":"final","turn_id":"T","type":"task_complete"},"timestamp":"2025-01-31T09:06:11.500+00:00","type":"event_msg"})",
  };
  EXPECT_EQ(compact(codex_turn_records(turns[0], "T", k_settings)), expected);
}

TEST(CodexTurns, TurnEdgesTakeTheirTimesAndTextsFromTheRightMessages)
{
  struct Case {
    std::string name;
    std::vector<QuinvelMessage> messages;
    std::int64_t started_at;
    std::int64_t completed_at;
    std::string last_agent_message;
    std::size_t agent_messages;
    std::size_t user_messages;
  };
  // started_at comes from the turn's first message and completed_at from its last, whatever the
  // role: with a tool message at second 9, 1738314307 + 9 = 1738314316. last_agent_message belongs
  // to the last assistant message even when that has no text, so "early" is not taken in the
  // second case, and the image-only answer gets no agent_message event.
  const Case cases[] = {
    {"starts with an assistant", {msg(Role::assistant, {TextBlock{"hi"}}, 5)}, 1738314312, 1738314312, "hi", 1, 0},
    {"last assistant only an image",
     {msg(Role::user, {TextBlock{"q"}}), msg(Role::assistant, {TextBlock{"early"}}, 1),
      msg(Role::assistant, {ImageBlock{"image/png", "AA=="}}, 2)},
     1738314307, 1738314309, "", 1, 1},
    {"ends with a tool message",
     {msg(Role::user, {TextBlock{"q"}}), msg(Role::assistant, {TextBlock{"a"}}, 1),
      msg(Role::tool, {ToolResultBlock{"c", "r", std::nullopt}}, 9)},
     1738314307, 1738314316, "a", 1, 1},
    {"developer only", {msg(Role::developer, {TextBlock{"d"}}, 3)}, 1738314310, 1738314310, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CodexTurn> turns = codex_group_turns(c.messages);
    ASSERT_EQ(turns.size(), 1u);
    const std::vector<json::Value> records = codex_turn_records(turns[0], "T", k_settings);
    EXPECT_EQ(records.front().find_path({"payload", "started_at"})->if_int64(), c.started_at);
    EXPECT_EQ(records.back().find_path({"payload", "completed_at"})->if_int64(), c.completed_at);
    EXPECT_EQ(*records.back().string_at_path({"payload", "last_agent_message"}), c.last_agent_message);
    const std::vector<std::string> s = shape(records);
    // std::count returns a signed number, so the expected size is cast to keep the comparison
    // between signed values.
    EXPECT_EQ(std::count(s.begin(), s.end(), "event_msg/agent_message"), static_cast<long>(c.agent_messages));
    EXPECT_EQ(std::count(s.begin(), s.end(), "event_msg/user_message"), static_cast<long>(c.user_messages));
  }
}

TEST(CodexTurns, ResponseItemsByRole)
{
  struct Case {
    std::string name;
    QuinvelMessage message;
    std::optional<std::string> expected;
  };
  // A user or tool message yields an item even without text, but an assistant message with nothing
  // to show yields none. Parts are joined with newlines, and results that follow each other share
  // one header: one and two become "[Tool Result]\none\ntwo". A tool message starts with that
  // header even when it holds plain text, and its thinking block is dropped.
  const Case cases[] = {
    {"user with no text", msg(Role::user, {ImageBlock{"image/png", "AA=="}}),
     R"({"content":[{"text":"","type":"input_text"}],"role":"user","type":"message"})"},
    {"tool with no text", msg(Role::tool, {}),
     R"({"content":[{"text":"[Tool Result]\n","type":"input_text"}],"role":"user","type":"message"})"},
    {"tool text only", msg(Role::tool, {TextBlock{"t"}, ThinkingBlock{"no", std::nullopt}}),
     R"({"content":[{"text":"[Tool Result]\nt","type":"input_text"}],"role":"user","type":"message"})"},
    {"assistant without items", msg(Role::assistant, {ImageBlock{"image/png", "AA=="}, FileBlock{"f", "x"}}), std::nullopt},
    // Tool calls and results keep their text form wherever they stand.
    {"assistant with a result", msg(Role::assistant, {ToolResultBlock{"c", "r", std::nullopt}}),
     R"({"content":[{"text":"[Tool Result]\nr","type":"output_text"}],"phase":"final_answer","role":"assistant","type":"message"})"},
    {"user answering calls", msg(Role::user, {ToolResultBlock{"c1", "one", std::nullopt}, ToolResultBlock{"c2", "two", false}}),
     R"({"content":[{"text":"[Tool Result]\none\ntwo","type":"input_text"}],"role":"user","type":"message"})"},
    {"user with results and text", msg(Role::user, {TextBlock{"see"}, ToolResultBlock{"c", "boom", true},
                                                    ToolUseBlock{"c9", "ls", std::nullopt}}),
     R"({"content":[{"text":"see\n[Tool Result (error)]\nboom\n[Tool Use: ls (id=c9)]\nInput: ","type":"input_text"}],"role":"user","type":"message"})"},
    {"tool with a call", msg(Role::tool, {ToolUseBlock{"c", "ls", json::Value("-la")}}),
     R"({"content":[{"text":"[Tool Result]\n[Tool Use: ls (id=c)]\nInput: \"-la\"","type":"input_text"}],"role":"user","type":"message"})"},
    {"a later system message", msg(Role::system, {TextBlock{"s"}}),
     R"({"content":[{"text":"s","type":"input_text"}],"role":"developer","type":"message"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<json::Value> item = codex_message_to_response_item(c.message);
    EXPECT_EQ(item ? std::optional<std::string>(json::to_compact(*item)) : std::nullopt, c.expected);
  }
}

TEST(CodexTurns, ContentItemsOfAssistantBlocks)
{
  // b is set before a, yet the expected text has a first: keys come out sorted, so the text does
  // not depend on the order of insertion.
  json::Value input = json::Value::object();
  input.set("b", 1);
  input.set("a", "x");
  struct Case {
    std::string name;
    ContentBlock block;
    std::optional<std::string> text;
  };
  // A missing input and a JSON null differ: the first leaves nothing after "Input: ", the second
  // prints null. Images and files have no text form and give no item.
  const Case cases[] = {
    {"text", TextBlock{"plain\n"}, "plain\n"},
    {"thinking drops the signature", ThinkingBlock{"t", "sig"}, "[Thinking]\nt"},
    {"tool use without input", ToolUseBlock{"c1", "shell", std::nullopt}, "[Tool Use: shell (id=c1)]\nInput: "},
    {"tool use with input", ToolUseBlock{"c2", "edit", input}, "[Tool Use: edit (id=c2)]\nInput: {\"a\":\"x\",\"b\":1}"},
    {"tool use with null input", ToolUseBlock{"c3", "n", json::Value()}, "[Tool Use: n (id=c3)]\nInput: null"},
    {"tool result", ToolResultBlock{"c", "r", std::nullopt}, "[Tool Result]\nr"},
    {"failed tool result", ToolResultBlock{"c", "r", true}, "[Tool Result (error)]\nr"},
    {"image", ImageBlock{"image/png", "AA=="}, std::nullopt},
    {"file", FileBlock{"p", std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<json::Value> item = codex_content_item_from_block(c.block);
    ASSERT_EQ(item.has_value(), c.text.has_value());
    if (item) {
      EXPECT_EQ(*item->string_at("text"), *c.text);
      EXPECT_EQ(*item->string_at("type"), "output_text");
      // Just text and type: a call id, signature or error flag may appear inside the text but not
      // as a key of its own.
      EXPECT_EQ(item->if_object()->size(), 2u);
    }
  }
}

TEST(CodexTurns, RolloutTimesUseThePlusZeroOffset)
{
  // With zero nanoseconds the fraction is left out. 120000 ns is 120 microseconds and needs six
  // digits, .000120, where the half second used above is written with three, .500.
  EXPECT_EQ(codex_time_text(UtcTime{1738314307, 0}), "2025-01-31T09:05:07+00:00");
  EXPECT_EQ(codex_time_text(UtcTime{1738314307, 120000}), "2025-01-31T09:05:07.000120+00:00");
}

} // namespace
} // namespace quinvel
