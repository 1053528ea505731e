/*
 * Runs the quinvel binary with fixed argument lists and pins its text and exit status. The first
 * test walks a table: each row names the arguments, the stream that must speak, its first line and
 * the status, and the other stream must stay empty. The second compares complete error texts,
 * which the table's first-line check cannot do. In these cases 2 marks a command line that could
 * not be parsed or was empty, and 1 a well-formed command that failed while running.
 */
#include <gtest/gtest.h>

#include "format/quelt_writer.hpp"
#include "model/session.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

enum class Stream { out, err };

// Without a newline, find gives npos and substr returns the whole text, so a missing final newline
// does not show here; the table loop checks for it separately.
std::string first_line(const std::string& text)
{
  return text.substr(0, text.find('\n'));
}

QuinvelSession sample_session(const std::string& project_dir)
{
  QuinvelSession s;
  s.meta = make_read_meta("codex", "orig-1", UtcTime{1'700'000'000, 0});
  s.session.id = "orig-1";
  s.session.title = "Imported title";
  s.session.project_dir = project_dir;
  QuinvelMessage m;
  m.id = "m1";
  m.role = Role::user;
  m.content.push_back(TextBlock{"hello there"});
  m.timestamp = UtcTime{1'700'000'000, 0};
  // push_back stores a copy, so m can be refilled for the second message without changing the
  // first.
  s.messages.push_back(m);
  m.id = "m2";
  m.role = Role::assistant;
  // Assignment replaces the block list; a push_back here would carry "hello there" into the
  // assistant's message as well.
  m.content = {TextBlock{"hi"}};
  m.timestamp = UtcTime{1'700'000'005, 0};
  s.messages.push_back(m);
  return s;
}

TEST(CliBinary, ArgumentListsGiveStreamFirstLineAndStatus)
{
  TempHome dir;
  // The two in.quelt rows need a readable file, or they would stop at the open error instead of
  // reaching the provider and target directory checks. The missing.quelt row shows the order: it
  // names the same unavailable provider, yet the file error is the one reported.
  ASSERT_TRUE(write_quelt_file((dir.work / "in.quelt").string(), sample_session(dir.work.string())));
  const std::string cwd = dir.work.string();
  struct Case {
    std::vector<std::string> args;
    Stream stream;
    std::string first;
    int status;
  };
  // The rows share one home and none of them stores a session, so their order does not matter. A
  // row with a successful import would break the "No sessions found" rows after it.
  const Case cases[] = {
    {{}, Stream::err, "Convert, import, and export AI coding sessions", 2},
    {{"--help"}, Stream::out, "Convert, import, and export AI coding sessions", 0},
    {{"-V"}, Stream::out, "quinvel 0.1.0", 0},
    {{"--version"}, Stream::out, "quinvel 0.1.0", 0},
    {{"help", "import"}, Stream::out, "Import a session into a target tool directory", 0},
    {{"rename", "-h"}, Stream::out, "Rename a session", 0},
    {{"list", "-V"}, Stream::err, "error: unexpected argument '-V' found", 2},
    {{"bogus"}, Stream::err, "error: unrecognized subcommand 'bogus'", 2},
    {{"export"}, Stream::err, "error: the following required arguments were not provided:", 2},
    {{"export", "claude", "x", "-o"},
     Stream::err,
     "error: a value is required for '--output <PREFIX>' but none was supplied",
     2},
    {{"switch", "--claude2codex", "--codex2claude"},
     Stream::err,
     "error: the argument '--claude2codex' cannot be used with '--codex2claude'",
     2},
    {{"switch"},
     Stream::err,
     "Error: Specify one direction: --claude2codex, --codex2claude, --claude2opencode, --codex2opencode, "
     "--opencode2claude, or --opencode2codex",
     1},
    {{"switch", "--claude2codex"},
     Stream::err,
     "Error: No Claude Code session found in current workspace: " + cwd,
     1},
    {{"export", "Claude", "x"}, Stream::err, "Error: Unknown provider: Claude", 1},
    {{"export", "claude", "x", "--format", ""}, Stream::err, "Error: Session not found: x", 1},
    {{"find"}, Stream::err, "Error: At least one filter is required: --dir, --session, or --provider", 1},
    {{"find", "-p", "Claude"}, Stream::out, "No sessions found matching the criteria.", 0},
    {{"list", "--all"}, Stream::out, "No sessions found.", 0},
    {{"list"}, Stream::out, "No sessions found in current workspace: " + cwd, 0},
    // Relative paths are taken from the process's working directory.
    {{"import", "gemini", "missing.quelt"},
     Stream::err,
     "Error: Failed to open quelt file: missing.quelt: No such file or directory (os error 2)",
     1},
    {{"import", "gemini", "in.quelt"}, Stream::err, "Error: Target provider not available: gemini", 1},
    {{"import", "claude", "in.quelt", "-t", "nope"},
     Stream::err,
     "Error: Target directory does not exist: nope",
     1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run_quinvel(c.args, RunOptions{dir.work, dir.home});
    EXPECT_EQ(r.status, c.status);
    // The row's stream picks which output must carry the text; the opposite one is held to be
    // empty, so a message printed to both fails.
    const std::string& shown = c.stream == Stream::out ? r.out : r.err;
    const std::string& silent = c.stream == Stream::out ? r.err : r.out;
    EXPECT_EQ(first_line(shown), c.first);
    EXPECT_TRUE(shown.ends_with("\n"));
    EXPECT_EQ(silent, "");
  }
}

TEST(CliBinary, UsageErrorIsTheWholeClapStyleBlock)
{
  TempHome dir;
  const RunResult r = run_quinvel({"export", "claude"}, RunOptions{dir.work, dir.home});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "error: the following required arguments were not provided:\n"
                   "  <SESSION_ID>\n"
                   "\n"
                   "Usage: quinvel export <PROVIDER> <SESSION_ID>\n"
                   "\n"
                   "For more information, try '--help'.\n");
  // Parsing succeeds here and the lookup fails in the empty home, hence status 1 instead of 2. The
  // hint on the second line is what the table cannot see.
  const RunResult ws = run_quinvel({"switch", "--opencode2codex"}, RunOptions{dir.work, dir.home});
  EXPECT_EQ(ws.status, 1);
  EXPECT_EQ(ws.err, "Error: No OpenCode session found in current workspace: " + dir.work.string() +
                      "\nUse --session-id to specify one, or run from the project directory.\n");
}

} // namespace
} // namespace quinvel::test
