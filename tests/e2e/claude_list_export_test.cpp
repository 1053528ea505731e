/*
 * Runs the real binary against a hand-built Claude Code store in a temporary home and checks
 * listing, finding, export, rename and removal. Tests write transcripts as raw lines or from small
 * record builders, run commands, then compare the output and the files with exact expected text.
 * Rows are sorted before comparison, a varying conversion time is replaced by a fixed mark, and
 * directories are filled in through a placeholder, so the results don't depend on the machine.
 * Later commands in a test often work on what earlier ones left in the store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/claude_store.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

// temp comes first because store and options are built from its paths. options can be changed by a
// test, and each later run uses the change.
struct ClaudeFixture {
  TempHome temp;
  ClaudeStoreBuilder store{temp.home};
  RunOptions options{.cwd = temp.work, .home = temp.home};

  RunResult run(const std::vector<std::string>& args) const { return run_quinvel(args, options); }

  ClaudeRecord user(std::string session_id, std::string text) const
  {
    ClaudeRecord r;
    r.session_id = std::move(session_id);
    r.cwd = temp.work.string();
    // Carries its own quotation marks, as the value is a piece of JSON text.
    r.timestamp = "\"2025-01-02T03:04:05Z\"";
    r.message = message_with_text("user", text);
    return r;
  }
};

// Filler for the transcripts: it adds no title and no directory to the expected rows.
ClaudeRecord progress()
{
  ClaudeRecord r;
  r.type = "progress";
  return r;
}

ClaudeRecord title_record(std::string title)
{
  ClaudeRecord r;
  r.type = "custom-title";
  r.custom_title = std::move(title);
  return r;
}

// A table cell as list and find print it: at most 40 characters (ASCII here).
std::string cell(const std::string& text)
{
  return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

// The report's rows in sorted order: the walk lists files in the file system's order.
std::vector<std::string> sorted_rows(const std::string& out)
{
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t nl = out.find('\n', start);
    const std::string line = out.substr(start, nl - start);
    // Rows are indented by two spaces. Headings, totals and blank lines are not, and drop out
    // here.
    if (line.starts_with("  ")) {
      rows.push_back(line);
    }
    start = nl + 1;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(ClaudeEndToEnd, ListAndFindOverTheWindowsOfEachTranscript)
{
  ClaudeFixture f;
  // The custom title wins over the earlier prompt, and the spaces around it are trimmed in the
  // table.
  f.store.add_transcript("-w-a", "titled.jsonl",
                         {f.user("titled", "first prompt").line(), progress().line(),
                          title_record("  Custom Name  ").line()});
  // The first user text is a slash command, so the title has to come from the second one.
  f.store.add_transcript("-w-a", "prompted.jsonl",
                         {f.user("prompted", "<command-name>/clear").line(),
                          f.user("prompted", "  a prompt  ").line()});
  // No prompt and no title here, so the row falls back on the last part of the directory,
  // "my-proj".
  ClaudeRecord elsewhere;
  elsewhere.session_id = "dironly";
  elsewhere.cwd = "/elsewhere/my-proj";
  f.store.add_transcript("-w-b", "dironly.jsonl", {elsewhere.line()});
  // Everything else lies after the head window and before the tail window: only the
  // title is looked for there.
  std::vector<std::string> windows(20, progress().line());
  windows.push_back(f.user("late-id", "late prompt").line());
  windows.push_back(title_record("Between the windows").line());
  windows.insert(windows.end(), 30, progress().line());
  f.store.add_transcript("-w-b", "windows.jsonl", windows);
  // A transcript with the "agent-" prefix must not appear, even with --all.
  f.store.add_transcript("-w-a", "agent-x.jsonl", {f.user("agent", "sub agent").line()});
  const auto sidecar = f.store.add_sidecar("-w-a", "titled");
  // One level down inside a session's own folder a transcript is still listed, as "nested". The
  // file in subagents is one level deeper and is left out.
  write_text(sidecar / "nested.jsonl", f.user("nested", "in sidecar").line() + "\n");
  write_text(sidecar / "subagents" / "deep.jsonl", f.user("deep", "too deep").line() + "\n");

  const std::string w = cell(f.temp.work.string());
  // Without --all only sessions of the working directory are shown. That leaves out "dironly",
  // which belongs elsewhere, and "windows", which has no known directory.
  RunResult r = f.run({"list", "--claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\nClaude Code (3 sessions):\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nTotal: 3 sessions shown\n")) << r.out;
  EXPECT_EQ(sorted_rows(r.out), (std::vector<std::string>{"  nested | in sidecar | " + w,
                                                          "  prompted | a prompt | " + w,
                                                          "  titled | Custom Name | " + w}));

  r = f.run({"list", "--claude", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_rows(r.out),
            (std::vector<std::string>{"  dironly | my-proj | /elsewhere/my-proj",
                                      "  nested | in sidecar | " + w,
                                      "  prompted | a prompt | " + w,
                                      "  titled | Custom Name | " + w,
                                      "  windows | Between the windows | (no dir)"}));

  // "my-" is in the title and directory of this session but not in its id, so --session matches
  // more than ids. The search also reaches beyond the current directory without --all.
  r = f.run({"find", "--session", "my-", "-p", "claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nClaude Code (1 matches):\n  dironly | my-proj | /elsewhere/my-proj\n"
                   "\nTotal: 1 sessions found\n");
}

// A short conversation with a prompt, a tool call, its result and an answer, linked from u1 to u4.
// @W@ marks the place of the working directory, which is known only at run time.
constexpr const char* k_transcript_template =
  R"({"type":"permission-mode","permissionMode":"default","sessionId":"exp"})" "\n"
  R"({"type":"user","sessionId":"exp","cwd":"@W@","timestamp":"2025-01-02T03:04:05.120Z","uuid":"u1","parentUuid":null,"message":{"role":"user","content":"Fix the bug"}})" "\n"
  R"({"type":"assistant","sessionId":"exp","cwd":"@W@","timestamp":"2025-01-02T03:04:06Z","uuid":"u2","parentUuid":"u1","message":{"role":"assistant","content":[{"type":"thinking","thinking":"look","signature":"sg"},{"type":"tool_use","id":"toolu_1","name":"Read","input":{"file":"a.c"}}]}})" "\n"
  R"({"type":"user","sessionId":"exp","cwd":"@W@","timestamp":"2025-01-02T03:04:07Z","uuid":"u3","parentUuid":"u2","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"int x;","is_error":false}]}})" "\n"
  R"({"type":"assistant","sessionId":"exp","cwd":"@W@","timestamp":"2025-01-02T03:04:08Z","uuid":"u4","parentUuid":"u3","message":{"role":"assistant","content":[{"type":"text","text":"Done"}]}})" "\n";

std::string with_dir(std::string text, const std::string& dir)
{
  return std::regex_replace(text, std::regex("@W@"), dir);
}

// The space after the colon is optional in the pattern, since the .quelt form is compact and the
// .json form indented. The replacement has no space, which is why the expected document below has
// none at that one member.
std::string normalise_converted_at(const std::string& text)
{
  static const std::regex at(R"re("converted_at": ?"[^"]+")re");
  return std::regex_replace(text, at, "\"converted_at\":\"<t>\"");
}

TEST(ClaudeEndToEnd, ExportWritesBothFileForms)
{
  ClaudeFixture f;
  const std::string w = f.temp.work.string();
  f.store.add_raw("-w", "exp.jsonl", with_dir(k_transcript_template, w));

  const RunResult r = f.run({"export", "claude", "exp", "-o", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The name given with -o is a stem: without -f, both file forms are written next to each other.
  EXPECT_EQ(r.out, "Exported to out.quelt and out.json\n");

  // Members are sorted by name in this form. The session's times keep the "Z" of the transcript,
  // while message times are written with "+00:00". The record u3 has the role "user" in the
  // transcript but is exported as "tool", because it carries a tool result.
  const std::string quelt = with_dir(
    R"({"_quinvel":{"converted_at":"<t>","converted_by":"quinvel-cli","converted_from":"claude","quinvel_version":"0.1.0","source_provider":"claude","source_session_id":"exp","version":"1.0"},"session":{"created_at":"2025-01-02T03:04:05.120Z","id":"exp","last_active_at":"2025-01-02T03:04:08Z","project_dir":"@W@","title":"Fix the bug"},"type":"meta"})" "\n"
    R"({"content":{"blocks":[{"text":"Fix the bug","type":"text"}]},"id":"u1","metadata":null,"parent_id":null,"role":"user","timestamp":"2025-01-02T03:04:05.120+00:00","turn_index":null,"type":"message"})" "\n"
    R"({"content":{"blocks":[{"signature":"sg","thinking":"look","type":"thinking"},{"id":"toolu_1","input":{"file":"a.c"},"name":"Read","type":"tool_use"}]},"id":"u2","metadata":null,"parent_id":"u1","role":"assistant","timestamp":"2025-01-02T03:04:06+00:00","turn_index":null,"type":"message"})" "\n"
    R"({"content":{"blocks":[{"content":"int x;","is_error":false,"tool_use_id":"toolu_1","type":"tool_result"}]},"id":"u3","metadata":null,"parent_id":"u2","role":"tool","timestamp":"2025-01-02T03:04:07+00:00","turn_index":null,"type":"message"})" "\n"
    R"({"content":{"blocks":[{"text":"Done","type":"text"}]},"id":"u4","metadata":null,"parent_id":"u3","role":"assistant","timestamp":"2025-01-02T03:04:08+00:00","turn_index":null,"type":"message"})" "\n",
    w);
  EXPECT_EQ(normalise_converted_at(read_text(f.temp.work / "out.quelt")), quelt);

  // The indented form has its members in a set order, leaves out the null ones such as the parent
  // of u1, and keeps "Z" in the message times as well.
  const std::string document = with_dir(R"({
  "meta": {
    "version": "1.0",
    "converted_from": "claude",
    "converted_at":"<t>",
    "quinvel_version": "0.1.0",
    "source_session_id": "exp",
    "source_provider": "claude",
    "converted_by": "quinvel-cli"
  },
  "session": {
    "id": "exp",
    "title": "Fix the bug",
    "project_dir": "@W@",
    "created_at": "2025-01-02T03:04:05.120Z",
    "last_active_at": "2025-01-02T03:04:08Z"
  },
  "messages": [
    {
      "id": "u1",
      "role": "user",
      "content": [
        {
          "type": "text",
          "text": "Fix the bug"
        }
      ],
      "timestamp": "2025-01-02T03:04:05.120Z"
    },
    {
      "id": "u2",
      "role": "assistant",
      "content": [
        {
          "type": "thinking",
          "thinking": "look",
          "signature": "sg"
        },
        {
          "type": "tool_use",
          "id": "toolu_1",
          "name": "Read",
          "input": {
            "file": "a.c"
          }
        }
      ],
      "timestamp": "2025-01-02T03:04:06Z",
      "parent_id": "u1"
    },
    {
      "id": "u3",
      "role": "tool",
      "content": [
        {
          "type": "tool_result",
          "tool_use_id": "toolu_1",
          "content": "int x;",
          "is_error": false
        }
      ],
      "timestamp": "2025-01-02T03:04:07Z",
      "parent_id": "u2"
    },
    {
      "id": "u4",
      "role": "assistant",
      "content": [
        {
          "type": "text",
          "text": "Done"
        }
      ],
      "timestamp": "2025-01-02T03:04:08Z",
      "parent_id": "u3"
    }
  ]
})",
                                        w);
  EXPECT_EQ(normalise_converted_at(read_text(f.temp.work / "out.json")), document);
}

// The two lines that one rename adds: the title itself and the same text as the agent name, both
// with sorted members.
std::string title_records(const std::string& id, const std::string& title)
{
  return R"({"customTitle":")" + title + R"(","sessionId":")" + id + R"(","type":"custom-title"})" "\n"
         R"({"agentName":")" + title + R"(","sessionId":")" + id + R"(","type":"agent-name"})" "\n";
}

TEST(ClaudeEndToEnd, RenameAppendsTitleRecords)
{
  ClaudeFixture f;
  const std::string w = f.temp.work.string();
  const std::string original = with_dir(k_transcript_template, w);
  const auto path = f.store.add_raw("-w", "exp.jsonl", original);

  RunResult r = f.run({"rename", "claude", "exp", "New title"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed session in Claude Code: exp -> New title\n");
  // Comparing the full text shows that the earlier lines are unchanged to the byte and that the
  // new ones stand at the very end.
  EXPECT_EQ(read_text(path), original + title_records("exp", "New title"));

  // The second rename adds another pair and leaves the first in place. The listing below then has
  // to prefer the last title in the file.
  r = f.run({"rename", "claude", "exp", "Second"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(path), original + title_records("exp", "New title") + title_records("exp", "Second"));
  r = f.run({"list", "--claude"});
  EXPECT_EQ(sorted_rows(r.out), std::vector<std::string>{"  exp | Second | " + cell(w)});
}

// Sessions Claude Code wrote, renamed before by its own /rename: the new name is what
// the listing and an export give, long transcripts included.
TEST(ClaudeEndToEnd, RenamedRealSessionsListAndExportTheNewName)
{
  ClaudeFixture f;
  copy_claude_fixtures("2.1.353", f.temp.home);
  copy_claude_fixtures("2.1.116", f.temp.home);
  const std::string ids[] = {"36cbd96a-89fa-4a3b-8298-e14e7a6c8364",
                             "2c5f0125-d3ea-47c0-b16a-a2fa2d542688",
                             "529a61c3-0c17-49e7-8a40-c823e493c2cc"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    RunResult r = f.run({"rename", "claude", id, "Renamed by quinvel"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first eight characters of an id are enough to find the session.
    r = f.run({"find", "-p", "claude", "--session", id.substr(0, 8)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  " + id + " | Renamed by quinvel | "), std::string::npos) << r.out;
    r = f.run({"export", "claude", id, "-o", "out", "-f", "quelt"});
    // The status is checked before the file is read, because an out.quelt from an earlier round
    // contains the same title.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_text(f.temp.work / "out.quelt").find(R"("title":"Renamed by quinvel")"),
              std::string::npos);
  }
}

TEST(ClaudeEndToEnd, RemoveDeletesTranscriptAndSidecar)
{
  ClaudeFixture f;
  const auto path = f.store.add_raw("-w", "exp.jsonl", with_dir(k_transcript_template, f.temp.work.string()));
  const auto sidecar = f.store.add_sidecar("-w", "exp");
  // Puts a file in a subfolder, so that removing the session's folder has to work on a tree that
  // is not empty.
  write_text(sidecar / "tool-results" / "big.txt", "output");

  RunResult r = f.run({"remove", "claude", "exp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed session from Claude Code: exp\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(sidecar));
  // The project folder stays, even though its only session is gone.
  EXPECT_TRUE(std::filesystem::is_directory(f.store.projects() / "-w"));

  // "exp" no longer exists. As path parts, "." and ".." would name the project folder and its
  // parent, so they must be turned down as unknown sessions and delete nothing.
  for (const std::string id : {"exp", ".", ".."}) {
    r = f.run({"remove", "claude", id});
    EXPECT_EQ(r.status, 1) << id;
    EXPECT_EQ(r.err, "Error: Claude session not found: " + id + "\n");
  }
  EXPECT_TRUE(std::filesystem::is_directory(f.store.projects() / "-w"));
}

// Claude Code keeps its store in CLAUDE_CONFIG_DIR when that is set; every command
// follows it and leaves ~/.claude alone.
TEST(ClaudeEndToEnd, EveryCommandFollowsClaudeConfigDir)
{
  ClaudeFixture f;
  // Lies beside the home directory and not in it, so the two stores can't overlap.
  const fs::path config = f.temp.root / "claude-config";
  const fs::path transcript =
    f.temp.root / "claude-config" / "projects" / "-w" / "exp.jsonl";
  write_text(transcript, with_dir(k_transcript_template, f.temp.work.string()));
  // The same conversation under another name in the usual place. If a command looked there, a
  // second row would show up in the listing below.
  f.store.add_raw("-w", "home-only.jsonl", with_dir(k_transcript_template, f.temp.work.string()));
  // Set before the first command, and kept in options, so it holds for each run in this test.
  f.options.env["CLAUDE_CONFIG_DIR"] = config.string();

  RunResult r = f.run({"list", "--claude", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_rows(r.out),
            std::vector<std::string>{"  exp | Fix the bug | " + cell(f.temp.work.string())});

  r = f.run({"rename", "claude", "exp", "Moved"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_text(transcript).find("\"customTitle\":\"Moved\""), std::string::npos);

  r = f.run({"export", "claude", "exp", "-o", "out", "-f", "quelt"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = f.run({"import", "claude", "out.quelt"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t written = 0;
  // The walk is recursive because the import files its copy under a folder named after the working
  // directory, not under "-w".
  for (const auto& e : fs::recursive_directory_iterator(config / "projects")) {
    written += e.path().extension() == ".jsonl" ? 1 : 0;
  }
  // The original transcript and the imported copy, both in the configured store.
  EXPECT_EQ(written, 2U);

  r = f.run({"remove", "claude", "exp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(transcript));
  EXPECT_EQ(r.out, "Removed session from Claude Code: exp\n");
  // The store under the home was never looked at.
  EXPECT_EQ(read_text(f.store.projects() / "-w" / "home-only.jsonl"),
            with_dir(k_transcript_template, f.temp.work.string()));
  // "-w" is still the only entry, so the import did not create a project folder here.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.store.projects()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace quinvel::test
