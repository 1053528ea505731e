/*
 * Runs the real binary in a temporary home to import or switch sessions into Claude Code, then
 * reads back the transcript it wrote. The new id is taken from the command's report and leads to
 * the transcript file, whose lines are parsed into records and checked by position. Records 0 and
 * 1 carry the permission mode and the title, and the messages follow from index 2 as a chain
 * linked by parentUuid. Input files are written to temp.work first, because that is the working
 * directory of each run.
 */
#include <gtest/gtest.h>

#include <regex>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/claude_store.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

// One meta line and three messages, chosen for their contrasts: thinking without and with a
// signature, a tool call with and without input, a good and a failed result, and one timestamp
// with a fraction. There is no session title, so the import has to find one itself.
constexpr const char* k_quelt =
  R"({"_quinvel":{"converted_at":"2025-01-01T00:00:00Z","converted_from":"codex",)"
  R"("quinvel_version":"0.1.0","source_provider":"codex","source_session_id":"src",)"
  R"("version":"1.0"},"session":{"id":"src"},"type":"meta"})" "\n"
  R"({"content":{"blocks":[{"text":"Please read","type":"text"}]},"id":"m1","metadata":null,)"
  R"("parent_id":null,"role":"user","timestamp":"2025-01-01T00:00:01+00:00","turn_index":null,"type":"message"})" "\n"
  R"({"content":{"blocks":[{"thinking":"hmm","type":"thinking"},{"signature":"S","thinking":"signed","type":"thinking"},)"
  R"({"id":"c1","input":{"p":1},"name":"Read","type":"tool_use"},{"id":"c2","name":"Ls","type":"tool_use"}]},)"
  R"("id":"m2","metadata":{"model":"gpt-5","usage":{"input_tokens":3,"output_tokens":4}},)"
  R"("parent_id":"m1","role":"assistant","timestamp":"2025-01-01T00:00:02+00:00","turn_index":0,"type":"message"})" "\n"
  R"({"content":{"blocks":[{"content":"ok","tool_use_id":"c1","type":"tool_result"},)"
  R"({"content":"bad","is_error":true,"tool_use_id":"c2","type":"tool_result"}]},"id":"m3","metadata":null,)"
  R"("parent_id":"m2","role":"tool","timestamp":"2025-01-01T00:00:03.5+00:00","turn_index":null,"type":"message"})" "\n";

// The single-document form, with two blocks that need special handling on import: a developer
// message and an image in an assistant reply. This one does have a title.
constexpr const char* k_document = R"({
  "meta": {"version": "1.0", "converted_from": "opencode", "converted_at": "2025-01-01T00:00:00Z",
           "quinvel_version": "0.1.0", "source_session_id": "src", "source_provider": "opencode"},
  "session": {"id": "src", "title": "Doc title"},
  "messages": [
    {"id": "m1", "role": "developer", "content": [{"type": "text", "text": "rules"}],
     "timestamp": "2025-01-01T00:00:01Z"},
    {"id": "m2", "role": "assistant", "content": [{"type": "image", "mime_type": "image/png", "data": "AA"}],
     "timestamp": "2025-01-01T00:00:02.123456Z"}
  ]
})";

// temp is declared first because options is built from its directories.
struct Fixture {
  TempHome temp;
  RunOptions options{.cwd = temp.work, .home = temp.home};

  RunResult run(const std::vector<std::string>& args) const { return run_quinvel(args, options); }

  // Runs an import (or switch) and returns the new id from its report.
  std::string imported_id(const RunResult& r, const std::regex& report) const
  {
    // A function that returns a value can't use the ASSERT macros, so a failure is recorded and an
    // empty id returned. The callers stop on that empty id.
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // The whole output has to match, so an extra line in the report is a failure too.
    if (!std::regex_match(r.out, m, report)) {
      ADD_FAILURE() << r.out;
      return "";
    }
    return m[1].str();
  }

  std::string import(const std::vector<std::string>& args) const
  {
    // The \\1 requires the resume command to name the same id as the first line. The "cd ... &&"
    // part is optional in the pattern, so the same check serves imports with and without --to-dir.
    static const std::regex report(
      "Imported session into Claude Code: ([0-9a-f-]{36})\nResume with: (?:cd .+ && )?claude --resume \\1\n");
    return imported_id(run(args), report);
  }

