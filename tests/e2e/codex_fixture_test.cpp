/*
 * Runs the binary against stores loaded from versioned fixtures, and against a store moved by
 * CODEX_HOME. The first test follows a recorded tool call through list, find and export for two
 * versions. The second puts a decoy store in the home to show which directory is read and written.
 * The last starts imports and renames together and, once all have finished, checks the index line
 * by line and counts the imported rows in the database.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "providers/codex/provider.hpp"
#include "format/session_document.hpp"
#include "platform/utf8.hpp"
#include "support/codex_store.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

// A home holding a store that Codex itself wrote, run from its project folder.
struct FixtureHome {
  TempHome temp;
  CodexStore store{temp.home};
  RunOptions options{.cwd = temp.work, .home = temp.home};

  // The fixture is loaded in the constructor body, after the members above have been set up in
  // declaration order from temp's paths.
  explicit FixtureHome(std::string_view version) { store.load_fixture(version); }
  RunResult run(const std::vector<std::string>& args) const { return run_quinvel(args, options); }
};

// Uses regex_search, so just the first report line has to match and whatever follows it is
// ignored. The result is empty when no id is found.
std::string new_id_of(const RunResult& r)
{
  std::smatch m;
  const std::regex report("Imported session into Codex \\(OpenAI\\): ([0-9a-f-]{36})\n");
  return std::regex_search(r.out, m, report) ? m[1].str() : std::string();
}

// Every thread Codex lists is listed, exported and switched, unnamed ones included.
TEST(CodexFixtureEndToEnd, UnnamedThreadsAreListedAndExportedWithEveryCall)
{
  for (const auto& [version, id] : {std::pair{"0.124.0", k_fixture_124_tool_call},
                                    std::pair{"0.177.3", k_fixture_177_tool_call}}) {
    SCOPED_TRACE(version);
    FixtureHome h(version);
    const RunResult listed = h.run({"list", "--all", "--codex"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    // "QA1-" begins the titles of both fixtures, so one check serves both versions; the full
    // titles are compared after the export.
    EXPECT_NE(listed.out.find(std::string("  ") + std::string(id) + " | QA1-"), std::string::npos) << listed.out;

    // The filter is a piece of the title, not of the id, so a hit shows that find searches titles.
    const RunResult found = h.run({"find", "-s", "TOOLCALL list", "-p", "codex"});
    EXPECT_NE(found.out.find(std::string(id)), std::string::npos) << found.out;

    const RunResult exported = h.run({"export", "codex", std::string(id), "-f", "json", "-o", "agent"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    auto doc = read_session_document_file(path_to_text(h.temp.work / "agent.json"));
    ASSERT_TRUE(doc) << doc.error().display();
    // Building a std::string compares the characters; version is a plain pointer, and == on it
    // would compare addresses.
    EXPECT_EQ(doc->session.title, std::string(version) == "0.124.0" ? "QA1-124 TOOLCALL list the files"
                                                                    : "QA1-cur TOOLCALL list the files");
    std::size_t calls = 0;
    std::size_t results = 0;
    std::size_t thinking = 0;
    for (const QuinvelMessage& m : doc->messages) {
      for (const ContentBlock& b : m.content) {
        // holds_alternative gives a bool, which adds 0 or 1. A block holds one alternative at a
        // time, so it raises at most one of the three counters.
        calls += std::holds_alternative<ToolUseBlock>(b);
        results += std::holds_alternative<ToolResultBlock>(b);
        thinking += std::holds_alternative<ThinkingBlock>(b);
      }
    }
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(results, 1u);
    EXPECT_EQ(thinking, 2u);
  }
}

// Codex keeps its store where CODEX_HOME points; the home's .codex is then not Codex's.
TEST(CodexFixtureEndToEnd, CodexHomeIsWhereCodexLooks)
{
  TempHome temp;
  const fs::path elsewhere = temp.root / "codex home";
  fs::create_directories(elsewhere / "sessions");
  CodexStore decoy(temp.home);
  // The decoy gets a rollout but no index. Its "/decoy" folder would show up in a listing that
  // read this store, and an index file appearing here would mean the import wrote to the wrong
  // place.
  decoy.add_rollout("0194b0c2-1111-4aaa-8aaa-aaaaaaaaaaaa", {codex_meta_line(R"({"cwd":"/decoy"})")});
  const RunOptions options{.cwd = temp.work, .home = temp.home, .env = {{"CODEX_HOME", elsewhere.string()}}};
  // The smallest input used here: no messages and no project folder. The title "Moved" is what the
  // listing is searched for.
  const std::string doc = R"({"meta":{"version":"1.0","converted_from":"claude","converted_at":"2025-01-31T09:05:07Z",)"
                          R"("quinvel_version":"0.1.0","source_session_id":"s","source_provider":"claude"},)"
                          R"("session":{"id":"s","title":"Moved"},"messages":[]})";
  write_text(temp.work / "s.json", doc);
  const RunResult imported = run_quinvel({"import", "codex", "s.json"}, options);
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::string id = new_id_of(imported);
  ASSERT_FALSE(id.empty()) << imported.out;
  EXPECT_NE(read_text(elsewhere / "session_index.jsonl").find(id), std::string::npos);
  EXPECT_FALSE(fs::exists(decoy.index_path()));

  const RunResult listed = run_quinvel({"list", "--all", "--codex"}, options);
  EXPECT_NE(listed.out.find(id + " | Moved"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("/decoy"), std::string::npos) << listed.out;
}

// Renames and imports running at the same time each add their own whole line; none is
// lost and none is torn.
TEST(CodexFixtureEndToEnd, ParallelImportsAndRenamesKeepEveryIndexLine)
{
  FixtureHome h("0.177.3");
  const std::string doc = R"({"meta":{"version":"1.0","converted_from":"claude","converted_at":"2025-01-31T09:05:07Z",)"
                          R"("quinvel_version":"0.1.0","source_session_id":"s","source_provider":"claude"},)"
                          R"("session":{"id":"s","title":"Parallel"},"messages":[{"id":"m","role":"user",)"
                          R"("content":[{"type":"text","text":"go"}],"timestamp":"2025-01-31T09:05:07Z"}]})";
  write_text(h.temp.work / "s.json", doc);
  // Counted before any process starts, as the fixture may already hold index lines.
  const std::size_t before = split_lines(h.store.index_text()).size();
  constexpr int k_each = 20;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < k_each; ++i) {
    // launch::async gives each run its own thread, so the processes really overlap; the default
    // policy could put a run off until get(). The fixture is captured by reference and outlives
    // the futures, while the rename below copies i because the loop changes it.
    runs.push_back(std::async(std::launch::async, [&h] { return h.run({"import", "codex", "s.json"}); }));
    runs.push_back(std::async(std::launch::async, [&h, i] {
      return h.run({"rename", "codex", std::string(k_fixture_177_tool_call), "name " + std::to_string(i)});
    }));
  }
  // get() waits for its run, so the index is read only after all the writers have ended.
  for (auto& run : runs) {
    const RunResult r = run.get();
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const std::vector<std::string> lines = split_lines(h.store.index_text());
  // One line per run: 20 imports and 20 renames add 40. The renames all hit the same thread, so
  // they must append instead of replacing its earlier line.
  EXPECT_EQ(lines.size(), before + 2 * k_each);
  for (const std::string& line : lines) {
    // A torn or merged line fails this match, which must cover the line from brace to brace.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"id":"[0-9a-f-]{36}","thread_name":"[^"]+","updated_at":"[^"]+"\})")))
      << line;
  }
  // The renames write "name 0" to "name 19", so counting "Parallel" finds the imports alone.
  EXPECT_EQ(h.store.query("state_5.sqlite", "SELECT count(*) FROM threads WHERE name = 'Parallel'"),
            std::vector<std::string>{std::to_string(k_each)});
}

} // namespace
} // namespace quinvel::test
