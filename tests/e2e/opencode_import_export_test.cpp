/*
 * Runs quinvel against an OpenCode store in a temporary home and checks exit status, exact output,
 * database rows and exported JSON. A test usually creates the database or leaves it out, writes an
 * input file into the work folder, imports it through the shared fixture, and uses the returned id
 * for listing, exporting, renaming or removing. The setup order matters: whether a database exists
 * when the import runs decides between rows and storage files. Export reads the store back, so
 * comparing its JSON with the input shows what survives both conversions.
 */
#include <gtest/gtest.h>

#include <regex>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/opencode_store.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

// One meta record and two message records, each ended by a line feed. m2 puts a thinking block
// before its text block and carries a model name, so block order and metadata can be checked after
// a round trip.
constexpr const char* k_quelt =
  R"({"_quinvel":{"converted_at":"2025-01-01T00:00:00Z","converted_from":"codex",)"
  R"("quinvel_version":"0.1.0","source_provider":"codex","source_session_id":"src",)"
  R"("version":"1.0"},"session":{"id":"src","title":"Quelt title"},"type":"meta"})"
  "\n"
  R"({"content":{"blocks":[{"text":"hi quelt","type":"text"}]},"id":"m1","metadata":null,)"
  R"("parent_id":null,"role":"user","timestamp":"2025-01-01T00:00:01+00:00",)"
  R"("turn_index":null,"type":"message"})"
  "\n"
  R"({"content":{"blocks":[{"thinking":"hmm","type":"thinking"},{"text":"answer",)"
  R"("type":"text"}]},"id":"m2","metadata":{"model":"gpt","source":{"provider":"codex"}},)"
  R"("parent_id":"m1","role":"assistant","timestamp":"2025-01-01T00:00:02+00:00",)"
  R"("turn_index":0,"type":"message"})"
  "\n";

// The same kind of session as a single JSON document. Its tool result answers call c1, but no
// message holds a tool_use with that id, which makes it an orphan result.
constexpr const char* k_document = R"({
  "meta": {"version": "1.0", "converted_from": "claude", "converted_at": "2025-01-01T00:00:00Z",
           "quinvel_version": "0.1.0", "source_session_id": "src", "source_provider": "claude"},
  "session": {"id": "src", "title": "Doc title"},
  "messages": [
    {"id": "m1", "role": "user", "content": [{"type": "text", "text": "hello doc"}],
     "timestamp": "2025-01-01T00:00:01Z"},
    {"id": "m2", "role": "tool", "content": [{"type": "tool_result", "tool_use_id": "c1",
     "content": "bad", "is_error": true}], "timestamp": "2025-01-01T00:00:02Z"}
  ]
})";

// `temp` must stay declared before `options`: members are initialized in declaration order, and
// `options` reads the folders of `temp`. A test may change `options` before its first run, as the
// XDG test does with `env`.
struct Store {
  TempHome temp;
  RunOptions options{.cwd = temp.work, .home = temp.home, .env = {}, .file_size_limit = std::nullopt};

  RunResult run(const std::vector<std::string>& args) const { return run_quinvel(args, options); }