  fs::path project(const std::string& folder) const { return temp.home / ".claude" / "projects" / folder; }
};

// Gives the project folder name for a directory by turning each character that is not a letter or
// digit into "-": /tmp/a/proj.v1 becomes -tmp-a-proj-v1.
std::string folder_of(const fs::path& dir)
{
  std::string s = dir.string();
  for (char& c : s) {
    // std::isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '-';
    }
  }
  return s;
}

// Parses a transcript line by line, so that an index into the result is the position of the record
// in the file.
std::vector<json::Value> records(const fs::path& transcript)
{
  std::vector<json::Value> out;
  const std::string text = read_text(transcript);
  EXPECT_TRUE(text.ends_with("\n"));
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string line = text.substr(start, nl - start);
    auto v = json::parse(line);
    EXPECT_TRUE(v) << line;
    // Built as JSON values: compact with sorted keys, so writing again is identical.
    EXPECT_EQ(json::to_compact(*v), line);
    out.push_back(v ? *v : json::Value());
    start = nl + 1;
  }
  return out;
}

// A random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex k_uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The message records' shared members and the chain of "parentUuid".
void expect_message_records(const std::vector<json::Value>& recs, const std::string& id,
                            const fs::path& dir, const std::string& branch)
{
  const json::Value* previous = nullptr;
  // Starts after the permission-mode and title records, which lack the members checked here.
  for (std::size_t i = 2; i < recs.size(); ++i) {
    const json::Value& r = recs[i];
    EXPECT_EQ(*r.string_at("sessionId"), id);
    EXPECT_EQ(*r.string_at("cwd"), dir.string());
    EXPECT_EQ(*r.string_at("gitBranch"), branch);
    EXPECT_EQ(*r.string_at("version"), "2.1.116");
    EXPECT_TRUE(std::regex_match(*r.string_at("uuid"), k_uuid));
    EXPECT_TRUE(r.string_at("timestamp")->ends_with("+00:00"));
    // The first message has no predecessor, and its parentUuid must be present as an explicit
    // null.
    if (previous == nullptr) {
      EXPECT_TRUE(r.find("parentUuid")->is_null());
    } else {
      EXPECT_EQ(*r.string_at("parentUuid"), *previous->string_at("uuid"));
    }
    previous = &r;
  }
}

