#include "providers/claude/operations.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "support/claude_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

using test::ClaudeRecord;

constexpr std::int64_t k_t0 = 1735787045; // 2025-01-02T03:04:05Z

ClaudeRecord record(std::string type, std::string message, std::optional<std::string> uuid = {})
{
  ClaudeRecord r;
  r.type = std::move(type);
  r.message = std::move(message);
  r.uuid = std::move(uuid);
  return r;
}

json::Value parsed(std::string_view text) { return *json::parse(text); }

bool is_uuid_v4(const std::string& s)
{
  return s.size() == 36 && s[8] == '-' && s[13] == '-' && s[14] == '4' && s[18] == '-' &&
         s[23] == '-';
}

TEST(ClaudeRead, ConvertsTurnsAndSessionFields)
{
  ClaudeRecord permission;
  permission.type = "permission-mode";
  permission.session_id = "s-1";
  ClaudeRecord first_title;
  first_title.type = "custom-title";
  first_title.custom_title = "  First  ";
  ClaudeRecord meta = record("user", test::message_with_text("user", "meta prompt"));
  meta.is_meta = true;
  meta.cwd = "/w/app";
  meta.session_id = "other";
  meta.timestamp = "\"2025-01-02T03:04:05Z\"";

  ClaudeRecord hello = record("user", test::message_with_text("user", "hello"), "u1");
  hello.timestamp = "\"2025-01-02T03:04:06.250Z\"";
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
  reply.parent_uuid = "u1";
  reply.timestamp = std::to_string(k_t0 + 2); // seconds as a number
  ClaudeRecord results = record(
    "user",
    test::message_with_items(
      "user", {R"({"type":"tool_result","tool_use_id":"t1","content":"file","is_error":true})",
               R"({"type":"tool_result","tool_use_id":"t2","content":[{"type":"text","text":"x"}]})",
               R"({"type":"tool_result","tool_use_id":"t3","is_error":"no"})"}),
    "u3");
  ClaudeRecord mixed = record(
    "user",
    test::message_with_items("user", {R"({"type":"tool_result","tool_use_id":"t4"})",
                                      test::text_item("note")}));
  ClaudeRecord empty_items = record("user", test::message_with_items("user", {}));
  ClaudeRecord system_user = record("system", test::message_with_text("user", "as user"));
  ClaudeRecord system_system = record("system", test::message_with_text("system", "dropped"));
  ClaudeRecord snapshot = record("file-history-snapshot", test::message_with_text("user", "no"));
  ClaudeRecord unusable = record("assistant", test::message_with_items("assistant", {"1"}));
  ClaudeRecord last_title;
  last_title.type = "custom-title";
  last_title.custom_title = "  Second  ";
  last_title.timestamp = "\"2025-01-02T03:05:05Z\"";

  test::TempHome temp;
  const auto path = temp.work / "s.jsonl";
  std::string bytes;
  for (const ClaudeRecord* r : {&permission, &first_title, &meta, &hello, &reply, &results,
                                &mixed, &empty_items, &system_user, &system_system, &snapshot,
                                &unusable, &last_title}) {
    bytes += r->line() + "\r\n";
  }
  bytes += "   \n{not json\n";
  test::write_text(path, bytes);

  const UtcTime before = utc_now();
  const Result<QuinvelSession> read = read_claude_session(path.string());
  ASSERT_TRUE(read) << read.error().display();
  const QuinvelSession& s = *read;
  EXPECT_EQ(s.meta, make_read_meta("claude", "s-1", s.meta.converted_at));
  EXPECT_GE(s.meta.converted_at.seconds, before.seconds);
  EXPECT_EQ(s.session, (SessionInfo{"s-1", "  Second  ", "/w/app", UtcTime{k_t0, 0},
                                    UtcTime{k_t0 + 60, 0}, std::nullopt}));

  ASSERT_EQ(s.messages.size(), 5U);
  EXPECT_EQ(s.messages[0], (QuinvelMessage{"u1", Role::user, {TextBlock{"hello"}},
                                           UtcTime{k_t0 + 1, 250'000'000}, std::nullopt,
                                           std::nullopt, std::nullopt}));
  EXPECT_EQ(s.messages[1],
            (QuinvelMessage{"u2",
                            Role::assistant,
                            {TextBlock{"answer"}, ThinkingBlock{"hm", "sig"},
                             ThinkingBlock{"plain", std::nullopt},
                             ToolUseBlock{"t1", "Read", json::Value(nullptr)},
                             ToolUseBlock{"t2", "Ls", std::nullopt}},
                            UtcTime{k_t0 + 2, 0},
                            std::nullopt,
                            "u1",
                            std::nullopt}));
  EXPECT_EQ(s.messages[2].role, Role::tool);
  EXPECT_EQ(s.messages[2].content,
            (std::vector<ContentBlock>{ToolResultBlock{"t1", "file", true},
                                       ToolResultBlock{"t2", R"([{"text":"x","type":"text"}])",
                                                       std::nullopt},
                                       ToolResultBlock{"t3", "", std::nullopt}}));
  EXPECT_EQ(s.messages[3].role, Role::user);
  EXPECT_EQ(s.messages[3].content,
            (std::vector<ContentBlock>{ToolResultBlock{"t4", "", std::nullopt},
                                       TextBlock{"note"}}));
  EXPECT_EQ(s.messages[4].role, Role::user);
  EXPECT_EQ(s.messages[4].content, (std::vector<ContentBlock>{TextBlock{"as user"}}));
  // Records without "uuid" or "timestamp" get a fresh id and the reading time.
  EXPECT_EQ(s.messages[2].id, "u3");
  EXPECT_TRUE(is_uuid_v4(s.messages[3].id));
  EXPECT_GE(s.messages[3].timestamp.seconds, before.seconds);
}

