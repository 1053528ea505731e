/*
 * Runs the program end to end in a temporary home and checks the Claude transcripts it leaves
 * there. Each test seeds a source (a JSON session document, a Codex rollout or OpenCode rows),
 * runs one command and takes the new session id from the printed report. That id then leads to the
 * transcript, whose message contents are compared as compact JSON. The source has to be in place
 * before the run, and the transcript can't be found without the id. The first test also exports
 * the new session to see that it reads back.
 */
#include <gtest/gtest.h>

#include <regex>

#include "format/session_document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/session.hpp"
#include "platform/utf8.hpp"
#include "support/claude_store.hpp"
#include "support/codex_store.hpp"
#include "support/opencode_store.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

// What Claude Code must be able to resume: each tool result paired with its call, and no
// thinking item that lacks the signature the model's API insists on.

struct ClaudeTarget {
  // Supplies both the working directory and the home of each run, so what a test writes through
  // temp is what the program sees.
  TempHome temp;

  // Relative names in args resolve against temp.work, which is why a test can write in.json there
  // and pass just "in.json".
  RunResult run(const std::vector<std::string>& args) const
  {
    return run_quinvel(args, RunOptions{temp.work, temp.home});
  }

  // The new session id from a report whose lines `report` matches with the id as group 1.
  static std::string new_id(const RunResult& r, const std::string& report)
  {
    // Non-fatal checks, because gtest's ASSERT macros return without a value and so don't compile
    // in a function that returns a string. Callers must test for the empty id themselves before
    // they go on.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::smatch m;
    // regex_match has to cover the whole output, so one extra or missing line in the report fails
    // here, not just a malformed id.
    if (!std::regex_match(r.out, m, std::regex(report))) {
      ADD_FAILURE() << r.out;
      return "";
    }
    return m[1].str();
  }

  // The "message"."content" of every message record of the new transcript, compact.
  std::vector<std::string> contents(const std::string& id) const
  {
    std::vector<std::string> out;
    fs::path transcript;
    // The search goes through all the project folders, so the tests needn't know how a folder is
    // named after its directory.
    for (const auto& e : fs::recursive_directory_iterator(temp.home / ".claude" / "projects")) {
      if (e.path().filename() == id + ".jsonl") {
        transcript = e.path();
      }
    }
    const std::string text = read_text(transcript);
    EXPECT_FALSE(text.empty()) << "no transcript for " << id;
    std::size_t start = 0;
    while (start < text.size()) {
      // With a last line that has no line feed, nl is npos, substr clips the huge count to the
      // rest of the text, and start moves to the end. For "a\nb" the steps are start 0, then 2,
      // then 3, which stops the loop.
      const std::size_t nl = text.find('\n', start);
      auto record = json::parse(text.substr(start, nl - start));
      start = nl == std::string::npos ? text.size() : nl + 1;
      if (!record) {
        ADD_FAILURE() << record.error().display();
        continue;
      }
      // Records without a message content are passed over, so the transcript may hold other kinds
      // of record without upsetting the comparison.
      if (const json::Value* content = record->find_path({"message", "content"})) {
        out.push_back(json::to_compact(*content));
      }
    }
    return out;
  }
};

// A version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or b.
// The outer parentheses make it group 1, so a report pattern must not open another group before
// it.
const std::string k_claude_id = "([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})";
// The \1 requires the resume command to repeat the very id captured on the first line.
const std::string k_imported = "Imported session into Claude Code: " + k_claude_id +
                               "\nResume with: claude --resume \\1\n";

