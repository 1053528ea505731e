#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "providers/opencode/store.hpp"

namespace quinvel {
namespace {

json::Value parse(std::string_view text)
{
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(OpenCodeConvert, PartsToBlocks)
{
  struct Case {
    std::string part;
    std::optional<ContentBlock> block;
  };
  const Case cases[] = {
    {R"({"type":"text","text":"hi"})", TextBlock{"hi"}},
    {R"({"type":"text","text":""})", TextBlock{""}},
    {R"({"type":"text","text":3})", std::nullopt},
    {R"({"type":"reasoning","text":"hmm"})", ThinkingBlock{"hmm", std::nullopt}},
    {R"({"type":"reasoning"})", std::nullopt},
    {R"({"type":"patch","hash":"abc","files":["a.txt",1,"b.txt"]})",
     TextBlock{"[Patch: abc (files: a.txt, b.txt)]"}},
    {R"({"type":"patch"})", TextBlock{"[Patch:  (files: )]"}},
    {R"({"type":"tool","callID":"c1"})", ToolResultBlock{"c1", "", false}},
    {R"({"type":"tool","callID":"c2","state":{"status":"error","output":"boom"}})",
     ToolResultBlock{"c2", "boom", true}},
    {R"({"type":"tool","state":{"status":"completed","output":"ok"}})",
     ToolResultBlock{"", "ok", false}},
    {R"({"type":"file","mime":"image/png","url":"data:image/jpeg;base64,QUJD"})",
     ImageBlock{"image/jpeg", "QUJD"}},
    {R"({"type":"file","mime":"image/png","url":"data:image/png,QUJD"})", std::nullopt},
    {R"({"type":"file","mime":"image/png","filename":"a.png","url":"https://x/a.png"})",
     FileBlock{"a.png", "https://x/a.png"}},
    {R"({"type":"file","url":"file:///etc/hosts"})", FileBlock{"file", "file:///etc/hosts"}},
    {R"({"type":"file","mime":"text/plain","filename":"a.txt","url":""})", std::nullopt},
    {R"({"type":"step-start"})", std::nullopt},
    {R"({"type":"Text","text":"x"})", std::nullopt},
    {R"({"text":"x"})", std::nullopt},
    {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opencode_part_to_block(parse(c.part)), c.block) << c.part;
  }
}

OpenCodeMessageEntry entry(std::string_view message,
                           std::vector<std::string> parts = {R"({"type":"text","text":"t"})"})
{
  OpenCodeMessageEntry e{.message = parse(message), .time_created = 0, .parts = {}};
  for (const std::string& p : parts) {
    e.parts.push_back(parse(p));
  }
  return e;
}

TEST(OpenCodeConvert, MessageRolesAndDrops)
{
  struct Case {
    std::string message;
    std::optional<Role> role; // nullopt: dropped
    std::string original_role;
  };
  const Case cases[] = {
    {R"({"role":"user"})", Role::user, "user"},
    {R"({"role":"assistant"})", Role::assistant, "assistant"},
    {R"({})", Role::user, "user"},
    {R"({"role":7})", Role::user, "user"},
    {"null", Role::user, "user"},
    {R"({"role":"system"})", std::nullopt, ""},
    {R"({"role":"User"})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto m = opencode_message_from_json(entry(c.message));
    ASSERT_EQ(m.has_value(), c.role.has_value()) << c.message;
    if (m) {
      EXPECT_EQ(m->role, *c.role) << c.message;
      EXPECT_EQ(m->metadata->source->original_role, c.original_role) << c.message;
    }
  }
  // Without a block left there is no message.
  EXPECT_FALSE(opencode_message_from_json(entry(R"({"role":"user"})", {})));
  EXPECT_FALSE(opencode_message_from_json(entry(R"({"role":"user"})", {R"({"type":"snapshot"})"})));
}

TEST(OpenCodeConvert, MessageMetadata)
{
  struct Case {
    std::string message;
    std::optional<std::string> model;
    std::string provider;
    std::optional<TokenUsage> usage;
    std::string extra;
  };
  const Case cases[] = {
    {R"({"modelID":"m1","providerID":"p1","model":{"modelID":"m2","providerID":"p2"}})", "m1", "p1",
     std::nullopt, "{}"},
    {R"({"model":{"modelID":"m2","providerID":"p2"}})", "m2", "p2", std::nullopt, "{}"},
    {R"({"modelID":null,"providerID":4,"model":{"modelID":"m2","providerID":"p2"}})", std::nullopt,
     "opencode", std::nullopt, "{}"},
    {R"({"tokens":{"input":10,"output":-1,"total":2.0}})", std::nullopt, "opencode",
     TokenUsage{10, std::nullopt, std::nullopt}, "{}"},
    {R"({"tokens":"many"})", std::nullopt, "opencode", TokenUsage{}, "{}"},
    {R"({"cost":0,"finish":5,"agent":"build","mode":"plan"})", std::nullopt, "opencode",
     std::nullopt, R"({"agent":"build","cost":0.0,"mode":"plan"})"},
    {R"({"cost":0.25,"finish":"stop"})", std::nullopt, "opencode", std::nullopt,
     R"({"cost":0.25,"finish":"stop"})"},
  };
  for (const Case& c : cases) {
    auto m = opencode_message_from_json(entry(c.message));
    ASSERT_TRUE(m) << c.message;
    ASSERT_TRUE(m->metadata) << c.message;
    EXPECT_EQ(m->metadata->model, c.model) << c.message;
    EXPECT_EQ(m->metadata->source->provider, c.provider) << c.message;
    EXPECT_FALSE(m->metadata->source->original_id) << c.message;
    EXPECT_EQ(m->metadata->usage, c.usage) << c.message;
    EXPECT_EQ(json::to_compact(m->metadata->extra), c.extra) << c.message;
  }
}

TEST(OpenCodeConvert, MessageIdParentAndTime)
{
  auto m = opencode_message_from_json(entry(
    R"({"id":"msg_1","parentID":"","time":{"created":-1500}})",
    {R"({"type":"text","text":"a"})", R"({"type":"nothing"})", R"({"type":"text","text":"b"})"}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "msg_1");
  EXPECT_EQ(m->parent_id, "");
  EXPECT_EQ(m->timestamp, (UtcTime{.seconds = -2, .nanos = 500'000'000}));
  EXPECT_EQ(m->content, (std::vector<ContentBlock>{TextBlock{"a"}, TextBlock{"b"}}));
  EXPECT_FALSE(m->turn_index);

  // Without a usable time the message gets the current time in whole milliseconds.
  for (std::string_view message :
       {R"({})", R"({"time":{"created":1e3}})", R"({"time":{"created":9223372036854775807}})"}) {
    const UtcTime before = utc_now();
    auto now = opencode_message_from_json(entry(message));
    ASSERT_TRUE(now) << message;
    EXPECT_EQ(now->timestamp.nanos % 1'000'000, 0u) << message;
    EXPECT_GE(now->timestamp.seconds, before.seconds) << message;
    EXPECT_EQ(now->id, "") << message;
    EXPECT_FALSE(now->parent_id) << message;
  }
}

TEST(OpenCodeConvert, SessionInfo)
{
  auto [info, meta] = opencode_session_info_from_json(
    parse(R"({"id":"ses_x","title":"T","directory":"/d","time":{"created":1000,"updated":2.5}})"),
    "ses_req");
  EXPECT_EQ(info, (SessionInfo{.id = "ses_x",
                               .title = "T",
                               .project_dir = "/d",
                               .created_at = UtcTime{1, 0},
                               .last_active_at = std::nullopt,
                               .tags = std::nullopt}));
  EXPECT_EQ(meta.source_session_id, "ses_x");
  EXPECT_EQ(meta.converted_by, "quinvel-cli");

  auto [fallback, fallback_meta] = opencode_session_info_from_json(parse(R"([1])"), "ses_req");
  EXPECT_EQ(fallback.id, "ses_req");
  EXPECT_EQ(fallback_meta.source_session_id, "ses_req");
  EXPECT_FALSE(fallback.title);
}

} // namespace
} // namespace quinvel