TEST(ClaudeEndToEnd, ImportQueltWritesResumableRecords)
{
  Fixture f;
  const fs::path dir = f.temp.work / "proj.v1";
  // Puts the target directory on a branch with an unusual name, so that "trunk" in gitBranch must
  // have been read from this repository. The tests without a repository expect "HEAD".
  make_git_repo(dir, "trunk");
  write_text(f.temp.work / "in.quelt", k_quelt);
  const std::string id = f.import({"import", "claude", "in.quelt", "--to-dir", dir.string()});
  ASSERT_FALSE(id.empty());

  // The dot becomes "-" as Claude Code names the folder.
  const fs::path folder = f.project(folder_of(dir));
  const std::vector<json::Value> recs = records(folder / (id + ".jsonl"));
  // Two leading records, one prompt, four for the blocks of the reply and two for the tool
  // results. The fixed indexes below depend on this count.
  ASSERT_EQ(recs.size(), 9U);
  EXPECT_EQ(json::to_compact(recs[0]),
            R"({"permissionMode":"default","sessionId":")" + id + R"(","type":"permission-mode"})");
  // The input has no title, so the text of the first user message is used.
  EXPECT_EQ(json::to_compact(recs[1]),
            R"({"customTitle":"Please read","sessionId":")" + id + R"(","type":"custom-title"})");
  expect_message_records(recs, id, dir, "trunk");

  EXPECT_EQ(*recs[2].string_at("timestamp"), "2025-01-01T00:00:01+00:00");
  EXPECT_EQ(json::to_compact(*recs[2].find("message")), R"({"content":"Please read","role":"user"})");
  EXPECT_TRUE(std::regex_match(*recs[2].string_at("promptId"), k_uuid));
  EXPECT_EQ(*recs[2].string_at("permissionMode"), "default");

  // The reply is one record per block, all of one message and one request; a model that
  // is no Claude model is written as Claude Code's own mark for such messages.
  const std::vector<std::string> items = {
    R"({"text":"[Thinking]\nhmm","type":"text"})",
    R"({"signature":"S","thinking":"signed","type":"thinking"})",
    R"({"id":"c1","input":{"p":1},"name":"Read","type":"tool_use"})",
    R"({"id":"c2","name":"Ls","type":"tool_use"})",
  };
  // Block i of the reply is record 3 + i, so the call c1 is record 5 and c2 is record 6.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value& reply = *recs[3 + i].find("message");
    // Unsigned thinking is turned into a text item marked "[Thinking]", while the signed block
    // keeps its type and signature. The call without input stays without one.
    EXPECT_EQ(json::to_compact(*reply.find("content")), "[" + items[i] + "]");
    EXPECT_TRUE(std::regex_match(*reply.string_at("id"), std::regex("msg_[0-9a-f]{20}")));
    EXPECT_EQ(*reply.string_at("id"), *recs[3].string_at_path({"message", "id"}));
    EXPECT_EQ(*recs[3 + i].string_at("requestId"), *recs[3].string_at("requestId"));
    EXPECT_EQ(*reply.string_at("model"), "<synthetic>");
    // This reply contains tool calls. The reply in the document test has none and ends with
    // "end_turn".
    EXPECT_EQ(*reply.string_at("stop_reason"), "tool_use");
    EXPECT_EQ(json::to_compact(*reply.find("usage")), R"({"input_tokens":3,"output_tokens":4})");
  }

  // Each result answers its own call in a record of its own, with the output Claude
  // Code shows under the call.
  EXPECT_EQ(*recs[7].string_at("timestamp"), "2025-01-01T00:00:03.500+00:00");
  EXPECT_EQ(json::to_compact(*recs[7].find("message")),
            R"({"content":[{"content":"ok","tool_use_id":"c1","type":"tool_result"}],"role":"user"})");
  EXPECT_EQ(json::to_compact(*recs[7].find("toolUseResult")),
            R"({"interrupted":false,"isImage":false,"noOutputExpected":false,"stderr":"","stdout":"ok"})");
  // The link goes to the record that holds the matching call, not to the one just before. For c1
  // that is record 5, although record 6 is its direct parent in the chain.
  EXPECT_EQ(*recs[7].string_at("sourceToolAssistantUUID"), *recs[5].string_at("uuid"));
  EXPECT_EQ(json::to_compact(*recs[8].find("message")),
            R"({"content":[{"content":"bad","is_error":true,"tool_use_id":"c2","type":"tool_result"}],"role":"user"})");
  // For a failed tool this member is a plain string with the prefix "Error: ", not the object used
  // for a success.
  EXPECT_EQ(*recs[8].string_at("toolUseResult"), "Error: bad");
  EXPECT_EQ(*recs[8].string_at("sourceToolAssistantUUID"), *recs[6].string_at("uuid"));

  for (const char* sub : {"tool-results", "subagents"}) {
    EXPECT_TRUE(fs::is_directory(folder / id / sub)) << sub;
  }

  // The written session lists under the target directory.
  const RunResult listed = f.run({"find", "-p", "claude", "--dir", dir.string()});
  const std::string d = dir.string();
  // The table shortens long directories: over 40 characters, the first 37 and three dots are kept.
  // Temporary paths may fall on either side of that limit.
  const std::string dir_cell = d.size() <= 40 ? d : d.substr(0, 37) + "...";
  EXPECT_EQ(listed.out, "\nClaude Code (1 matches):\n  " + id + " | Please read | " + dir_cell +
                          "\n\nTotal: 1 sessions found\n");
}