// The three results of m3 cover "is_error" absent, true and false. m4 is a tool message without
// any tool_result block, so its call id can only come from the metadata.
constexpr const char* k_document = R"({
  "meta": {"version": "1.0", "converted_from": "opencode", "converted_at": "2025-03-01T10:00:00Z",
           "quinvel_version": "0.1.0", "source_session_id": "src", "source_provider": "opencode"},
  "session": {"id": "src", "title": "Two files"},
  "messages": [
    {"id": "m1", "role": "user", "content": [{"type": "text", "text": "Read a, b and c"}],
     "timestamp": "2025-03-01T10:00:01Z"},
    {"id": "m2", "role": "assistant", "content": [
       {"type": "thinking", "thinking": "three reads", "signature": "sig-1"},
       {"type": "tool_use", "id": "c1", "name": "Read", "input": {"path": "a"}},
       {"type": "tool_use", "id": "c2", "name": "Read", "input": {"path": "b"}},
       {"type": "tool_use", "id": "c3", "name": "Read", "input": {"path": "c"}}],
     "timestamp": "2025-03-01T10:00:02Z"},
    {"id": "m3", "role": "tool", "content": [
       {"type": "tool_result", "tool_use_id": "c1", "content": "alpha"},
       {"type": "tool_result", "tool_use_id": "c2", "content": "no such file", "is_error": true},
       {"type": "tool_result", "tool_use_id": "c3", "content": "gamma", "is_error": false}],
     "timestamp": "2025-03-01T10:00:03Z"},
    {"id": "m4", "role": "tool", "content": [{"type": "text", "text": "x"}, {"type": "text", "text": "y"}],
     "metadata": {"tool_use_id": "c9"}, "timestamp": "2025-03-01T10:00:04Z"},
    {"id": "m5", "role": "assistant", "content": [{"type": "text", "text": "a and c read"}],
     "timestamp": "2025-03-01T10:00:05Z"}
  ]
})";

