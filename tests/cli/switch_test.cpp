/*
 * Runs the switch command in-process through Harness::run against three in-memory providers, then
 * checks the exit status, both captured streams and what the target provider recorded. A test
 * seeds the source with add() and sets a scripted error or another h.cwd before the run it should
 * affect. Which session is picked depends on the project directory of each summary and on h.cwd,
 * which starts as /work/project. The sorting function is also tested on its own, without a
 * command.
 */
#include <gtest/gtest.h>

#include "cli/commands.hpp"
#include "support/temp_home.hpp"
#include "test_provider.hpp"

namespace quinvel::test {
namespace {

// Reduces summaries to their ids, so that one comparison covers the whole order and a failure
// prints readable names.
std::vector<std::string> ids(const std::vector<SessionSummary>& summaries)
{
  std::vector<std::string> out;
  for (const SessionSummary& s : summaries) {
    out.push_back(s.id);
  }
  return out;
}

TEST(SortNewestFirst, IsStableAndPutsUntimedLast)
{
  // Two rows share the time 300 and two have none, so the expected order shows that equals keep
  // their input order. The time -5 sorts after 100 but ahead of the untimed rows, which rules out
  // treating a missing time as 0.
  std::vector<SessionSummary> s{
    {std::nullopt, "none1", {}, {}, {}}, {100, "a100", {}, {}, {}},      {300, "first300", {}, {}, {}},
    {std::nullopt, "none2", {}, {}, {}}, {300, "second300", {}, {}, {}}, {-5, "negative", {}, {}, {}},
  };
  sort_session_summaries_newest_first(s);
  EXPECT_EQ(ids(s),
            (std::vector<std::string>{"first300", "second300", "a100", "negative", "none1", "none2"}));
}

TEST(SwitchCommand, TakesTheNewestSessionOfTheWorkspace)
{
  Harness h;
  h.claude.add("old", "/work/project", 100);
  h.claude.add("newest", "/work/project", 300, "Listed title");
  // Has the same time as "newest" but is listed later, so a tie must go to the first one listed.
  // "elsewhere" is newer than both, at 900, and must lose because its directory is not the
  // workspace.
  h.claude.add("tie", "/work/project", 300);
  h.claude.add("untimed", "/work/project");
  h.claude.add("elsewhere", "/work/other", 900);
  // write_session returns this value, so it has to reappear in both the Target and the Resume
  // line.
  h.codex.next_id = "019a-new";

  EXPECT_EQ(h.run({"switch", "--claude2codex"}), 0);
  EXPECT_EQ(h.out, "Switched from Claude Code to Codex (OpenAI)\n"
                   "  Source: newest\n"
                   "  Target: 019a-new\n"
                   "  Resume: codex resume 019a-new\n");
  EXPECT_EQ(h.err, "");
  // An assertion that stops the test, because the next line binds a reference to element 0.
  ASSERT_EQ(h.codex.written.size(), 1u);
  const QuinvelSession& written = h.codex.written[0].session;
  EXPECT_EQ(written.meta.source_session_id, "newest");
  EXPECT_EQ(written.meta.source_provider, "claude");
  // add() puts the title on the summary only and the stored session has none, so this title can
  // only have come from the listing.
  EXPECT_EQ(written.session.title, "Listed title");
  EXPECT_EQ(written.messages, h.claude.sessions.at("src:newest").messages);
  EXPECT_EQ(h.codex.written[0].target_dir, "/work/project");
  EXPECT_EQ(h.claude.calls, (std::vector<std::string>{"list", "read src:newest"}))
    << "the source is only read";
}

TEST(SwitchCommand, WithoutTimesTakesTheFirstListed)
{
  Harness h;
  h.opencode.add("first", "/work/project");
  h.opencode.add("second", "/work/project");
  EXPECT_EQ(h.run({"switch", "--opencode2claude"}), 0);
  EXPECT_EQ(h.out, "Switched from OpenCode to Claude Code\n"
                   "  Source: first\n"
                   "  Target: new-session\n"
                   "  Resume: claude --resume new-session\n");
}

TEST(SwitchCommand, EachDirectionPairsItsProviders)
{
  struct Case {
    std::string flag;
    // Member pointers let a row name its providers before a Harness exists. Each round builds a
    // new Harness, so the expected count of one write starts from zero.
    TestProvider Harness::*source;
    TestProvider Harness::*target;
    std::string resume;
  };
  const Case cases[] = {
    {"--claude2codex", &Harness::claude, &Harness::codex, "codex resume new-session"},
    {"--codex2claude", &Harness::codex, &Harness::claude, "claude --resume new-session"},
    {"--claude2opencode", &Harness::claude, &Harness::opencode, "opencode --session new-session"},
    {"--codex2opencode", &Harness::codex, &Harness::opencode, "opencode --session new-session"},
    {"--opencode2claude", &Harness::opencode, &Harness::claude, "claude --resume new-session"},
    {"--opencode2codex", &Harness::opencode, &Harness::codex, "codex resume new-session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    Harness h;
    (h.*c.source).add("s", "/work/project");
    EXPECT_EQ(h.run({"switch", c.flag}), 0) << h.err;
    EXPECT_EQ((h.*c.target).written.size(), 1u);
    // at() throws if the write did not happen, while the EXPECT above would let the test run on to
    // this line.
    EXPECT_EQ((h.*c.target).written.at(0).session.meta.source_provider, (h.*c.source).name());
    EXPECT_TRUE(h.out.ends_with("  Resume: " + c.resume + "\n")) << h.out;
  }
}

TEST(SwitchCommand, SessionIdChoosesFromAnyWorkspaceAndToDirOnlyPlacesTheCopy)
{
  TempHome dir;
  Harness h;
  h.cwd = dir.root;
  h.codex.add("far", "/somewhere/else", 1, "Far away");
  // The session belongs to a directory other than h.cwd, yet the explicit id finds it. Without
  // --to-dir the copy is placed in the current directory.
  EXPECT_EQ(h.run({"switch", "--codex2claude", "-s", "far"}), 0) << h.err;
  EXPECT_EQ(h.claude.written.at(0).target_dir, dir.root);
  EXPECT_EQ(h.claude.written.at(0).session.session.title, "Far away");

  // --to-dir names the project, but the workspace is still the current directory.
  h.codex.add("here", dir.work.string(), 5);
  EXPECT_EQ(h.run({"switch", "--codex2claude", "--to-dir", dir.work.string()}), 1);
  EXPECT_EQ(h.err, "Error: No Codex (OpenAI) session found in current workspace: " + dir.root.string() +
                     "\nUse --session-id to specify one, or run from the project directory.\n");

  // With the workspace moved to dir.work, "here" is found without an id. The path given as
  // root/home/.. must reach the provider as plain root, since paths are compared by their text and
  // the two forms would differ.
  h.cwd = dir.work;
  EXPECT_EQ(h.run({"switch", "--codex2claude", "--to-dir", (dir.root / "home" / "..").string()}), 0) << h.err;
  EXPECT_EQ(h.claude.written.back().target_dir, dir.root);
  EXPECT_EQ(h.claude.written.back().session.meta.source_session_id, "here");
}

TEST(SwitchCommand, FailuresAndTheirOrder)
{
  Harness h;
  // add() returns a reference into the summaries vector, so it is used at once, before another
  // add() can move the elements. The session is still listed, but nothing says where to read it.
  h.claude.add("nosource", "/work/project").source_path.reset();
  const std::string direction_error =
    "Error: Specify one direction: --claude2codex, --codex2claude, --claude2opencode, --codex2opencode, "
    "--opencode2claude, or --opencode2codex\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
    {{"switch"}, direction_error},
    // The direction comes before the target directory.
    {{"switch", "-t", "/no/such/dir"}, direction_error},
    {{"switch", "--claude2codex", "-t", "/no/such/dir"},
     "Error: Target directory does not exist: /no/such/dir\n"},
    {{"switch", "--claude2codex", "-s", "nope"}, "Error: Session not found: nope\n"},
    {{"switch", "--claude2codex"}, "Error: Session has no source path\n"},
    {{"switch", "--codex2claude"},
     "Error: No Codex (OpenAI) session found in current workspace: /work/project\n"
     "Use --session-id to specify one, or run from the project directory.\n"},
  };
  // All rows share one Harness. That works because each run replaces out and err, and every row
  // fails before a session is written.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(h.run(c.args), 1);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, c.err);
  }

  h.opencode.add("s", "/work/project");
  // The expected message shows how a cause is printed: the outer text, then ": ", then the inner
  // text.
  h.codex.write_error = Error::with_cause(Error("database is locked"), "Failed to write thread");
  EXPECT_EQ(h.run({"switch", "--opencode2codex"}), 1);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, "Error: Failed to write thread: database is locked\n");

  // Codex still has its write error from above, so getting "cwd gone" shows that the current
  // directory is checked before the write. An explicit session id does not remove the need for it.
  h.cwd = fail(Error("cwd gone"));
  EXPECT_EQ(h.run({"switch", "--opencode2codex", "-s", "s"}), 1);
  EXPECT_EQ(h.err, "Error: cwd gone\n");
}

} // namespace
} // namespace quinvel::test