TEST(ClaudeEndToEnd, ImportDocumentOutsideARepository)
{
  Fixture f;
  write_text(f.temp.work / "in.json", k_document);
  const std::string id = f.import({"import", "claude", "in.json"});
  ASSERT_FALSE(id.empty());
  // Without --to-dir the session goes under the folder of the working directory.
  const std::vector<json::Value> recs = records(f.project(folder_of(f.temp.work)) / (id + ".jsonl"));
  // The two leading records and the assistant reply. The developer message gives no record, so the
  // reply is the first message and has a null parentUuid.
  ASSERT_EQ(recs.size(), 3U);
  EXPECT_EQ(*recs[1].string_at("customTitle"), "Doc title");
  expect_message_records(recs, id, f.temp.work, "HEAD");
  // The developer's instructions have no place in Claude Code: no prompt is made of them.
  EXPECT_EQ(*recs[2].string_at("type"), "assistant");
  EXPECT_EQ(*recs[2].string_at("timestamp"), "2025-01-01T00:00:02.123456+00:00");
  // The image leaves an empty text item in its place, so the reply keeps its record and its
  // content array is not empty.
  EXPECT_EQ(json::to_compact(*recs[2].find_path({"message", "content"})), R"([{"text":"","type":"text"}])");
  EXPECT_EQ(*recs[2].string_at_path({"message", "stop_reason"}), "end_turn");
}

TEST(ClaudeEndToEnd, ImportBySessionIdCopiesTheSession)
{
  Fixture f;
  write_text(f.temp.work / "in.quelt", k_quelt);
  const std::string first = f.import({"import", "claude", "in.quelt"});
  ASSERT_FALSE(first.empty());
  const fs::path folder = f.project(folder_of(f.temp.work));
  // Read before the second import, so the comparison below shows that copying a session leaves its
  // own transcript unchanged.
  const std::string before = read_text(folder / (first + ".jsonl"));

  // The argument is now a session id, not a file name, so the source is read from the Claude Code
  // store itself.
  const std::string copy = f.import({"import", "claude", first});
  ASSERT_FALSE(copy.empty());
  EXPECT_NE(copy, first);
  EXPECT_EQ(read_text(folder / (first + ".jsonl")), before);

  const std::vector<json::Value> original = records(folder / (first + ".jsonl"));
  const std::vector<json::Value> copied = records(folder / (copy + ".jsonl"));
  ASSERT_EQ(copied.size(), original.size());
  expect_message_records(copied, copy, f.temp.work, "HEAD");
  // The tool results keep their pairing, the signed thinking its signature.
  for (std::size_t i = 2; i < copied.size(); ++i) {
    EXPECT_EQ(json::to_compact(*copied[i].find_path({"message", "content"})),
              json::to_compact(*original[i].find_path({"message", "content"})))
      << "record " << i;
  }
}

TEST(ClaudeEndToEnd, SwitchTurnsUnsignedThinkingIntoText)
{
  Fixture f;
  write_text(f.temp.work / "in.quelt", k_quelt);
  // The session has to pass through the OpenCode store first, because switch reads its source from
  // a provider and not from a file.
  const RunResult imported = f.run({"import", "opencode", "in.quelt"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(imported.out, m, std::regex("OpenCode: (\\S+)\n")));
  const std::string source = m[1].str();

  static const std::regex report("Switched from OpenCode to Claude Code\n  Source: \\S+\n"
                                 "  Target: ([0-9a-f-]{36})\n  Resume: claude --resume \\1\n");
  const std::string id =
    f.imported_id(f.run({"switch", "--opencode2claude", "--session-id", source}), report);
  ASSERT_FALSE(id.empty());
  const std::vector<json::Value> recs = records(f.project(folder_of(f.temp.work)) / (id + ".jsonl"));
  bool found = false;
  for (const json::Value& r : recs) {
    const json::Value* content = r.find_path({"message", "content"});
    // The leading records have no message, and a prompt may have a plain string as its content.
    // Neither has items to look at.
    if (content == nullptr || !content->is_array()) {
      continue;
    }
    for (const json::Value& item : *content->if_array()) {
      // A thinking item without its signature would be refused by the model's API.
      if (*item.string_at("type") == "thinking") {
        EXPECT_TRUE(item.string_at("signature")) << json::to_compact(item);
      }
      if (const std::string* text = item.string_at("text"); text && *text == "[Thinking]\nhmm") {
        found = true;
      }
    }
  }
  // Without this check the test would also pass if the unsigned thinking had been dropped
  // altogether.
  EXPECT_TRUE(found);
}

} // namespace
} // namespace quinvel::test