  // Imports and returns the new id from the report lines.
  std::string import(const std::string& file, const std::string& expected_err = "") const
  {
    // The file is found by its relative name because the work folder is also the current
    // directory. The explicit --to-dir is what the stored directory is later compared with.
    const RunResult r = run({"import", "opencode", file, "--to-dir", temp.work.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole error stream is compared, so with the default "" an unexpected warning fails the
    // test.
    EXPECT_EQ(r.err, expected_err);
    std::smatch m;
    const std::regex report("Imported session into OpenCode: (ses_[0-9a-f]{24})\n"
                            "Resume with: opencode --session (ses_[0-9a-f]{24})\n");
    // regex_match must cover the entire output, so an extra line is a failure too. The pattern
    // alone would accept two different ids, hence the comparison of both groups below. On a
    // mismatch the empty string lets callers stop with ASSERT_FALSE(id.empty()), since ASSERT
    // macros cannot be used in a function that returns a value.
    if (!std::regex_match(r.out, m, report)) {
      ADD_FAILURE() << r.out;
      return "";
    }
    EXPECT_EQ(m[1].str(), m[2].str());
    return m[1].str();
  }

  json::Value exported_document(const std::string& id) const
  {
    // "out" has no extension; the program adds ".json", and the file lands in the work folder.
    const RunResult r = run({"export", "opencode", id, "-f", "json", "-o", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Exported to out.json\n");
    auto doc = json::parse(read_text(temp.work / "out.json"));
    EXPECT_TRUE(doc);
    return doc ? *doc : json::Value();
  }
};

TEST(OpenCodeEndToEnd, ImportQueltIntoDatabaseAndExportIt)
{
  Store s;
  create_opencode_db(s.temp.home);
  write_text(s.temp.work / "in.quelt", k_quelt);
  const std::string id = s.import("in.quelt");
  ASSERT_FALSE(id.empty());

  // The title comes from the input file and the directory from --to-dir.
  EXPECT_EQ(opencode_query(s.temp.home, "SELECT title, directory, project_id FROM session"),
            (std::vector<OpenCodeRow>{{"Quelt title", s.temp.work.string(), "global"}}));
  const RunResult listed = s.run({"list", "--opencode"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(id), std::string::npos) << listed.out;

  const json::Value doc = s.exported_document(id);
  // The export names the new OpenCode id as its source, not the "src" of the imported file.
  EXPECT_EQ(*doc.string_at_path({"meta", "source_session_id"}), id);
  EXPECT_EQ(*doc.string_at_path({"session", "title"}), "Quelt title");
  const json::Array& messages = *doc.find("messages")->if_array();
  ASSERT_EQ(messages.size(), 2u);
  // Comparing serialized text makes block order and key order count, not only the values.
  EXPECT_EQ(json::to_compact(*messages[0].find("content")),
            R"([{"text":"hi quelt","type":"text"}])");
  EXPECT_EQ(json::to_compact(*messages[1].find("content")),
            R"([{"thinking":"hmm","type":"thinking"},{"text":"answer","type":"text"}])");
  EXPECT_EQ(*messages[1].string_at("role"), "assistant");
  EXPECT_EQ(*messages[1].string_at_path({"metadata", "model"}), "gpt");
  // The input wrote this instant with "+00:00"; the export gives it back with "Z".
  EXPECT_EQ(*messages[1].string_at("timestamp"), "2025-01-01T00:00:02Z");
}

TEST(OpenCodeEndToEnd, ImportDocumentWithoutDatabaseWritesFilesAndWarns)
{
  Store s;
  write_text(s.temp.work / "in.json", k_document);
  const std::string id =
    s.import("in.json", "Warning: there is no OpenCode database in " + opencode_dir(s.temp.home).string() +
                          "; the session is written as storage files, which only an OpenCode that "
                          "imports storage on its first start will show\n");
  ASSERT_FALSE(id.empty());
  // The import must not create a database itself; the session and its project exist only as JSON
  // files.
  EXPECT_FALSE(std::filesystem::exists(opencode_db(s.temp.home)));
  EXPECT_TRUE(
    std::filesystem::exists(opencode_storage(s.temp.home) / "session" / "global" / (id + ".json")));
  EXPECT_TRUE(std::filesystem::exists(opencode_storage(s.temp.home) / "project" / "global.json"));

  // Export has to find the session in the storage files as well, with no database to ask.
  const json::Value doc = s.exported_document(id);
  const json::Array& messages = *doc.find("messages")->if_array();
  ASSERT_EQ(messages.size(), 2u);
  // A result whose call is not in the session is kept as text of a user message.
  EXPECT_EQ(*messages[1].string_at("role"), "user");
  // is_error selects the "Tool Error" label, the call id is kept inside it, and the result's
  // content "bad" follows on the next line.
  EXPECT_EQ(json::to_compact(*messages[1].find("content")),
            R"([{"text":"[Tool Error (id=c1)]\nbad","type":"text"}])");
}

TEST(OpenCodeEndToEnd, ToolCallsSurviveARoundTrip)
{
  Store s;
  create_opencode_db(s.temp.home);
  // Five messages go in: a system text, a prompt, two calls in one message, one message with a
  // good and a failed result, and a closing answer. Three rows are stored, since m1 is dropped and
  // m4 is folded into m3. Four messages come out, because export splits the results off again.
  write_text(s.temp.work / "in.json", R"({
  "meta": {"version": "1.0", "converted_from": "claude", "converted_at": "2025-01-01T00:00:00Z",
           "quinvel_version": "0.1.0", "source_session_id": "src", "source_provider": "claude"},
  "session": {"id": "src", "title": "Tools"},
  "messages": [
    {"id": "m1", "role": "system", "content": [{"type": "text", "text": "You are Codex"}],
     "timestamp": "2025-01-01T00:00:00Z"},
    {"id": "m2", "role": "user", "content": [{"type": "text", "text": "list it"}],
     "timestamp": "2025-01-01T00:00:01Z"},
    {"id": "m3", "role": "assistant", "content": [
      {"type": "tool_use", "id": "t1", "name": "bash", "input": {"command": "ls -la"}},
      {"type": "tool_use", "id": "t2", "name": "read", "input": {"filePath": "/nope"}}],
     "timestamp": "2025-01-01T00:00:02Z"},
    {"id": "m4", "role": "tool", "content": [
      {"type": "tool_result", "tool_use_id": "t1", "content": "total 0\n"},
      {"type": "tool_result", "tool_use_id": "t2", "content": "File not found: /nope", "is_error": true}],
     "timestamp": "2025-01-01T00:00:03Z"},
    {"id": "m5", "role": "assistant", "content": [{"type": "text", "text": "empty"}],
     "timestamp": "2025-01-01T00:00:04Z"}
  ]
})");
  const std::string id = s.import("in.json");
  ASSERT_FALSE(id.empty());
  // The results live in their calls: no message of their own, none for the system text.
  EXPECT_EQ(opencode_query(s.temp.home, "SELECT json_extract(data, '$.role') FROM message ORDER BY id"),
            (std::vector<OpenCodeRow>{{"user"}, {"assistant"}, {"assistant"}}));

  const json::Value doc = s.exported_document(id);
  const json::Array& messages = *doc.find("messages")->if_array();
  std::vector<std::string> got;
  for (const json::Value& m : messages) {
    got.push_back(*m.string_at("role") + " " + json::to_compact(*m.find("content")));
  }
  // The result for t1 had no is_error in the input and returns with an explicit false; the failure
  // of t2 stays true.
  EXPECT_EQ(got, (std::vector<std::string>{
                   R"(user [{"text":"list it","type":"text"}])",
                   R"(assistant [{"id":"t1","input":{"command":"ls -la"},"name":"bash","type":"tool_use"},)"
                   R"({"id":"t2","input":{"filePath":"/nope"},"name":"read","type":"tool_use"}])",
                   R"(tool [{"content":"total 0\n","is_error":false,"tool_use_id":"t1","type":"tool_result"},)"
                   R"({"content":"File not found: /nope","is_error":true,"tool_use_id":"t2","type":"tool_result"}])",
                   R"(assistant [{"text":"empty","type":"text"}])",
                 }));
}

TEST(OpenCodeEndToEnd, DatabaseFailureFailsTheImportAndLeavesNothing)
{
  Store s;
  // Only the part table has to be absent: session and project still exist, so the queries below
  // can show that no row stayed in them.
  create_opencode_db(s.temp.home, OpenCodeTables::without_part);
  write_text(s.temp.work / "in.quelt", k_quelt);
  // Taken after setup and before the run, so the final comparison also catches storage files
  // written as a fallback or leftovers beside the database.
  const auto before = snapshot_tree(opencode_dir(s.temp.home));
  // Store::import expects status 0, so a failing import is run directly.
  const RunResult r = s.run({"import", "opencode", "in.quelt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: no such table: part\n");
  EXPECT_TRUE(opencode_query(s.temp.home, "SELECT id FROM session").empty());
  EXPECT_TRUE(opencode_query(s.temp.home, "SELECT id FROM project").empty());
  EXPECT_EQ(snapshot_tree(opencode_dir(s.temp.home)), before);
}

TEST(OpenCodeEndToEnd, StoreFollowsXdgDataHome)
{
  Store s;
  const fs::path xdg = s.temp.root / "xdg";
  s.options.env["XDG_DATA_HOME"] = xdg.string();
  // A store under the home is not the one OpenCode uses now.
  create_opencode_db(s.temp.home);
  // The override is the data folder itself, so the database sits in its "opencode" subfolder.
  create_opencode_db_in(xdg / "opencode");
  write_text(s.temp.work / "in.quelt", k_quelt);
  const std::string id = s.import("in.quelt");
  ASSERT_FALSE(id.empty());

  // The database under the home stays empty, and the listing, run with the same environment, must
  // find the session; writing and reading both follow the variable.
  EXPECT_TRUE(opencode_query(s.temp.home, "SELECT id FROM session").empty());
  const RunResult listed = s.run({"list", "--opencode"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(id), std::string::npos) << listed.out;
}

// A session OpenCode wrote itself: its calls reach Claude Code as calls and results.
TEST(OpenCodeEndToEnd, SwitchCarriesToolCallsToClaudeCode)
{
  Store s;
  load_opencode_fixture(s.temp.home, "1.19.5");
  const RunResult r = s.run({"switch", "--opencode2claude", "-s", "ses_d65d1847fffeSgwaZGNgtMJQNk"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> items;
  // The new transcript's name is not taken from the switch report, so the projects folder is
  // searched for it.
  for (const auto& entry : fs::recursive_directory_iterator(s.temp.home / ".claude" / "projects")) {
    if (entry.path().extension() != ".jsonl") {
      continue;
    }
    for (const std::string& line : split_lines(read_text(entry.path()))) {
      auto record = json::parse(line);
      ASSERT_TRUE(record) << line;
      // Records without a message, or whose content is not an array, hold no tool items and are
      // skipped.
      const json::Value* content = record->find_path({"message", "content"});
      if (content == nullptr || !content->is_array()) {
        continue;
      }
      for (const json::Value& item : *content->if_array()) {
        const std::string* type = item.string_at("type");
        if (type != nullptr && (*type == "tool_use" || *type == "tool_result")) {
          json::Value shown = item;
          // The call's own id is left out of the comparison, while the result's tool_use_id stays
          // and is checked.
          shown.erase("id");
          items.push_back(json::to_compact(shown));
        }
      }
    }
  }
  EXPECT_EQ(items, (std::vector<std::string>{
                     R"({"input":{"filePath":"/nonexistent/probe.txt"},"name":"read","type":"tool_use"})",
                     R"({"content":"File not found: /nonexistent/probe.txt","is_error":true,)"
                     R"("tool_use_id":"call_13_0","type":"tool_result"})",
                   }));
}

TEST(OpenCodeEndToEnd, RenameThenRemove)
{
  Store s;
  create_opencode_db(s.temp.home);
  write_text(s.temp.work / "in.quelt", k_quelt);
  const std::string id = s.import("in.quelt");
  ASSERT_FALSE(id.empty());

  RunResult r = s.run({"rename", "opencode", id, "Better"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed session in OpenCode: " + id + " -> Better\n");
  EXPECT_EQ(opencode_query(s.temp.home, "SELECT title FROM session"),
            std::vector<OpenCodeRow>{{"Better"}});

  r = s.run({"remove", "opencode", id});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed session from OpenCode: " + id + "\n");
  // Removing a session must also clear its messages and parts, not just the session row.
  for (std::string table : {"session", "message", "part"}) {
    EXPECT_TRUE(opencode_query(s.temp.home, "SELECT * FROM " + table).empty()) << table;
  }
  // With a database present, import, rename and remove must not leave storage files.
  EXPECT_FALSE(std::filesystem::exists(opencode_storage(s.temp.home)));

  r = s.run({"export", "opencode", id});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Session not found: " + id + "\n");

  // An id that names nothing fails instead of reporting a change that did not happen.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"remove", "opencode", id}, {"rename", "opencode", "ses_typo", "T"}}) {
    r = s.run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // Both commands carry the id at index 2; rename merely has the new title after it.
    EXPECT_EQ(r.err, "Error: OpenCode session not found: " + args[2] + "\n");
  }
}

} // namespace
} // namespace quinvel::test
