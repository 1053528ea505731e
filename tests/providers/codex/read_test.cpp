#include <gtest/gtest.h>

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

constexpr std::string_view k_id = "0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa";

Result<QuinvelSession> read_lines(const std::vector<std::string>& lines)
{
  TempHome th;
  CodexStore store(th.home);
  const fs::path p = store.add_rollout(k_id, lines);
  return codex_provider().read_session(ProviderEnv{th.home, nullptr}, path_to_text(p));
}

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

UtcTime at(std::string_view text) { return *parse_rfc3339_lenient(text); }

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
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->session.id, "t2");
  EXPECT_EQ(r->meta.source_session_id, "t2");
  EXPECT_EQ(r->session.project_dir, std::nullopt);
  EXPECT_EQ(r->session.created_at, std::nullopt);
  ASSERT_EQ(r->messages.size(), 3u); // no base instructions: the last header has none
  EXPECT_EQ(r->messages[0].metadata->model, std::nullopt);
  EXPECT_EQ(r->messages[1].metadata->model, "m1");
  EXPECT_EQ(r->messages[1].timestamp, (UtcTime{1738288800, 123456000}));
  EXPECT_EQ(r->messages[2].metadata->model, std::nullopt);
}

// Only a header with a payload replaces the values; one without is passed over.
TEST(CodexRead, AHeaderWithoutPayloadKeepsTheEarlierValues)
{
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
  const UtcTime header_time{1738288800, 123000000};
  EXPECT_EQ(r->session.id, "t1");
  EXPECT_EQ(r->session.project_dir, "/p");
  EXPECT_EQ(r->session.created_at, header_time);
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
  EXPECT_EQ(base.metadata, (MessageMetadata{SourceMetadata{"codex", std::nullopt, "developer"},
                                            std::nullopt, std::nullopt, base_extra}));
  const QuinvelMessage& user = r->messages[1];
  EXPECT_EQ(user.role, Role::user);
  EXPECT_EQ(user.metadata, (MessageMetadata{SourceMetadata{"codex", std::nullopt, "user"}, "m1",
                                            std::nullopt, json::Value::object()}));
  EXPECT_EQ(user.parent_id, std::nullopt);
  EXPECT_EQ(user.turn_index, std::nullopt);
  EXPECT_NE(base.id, user.id);
}

TEST(CodexRead, EmptyBaseInstructionsStillLeadAsASystemMessage)
{
  auto r = read_lines({codex_meta_line(R"({"base_instructions":{"text":""}})")});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->messages[0].content, texts({""}));
  EXPECT_EQ(r->meta.source_session_id, "");
}

TEST(CodexRead, InjectedContextLeavesOnlyUserMessagesOut)
{
  struct Case {
    std::string role;
    std::string content;
    bool kept;
  };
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
  const Case cases[] = {
    {"mixed items", codex_message_line("assistant", "[" + text_item("output_text", "a") + R"(,{"type":"input_image"},{"text":1,"type":"input_text"},{"text":"no type"},)" + text_item("refusal", "no") + "]"), Role::assistant, texts({"a", "no"})},
    {"refusal without text", codex_message_line("assistant", refusal_without_text), Role::assistant, texts({"[refused]"})},
    {"only an image", codex_message_line("user", R"([{"type":"input_image","image_url":"x"}])"), std::nullopt, {}},
    {"empty array", codex_message_line("user", "[]"), std::nullopt, {}},
    {"string content", codex_message_line("user", R"("")"), Role::user, texts({""})},
    {"object content", codex_message_line("user", R"({"text":"x"})"), std::nullopt, {}},
    {"system role", codex_message_line("system", R"("s")"), Role::system, texts({"s"})},
    {"tool role", codex_message_line("tool", R"("t")"), Role::tool, texts({"t"})},
    {"developer role", codex_message_line("developer", R"("d")"), std::nullopt, {}},
    {"role in capitals", codex_message_line("User", R"("u")"), std::nullopt, {}},
    {"not a message", R"({"payload":{"type":"reasoning","role":"assistant","content":"x"},"type":"response_item"})", std::nullopt, {}},
    {"no payload", R"({"type":"response_item"})", std::nullopt, {}},
    {"event record", R"({"payload":{"type":"message","role":"user","content":"x"},"type":"event_msg"})", std::nullopt, {}},
    {"type not a string", R"({"payload":{"type":"message","role":"user","content":"x"},"type":1})", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
    auto r = read_lines({codex_message_line(c.role, c.content, "2025-01-31T09:06:00Z",
                                            c.phase ? std::optional<std::string_view>(*c.phase)
                                                    : std::nullopt)});
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->messages.size(), 1u);
    EXPECT_EQ(r->messages[0].content, c.expected);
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
  for (const std::string& line :
       {codex_meta_line(R"({"base_instructions":{"text":"b"},"cwd":"/p","id":"t","model":"m"})"),
        codex_message_line("user", "[" + text_item("input_text", "héllo") + "]"),
        codex_message_line("assistant", "[" + text_item("output_text", "ok") + "]", "2025-01-31T09:06:01Z", "commentary")}) {
    full += line + "\r\n";
  }
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const fs::path p = store.add_file("cut.jsonl", std::string_view(full).substr(0, n));
    auto r = codex_provider().read_session(ProviderEnv{th.home, nullptr}, path_to_text(p));
    if (r) {
      EXPECT_LE(r->messages.size(), 3u);
    } else {
      EXPECT_EQ(r.error().display(), "stream did not contain valid UTF-8") << n;
    }
  }
}

TEST(CodexRead, TimestampsAreReadLenientlyAtFullPrecision)
{
  auto r = read_lines({codex_message_line("user", R"("a")", "2025-01-31 10:00:00.123456789+08:00")});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->messages.size(), 1u);
  EXPECT_EQ(r->messages[0].timestamp, at("2025-01-31T02:00:00.123456789Z"));
}

} // namespace
} // namespace quinvel