TEST(SwitchIntoClaude, ToolResultsKeepTheirCallsAndSignedThinkingStays)
{
  ClaudeTarget t;
  write_text(t.temp.work / "in.json", k_document);
  const std::string id = ClaudeTarget::new_id(t.run({"import", "claude", "in.json"}), k_imported);
  ASSERT_FALSE(id.empty());

  // The five messages become ten records: 1 for m1, 4 for m2, 3 for m3, and 1 each for m4 and m5.
  // Keys are expected in alphabetical order, although k_document writes "type" first.
  EXPECT_EQ(t.contents(id),
            (std::vector<std::string>{
              R"("Read a, b and c")",
              // The reply one block per record, as Claude Code writes it.
              R"([{"signature":"sig-1","thinking":"three reads","type":"thinking"}])",
              R"([{"id":"c1","input":{"path":"a"},"name":"Read","type":"tool_use"}])",
              R"([{"id":"c2","input":{"path":"b"},"name":"Read","type":"tool_use"}])",
              R"([{"id":"c3","input":{"path":"c"},"name":"Read","type":"tool_use"}])",
              // One record per result, "is_error" only where the block had one.
              R"([{"content":"alpha","tool_use_id":"c1","type":"tool_result"}])",
              R"([{"content":"no such file","is_error":true,"tool_use_id":"c2","type":"tool_result"}])",
              R"([{"content":"gamma","is_error":false,"tool_use_id":"c3","type":"tool_result"}])",
              // Without results, the texts and the id from the metadata.
              R"([{"content":"x\ny","tool_use_id":"c9","type":"tool_result"}])",
              R"([{"text":"a and c read","type":"text"}])",
            }));

  // Claude Code's own reading gives the pairs back.
  const RunResult r = t.run({"export", "claude", id, "-f", "json", "-o", "back"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto back = read_session_document_file(path_to_text(t.temp.work / "back.json"));
  ASSERT_TRUE(back) << back.error().display();
  // Results written one after another read back as one tool message.
  ASSERT_EQ(back->messages.size(), 4U);
  EXPECT_EQ(back->messages[2].role, Role::tool);
  // An absent "is_error" must come back as nullopt, distinct from false, and the results must keep
  // their order.
  const std::vector<ContentBlock> results{ToolResultBlock{"c1", "alpha", std::nullopt},
                                          ToolResultBlock{"c2", "no such file", true},
                                          ToolResultBlock{"c3", "gamma", false},
                                          ToolResultBlock{"c9", "x\ny", std::nullopt}};
  EXPECT_TRUE(back->messages[2].content == results);
  // The second pair of parentheses is needed because the preprocessor would split the macro
  // argument at the comma inside the braces.
  EXPECT_TRUE((back->messages[1].content.front() == ContentBlock{ThinkingBlock{"three reads", "sig-1"}}));
}

// Sessions of the other tools carry thinking without a signature; Claude Code gets it as text.
TEST(SwitchIntoClaude, UnsignedThinkingBecomesText)
{
  struct Case {
    const char* flag;
    // Spliced into a regular expression, so parentheses in a display name have to be escaped.
    const char* source_display;
    std::vector<std::string> contents;
  };
  const Case cases[] = {
    // Codex commentary is thinking; each response item is its own message.
    {"--codex2claude",
     "Codex \\(OpenAI\\)",
     {R"("Why does it fail?")", R"([{"text":"[Thinking]\nlet me look","type":"text"}])",
      R"([{"text":"The lock is held.","type":"text"}])"}},
    {"--opencode2claude",
     "OpenCode",
     {R"("Why does it fail?")", R"([{"text":"[Thinking]\nlet me look","type":"text"}])",
      R"([{"text":"The lock is held.","type":"text"}])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // A fresh home for each case leaves just one seeded session, which matters because the switch
    // command below is given no session id.
    ClaudeTarget t;
    // Both stores record this directory as the session's own, and it is also the one the command
    // runs in.
    const std::string dir = path_to_text(t.temp.work);
    if (std::string_view(c.flag) == "--codex2claude") {
      CodexStore codex(t.temp.home);
      const std::string id = "0195f000-0000-4000-8000-000000000077";
      // json_quote escapes whatever the path holds, while the id is only hex digits and hyphens
      // and can go between plain quotes. The last argument sets the two replies apart:
      // "commentary" must come out marked [Thinking], "final_answer" as plain text.
      codex.add_rollout(id, {codex_meta_line(R"({"cwd":)" + json_quote(dir) + R"(,"id":")" + id + "\"}"),
                             codex_message_line("user", R"([{"text":"Why does it fail?","type":"input_text"}])"),
                             codex_message_line("assistant", R"([{"text":"let me look","type":"output_text"}])",
                                                "2025-01-31T09:06:01Z", "commentary"),
                             codex_message_line("assistant",
                                                R"([{"text":"The lock is held.","type":"output_text"}])",
                                                "2025-01-31T09:06:02Z", "final_answer")});
      codex.write_index(R"({"id":")" + id + R"(","updated_at":"2025-01-31T09:06:02Z"})" "\n");
    } else {
      // The database has to exist before rows go in. Times rise from 1000 to 2002 in the order the
      // contents are expected, and the reasoning part carries no signature.
      create_opencode_db(t.temp.home);
      OpenCodeSessionRow row;
      row.id = "ses_000000000000000000000077";
      row.directory = dir;
      insert_session_row(t.temp.home, row);
      insert_message_row(t.temp.home, "msg_1", row.id, 1000, R"({"role":"user"})");
      insert_part_row(t.temp.home, "prt_1", "msg_1", row.id, 1001, R"({"type":"text","text":"Why does it fail?"})");
      insert_message_row(t.temp.home, "msg_2", row.id, 2000, R"({"role":"assistant"})");
      insert_part_row(t.temp.home, "prt_2", "msg_2", row.id, 2001, R"({"type":"reasoning","text":"let me look"})");
      insert_part_row(t.temp.home, "prt_3", "msg_2", row.id, 2002, R"({"type":"text","text":"The lock is held."})");
    }
    // The source is matched loosely as any run of non-space characters; only the target id is
    // captured and compared with the resume line.
    const std::string report = std::string("Switched from ") + c.source_display +
                               " to Claude Code\n  Source: \\S+\n  Target: " + k_claude_id +
                               "\n  Resume: claude --resume \\1\n";
    const std::string id = ClaudeTarget::new_id(t.run({"switch", c.flag}), report);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(t.contents(id), c.contents);
  }
}

} // namespace
} // namespace quinvel::test
