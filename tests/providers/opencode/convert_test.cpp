/*
 * Feeds JSON texts to the OpenCode converters and compares the blocks, messages, metadata and
 * session info that come out; no store on disk is opened. parse() reads the text, entry() joins a
 * message with its parts, and one_message() converts an entry that may give at most one message.
 * Where one entry splits into several messages, shape_of() turns them into short lines, so that
 * ids, parents and block order are compared at once. The tests go from single parts through whole
 * messages to the session record.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "providers/opencode/store.hpp"

namespace quinvel {
namespace {

// Text that does not parse fails the test but still gives a default value, so the remaining cases
// of a table run.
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
  // Where two sources disagree, the url wins: the data url's image/jpeg over the part's image/png,
  // and the file url's path over the filename. In that path %20 and %C3%A9 are decoded while %zz,
  // which is no hex pair, stays as it is. A text of the wrong JSON type gives no block, but a
  // wrong entry in a list is only skipped, as the 1 among the patch files.
  const Case cases[] = {
    {R"({"type":"text","text":"hi"})", TextBlock{"hi"}},
    {R"({"type":"text","text":""})", TextBlock{""}},
    {R"({"type":"text","text":3})", std::nullopt},
    {R"({"type":"reasoning","text":"hmm"})", ThinkingBlock{"hmm", std::nullopt}},
    {R"({"type":"reasoning"})", std::nullopt},
    {R"({"type":"patch","hash":"abc","files":["a.txt",1,"b.txt"]})",
     TextBlock{"[Patch: abc (files: a.txt, b.txt)]"}},
    {R"({"type":"patch"})", TextBlock{"[Patch:  (files: )]"}},
    // A tool part is a call and its result, which this gives no block for.
    {R"({"type":"tool","callID":"c1"})", std::nullopt},
    {R"({"type":"file","mime":"image/png","url":"data:image/jpeg;base64,QUJD"})",
     ImageBlock{"image/jpeg", "QUJD"}},
    {R"({"type":"file","mime":"image/png","url":"data:image/png,QUJD"})", std::nullopt},
    {R"({"type":"file","mime":"image/png","filename":"a.png","url":"https://x/a.png"})",
     FileBlock{"a.png", "https://x/a.png"}},
    // A file on the disk is its path; a url is no content.
    {R"({"type":"file","url":"file:///etc/hosts"})", FileBlock{"/etc/hosts", std::nullopt}},
    {R"({"type":"file","filename":"a b","url":"file:///w/a%20b%C3%A9%zz"})",
     FileBlock{"/w/a b\xC3\xA9" "%zz", std::nullopt}},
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

// The one message an entry gives; nothing when it is dropped.
std::optional<QuinvelMessage> one_message(const OpenCodeMessageEntry& e)
{
  std::vector<QuinvelMessage> out = opencode_messages_from_json(e);
  EXPECT_LE(out.size(), 1u);
  return out.empty() ? std::nullopt : std::optional<QuinvelMessage>(out.front());
}

// The default part is a plain text because an entry without a single block gives no message, and
// tests of the message fields need one. time_created is 0 and does not fill in for a missing time:
// MessageIdParentAndTime expects the current time then.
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
  // A role that is absent or not a text counts as user, and so does a message that is null. Roles
  // are compared by exact case, so "User" drops the message just as "system" does.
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
    auto m = one_message(entry(c.message));
    ASSERT_EQ(m.has_value(), c.role.has_value()) << c.message;
    if (m) {
      EXPECT_EQ(m->role, *c.role) << c.message;
      EXPECT_EQ(m->metadata->source->original_role, c.original_role) << c.message;
    }
  }
  // Without a block left there is no message.
  EXPECT_FALSE(one_message(entry(R"({"role":"user"})", {})));
  EXPECT_FALSE(one_message(entry(R"({"role":"user"})", {R"({"type":"snapshot"})"})));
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
  // A modelID at the top counts even when it is null: that gives no model instead of falling back
  // to m2. A providerID of the wrong type likewise gives the default name, not p2. Token counts
  // must be whole and not negative, so -1 and 2.0 come back absent, while tokens that are no
  // object give a usage with nothing in it.
  const Case cases[] = {
    {R"({"modelID":"m1","providerID":"p1","model":{"modelID":"m2","providerID":"p2"}})", "m1", "p1",
     std::nullopt, "{}"},
    {R"({"model":{"modelID":"m2","providerID":"p2"}})", "m2", "p2", std::nullopt, "{}"},
    {R"({"modelID":null,"providerID":4,"model":{"modelID":"m2","providerID":"p2"}})", std::nullopt,
     "opencode", std::nullopt, "{}"},
    {R"({"tokens":{"input":10,"output":-1,"total":2.0}})", std::nullopt, "opencode",
     TokenUsage{10, std::nullopt, std::nullopt}, "{}"},
    {R"({"tokens":"many"})", std::nullopt, "opencode", TokenUsage{}, "{}"},
    {R"({"cost":0.5,"finish":5,"agent":"plan","mode":"plan"})", std::nullopt, "opencode",
     std::nullopt, R"({"agent":"plan","cost":0.5,"mode":"plan"})"},
    {R"({"cost":2,"tokens":{"input":0,"output":7}})", std::nullopt, "opencode",
     TokenUsage{0, 7, std::nullopt}, R"({"cost":2.0})"},
    // What quinvel writes only because OpenCode requires it comes back as absent.
    {R"({"agent":"build","mode":"build","cost":0,"modelID":"unknown","providerID":"opencode",)"
     R"("tokens":{"input":0,"output":0,"reasoning":0,"cache":{"read":0,"write":0}}})",
     std::nullopt, "opencode", std::nullopt, "{}"},
    {R"({"agent":"build","model":{"modelID":"unknown","providerID":"opencode"}})", std::nullopt,
     "opencode", std::nullopt, "{}"},
    {R"({"cost":0.25,"finish":"stop"})", std::nullopt, "opencode", std::nullopt,
     R"({"cost":0.25,"finish":"stop"})"},
  };
  for (const Case& c : cases) {
    auto m = one_message(entry(c.message));
    ASSERT_TRUE(m) << c.message;
    ASSERT_TRUE(m->metadata) << c.message;
    EXPECT_EQ(m->metadata->model, c.model) << c.message;
    EXPECT_EQ(m->metadata->source->provider, c.provider) << c.message;
    EXPECT_FALSE(m->metadata->source->original_id) << c.message;
    EXPECT_EQ(m->metadata->usage, c.usage) << c.message;
    // Compared as text, so the keys must come out sorted and a whole cost of 2 as 2.0.
    EXPECT_EQ(json::to_compact(m->metadata->extra), c.extra) << c.message;
  }
}

TEST(OpenCodeConvert, MessageIdParentAndTime)
{
  // The part of unknown type in the middle is dropped without splitting the message, and an empty
  // parentID is kept as an empty text, not read as absent.
  auto m = one_message(entry(
    R"({"id":"msg_1","parentID":"","time":{"created":-1500}})",
    {R"({"type":"text","text":"a"})", R"({"type":"nothing"})", R"({"type":"text","text":"b"})"}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "msg_1");
  EXPECT_EQ(m->parent_id, "");
  // The seconds round down and nanos counts forward from there: -1500 ms is -2 s plus 500 ms.
  EXPECT_EQ(m->timestamp, (UtcTime{.seconds = -2, .nanos = 500'000'000}));
  EXPECT_EQ(m->content, (std::vector<ContentBlock>{TextBlock{"a"}, TextBlock{"b"}}));
  EXPECT_FALSE(m->turn_index);

  // Without a usable time the message gets the current time in whole milliseconds.
  for (std::string_view message :
       {R"({})", R"({"time":{"created":1e3}})", R"({"time":{"created":9223372036854775807}})"}) {
    // Only the seconds are compared with this, because the message time is cut to whole
    // milliseconds and may lie slightly earlier. Of the unusable times, 1e3 is not written as an
    // integer and the last is the largest signed 64-bit number.
    const UtcTime before = utc_now();
    auto now = one_message(entry(message));
    ASSERT_TRUE(now) << message;
    EXPECT_EQ(now->timestamp.nanos % 1'000'000, 0u) << message;
    EXPECT_GE(now->timestamp.seconds, before.seconds) << message;
    EXPECT_EQ(now->id, "") << message;
    EXPECT_FALSE(now->parent_id) << message;
  }
}

TEST(OpenCodeConvert, ToolPartIsACallAndItsResult)
{
  struct Case {
    std::string part;
    ToolUseBlock use;
    ToolResultBlock result;
  };
  const json::Value input = parse(R"({"command":"ls -la"})");
  // A failed call without an error text falls back to its output, as c3 does. A missing input
  // stays absent while an empty object is kept, and a part with no state gives empty texts and no
  // failure flag.
  const Case cases[] = {
    {R"({"type":"tool","callID":"c1","tool":"bash","state":{"status":"completed",)"
     R"("input":{"command":"ls -la"},"output":"total 0\n","title":"ls","metadata":{}}})",
     {"c1", "bash", input},
     {"c1", "total 0\n", false}},
    // A failed call carries its text under "error".
    {R"({"type":"tool","callID":"c2","tool":"read","state":{"status":"error",)"
     R"("input":{"command":"ls -la"},"error":"File not found: /x"}})",
     {"c2", "read", input},
     {"c2", "File not found: /x", true}},
    {R"({"type":"tool","callID":"c3","tool":"t","state":{"status":"error","output":"boom"}})",
     {"c3", "t", std::nullopt},
     {"c3", "boom", true}},
    // A call that never came back still gets the result OpenCode gives the model.
    {R"({"type":"tool","callID":"c4","tool":"bash","state":{"status":"running","input":{}}})",
     {"c4", "bash", parse("{}")},
     {"c4", "[Tool execution was interrupted]", true}},
    {R"({"type":"tool"})", {"", "", std::nullopt}, {"", "", false}},
  };
  for (const Case& c : cases) {
    auto call = opencode_tool_call_from_part(parse(c.part));
    ASSERT_TRUE(call) << c.part;
    EXPECT_EQ(call->use, c.use) << c.part;
    EXPECT_EQ(call->result, c.result) << c.part;
  }
  EXPECT_FALSE(opencode_tool_call_from_part(parse(R"({"type":"text","text":"x"})")));
}

// Which messages one OpenCode message gives: "role id<parent: blocks".
std::vector<std::string> shape_of(const std::vector<QuinvelMessage>& messages)
{
  std::vector<std::string> out;
  for (const QuinvelMessage& m : messages) {
    // An assistant message msg_1 under msg_0 with one call a gives "assistant msg_1<msg_0:
    // use(a)"; a dash takes the place of an absent parent.
    std::string line = std::string(role_name(m.role)) + " " + m.id + "<" + m.parent_id.value_or("-") + ":";
    for (const ContentBlock& b : m.content) {
      if (const auto* t = std::get_if<TextBlock>(&b)) {
        line += " text(" + t->text + ")";
      } else if (const auto* th = std::get_if<ThinkingBlock>(&b)) {
        line += " thinking(" + th->thinking + ")";
      } else if (const auto* u = std::get_if<ToolUseBlock>(&b)) {
        line += " use(" + u->id + ")";
      } else if (const auto* r = std::get_if<ToolResultBlock>(&b)) {
        line += " result(" + r->tool_use_id + ")";
      }
    }
    out.push_back(line);
  }
  return out;
}

TEST(OpenCodeConvert, ToolResultsFollowTheirCalls)
{
  // tool("a") makes a completed call with the part id prt_a and the call id a. The two differ so
  // that the shape shows which one names a message and which one a result refers to.
  const auto tool = [](std::string id) {
    return R"({"type":"tool","id":"prt_)" + id + R"(","callID":")" + id +
           R"(","tool":"bash","state":{"status":"completed","output":"o"}})";
  };
  const auto text = [](std::string id, std::string t) {
    return R"({"type":"text","id":"prt_)" + id + R"(","text":")" + t + R"("})";
  };
  struct Case {
    std::string name;
    std::vector<std::string> parts;
    std::vector<std::string> shape;
  };
  // The first piece keeps the message's id and parent; later pieces take the id of the part that
  // opens them, and each points to the piece before. In the second case msg_1 ends at call a,
  // prt_a holds its result under msg_1, and the text prt_2 opens an assistant message under prt_a.
  // Calls in a row, a and b, share one tool message named after the first.
  const Case cases[] = {
    {"calls of one step answered together",
     {R"({"type":"step-start"})", R"({"type":"reasoning","text":"r"})", tool("a"), tool("b"),
      R"({"type":"step-finish"})"},
     {"assistant msg_1<msg_0: thinking(r) use(a) use(b)", "tool prt_a<msg_1: result(a) result(b)"}},
    // A message that holds several steps: what follows a result opens a new message.
    {"text after a result",
     {text("1", "before"), tool("a"), text("2", "after"), tool("b"), text("3", "end")},
     {"assistant msg_1<msg_0: text(before) use(a)", "tool prt_a<msg_1: result(a)",
      "assistant prt_2<prt_a: text(after) use(b)", "tool prt_b<prt_2: result(b)",
      "assistant prt_3<prt_b: text(end)"}},
    {"no tool", {text("1", "only")}, {"assistant msg_1<msg_0: text(only)"}},
  };
  for (const Case& c : cases) {
    auto messages = opencode_messages_from_json(
      entry(R"({"id":"msg_1","role":"assistant","parentID":"msg_0","modelID":"m","time":{"created":5},)"
            R"("tokens":{"input":3}})",
            c.parts));
    EXPECT_EQ(shape_of(messages), c.shape) << c.name;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // Time and model repeat on each piece, here 5 ms and "m", while the usage does not.
      EXPECT_EQ(messages[i].timestamp, *utc_from_unix_millis(5)) << c.name;
      EXPECT_EQ(messages[i].metadata->model, "m") << c.name;
      // Only the first piece carries the message's usage, so nothing counts twice.
      EXPECT_EQ(messages[i].metadata->usage.has_value(), i == 0) << c.name << " " << i;
    }
  }
}

TEST(OpenCodeConvert, AttachedFileKeepsItsContent)
{
  // As OpenCode 1.3.2 and 1.19.5 attach notes.txt: the read call and the file as it
  // returned it, both synthetic, beside the file part and the prompt.
  const std::string read_call =
    R"({"type":"text","synthetic":true,"text":"Called the Read tool with the following input: )"
    R"({\"filePath\":\"/w/notes.txt\"}"})";
  const std::string file_part =
    R"({"type":"file","mime":"text/plain","filename":"notes.txt","url":"file:///w/notes.txt"})";
  const std::string prompt = R"({"type":"text","text":"Summarize the attached file"})";
  struct Case {
    std::string content_part;
    std::string content;
  };
  // The content is what stands between the content tags, character for character: the newline
  // after the opening tag in the second case is kept.
  const Case cases[] = {
    {R"({"type":"text","synthetic":true,"text":"<path>/w/notes.txt</path>\n<type>file</type>\n)"
     R"(<content>1: notes line 1\n\n(End of file - total 1 lines)\n</content>"})",
     "1: notes line 1\n\n(End of file - total 1 lines)\n"},
    {R"({"type":"text","synthetic":true,"text":"<path>/w/notes.txt</path>\n<type>file</type>\n)"
     R"(<content>\n1: notes line 1\n</content>"})",
     "\n1: notes line 1\n"},
  };
  for (const Case& c : cases) {
    // Four parts become two blocks: the note of the read call disappears, and the content text is
    // folded into the file block. The two are matched by path, although the file part comes after
    // its content.
    auto m = one_message(entry(R"({"role":"user"})", {read_call, c.content_part, file_part, prompt}));
    ASSERT_TRUE(m) << c.content_part;
    EXPECT_EQ(m->content, (std::vector<ContentBlock>{FileBlock{"/w/notes.txt", c.content},
                                                     TextBlock{"Summarize the attached file"}}));
  }

  // Texts that are not the file's stay texts: not synthetic, another path.
  const std::string plain = R"({"type":"text","text":"<path>/w/notes.txt</path><content>x</content>"})";
  const std::string other =
    R"({"type":"text","synthetic":true,"text":"<path>/w/other.txt</path><content>y</content>"})";
  auto m = one_message(entry(R"({"role":"user"})", {plain, other, file_part}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->content, (std::vector<ContentBlock>{TextBlock{"<path>/w/notes.txt</path><content>x</content>"},
                                                   TextBlock{"<path>/w/other.txt</path><content>y</content>"},
                                                   FileBlock{"/w/notes.txt", std::nullopt}}));
}

TEST(OpenCodeConvert, SessionInfo)
{
  // The id in the JSON wins over the requested one. created is in milliseconds, so 1000 gives 1 s;
  // updated is 2.5, not a whole number, and is left absent.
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

  // A session record that is no object still gives an info, with the requested id in both places
  // and no title.
  auto [fallback, fallback_meta] = opencode_session_info_from_json(parse(R"([1])"), "ses_req");
  EXPECT_EQ(fallback.id, "ses_req");
  EXPECT_EQ(fallback_meta.source_session_id, "ses_req");
  EXPECT_FALSE(fallback.title);
}

} // namespace
} // namespace quinvel