TEST(ClaudeRead, TranscriptWithoutUsableLines)
{
  test::TempHome temp;
  const auto path = temp.work / "e.jsonl";
  test::write_text(path, "\n[1,2]\n{\"type\":\"progress\"}\n");
  const Result<QuinvelSession> s = read_claude_session(path.string());
  ASSERT_TRUE(s);
  EXPECT_TRUE(is_uuid_v4(s->session.id));
  EXPECT_EQ(s->meta.source_session_id, "");
  EXPECT_EQ(s->session, (SessionInfo{s->session.id, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt}));
  EXPECT_TRUE(s->messages.empty());
}

TEST(ClaudeRead, ReportsUnreadableTranscripts)
{
  test::TempHome temp;
  const auto bad = temp.work / "bad.jsonl";
  test::write_text(bad, "{\"type\":\"user\"}\n\"\xC3\x28\"\n");
  const auto dir = temp.work / "dir.jsonl";
  std::filesystem::create_directories(dir);
  const auto missing = temp.work / "missing.jsonl";
  const std::pair<std::filesystem::path, std::string> cases[] = {
    {missing, "Failed to open Claude session: " + missing.string() +
                ": No such file or directory (os error 2)"},
    {bad, "stream did not contain valid UTF-8"},
    {dir, "Is a directory (os error 21)"},
  };
  for (const auto& [path, message] : cases) {
    const Result<QuinvelSession> s = read_claude_session(path.string());
    ASSERT_FALSE(s) << path;
    EXPECT_EQ(s.error().display(), message);
  }
}

TEST(ClaudeRead, EveryPrefixReadsOrFails)
{
  ClaudeRecord r = record("assistant",
                          test::message_with_items("assistant", {test::text_item("caf\xC3\xA9"),
                                                                 R"({"type":"tool_use","id":"t","name":"n","input":{"a":[1,2]}})"}),
                          "u");
  r.timestamp = "\"2025-01-02T03:04:05Z\"";
  const std::string bytes = r.line() + "\n" + r.line() + "\n";
  test::TempHome temp;
  const auto path = temp.work / "p.jsonl";
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    test::write_text(path, std::string_view(bytes).substr(0, n));
    const Result<QuinvelSession> s = read_claude_session(path.string());
    if (s) {
      EXPECT_LE(s->messages.size(), 2U);
    } else {
      EXPECT_EQ(s.error().display(), "stream did not contain valid UTF-8") << n;
    }
  }
}

TEST(ClaudeBlocks, ItemsWithoutRequiredMembersGiveNoBlock)
{
  const char* dropped[] = {
    R"({"text":"no type"})",          R"({"type":"text"})",
    R"({"type":"tool_use","id":"x"})", R"({"type":"tool_use","name":"x"})",
    R"({"type":"tool_result"})",      R"({"type":"image"})",
    R"({"type":5,"text":"x"})",       R"("text")",
  };
  for (const char* item : dropped) {
    EXPECT_FALSE(claude_block_from_json(parsed(item))) << item;
  }
  EXPECT_TRUE(all_tool_results(json::Array{}));
  EXPECT_FALSE(all_tool_results(*parsed(R"([{"type":"tool_result"},"x"])").if_array()));
}

} // namespace
} // namespace quinvel
