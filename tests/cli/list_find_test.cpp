/*
 * Checks what the list and find commands print, and the table helpers that shape their rows. Both
 * commands ask the providers in turn, filter the summaries and print a block for each provider
 * with hits, then a total. List filters by the current directory unless --all is given, while find
 * filters by its own patterns. A provider error ends the run with exit code 1, so the tests also
 * look at which providers were asked.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/summary_table.hpp"
#include "test_provider.hpp"

namespace quinvel::test {
namespace {

TEST(ListCommand, ShowsWorkspaceSessionsPerProviderInProviderOrder)
{
  Harness h;
  h.claude.add("c1", "/work/project", 5, "First");
  h.claude.add("c2", "/work/other");
  h.claude.add("c3", "/work/project/"); // a trailing separator is another directory
  h.claude.add("c4", std::nullopt);
  h.codex.add("x1", "/Work/Project"); // letter case counts
  h.opencode.add("o1", "/work/project");
  h.opencode.add("o2", "/work/project", std::nullopt, "T");

  // The harness runs in /work/project and directories must match exactly, which leaves c1, o1 and
  // o2. Codex has no match and so gets no heading.
  EXPECT_EQ(h.run({"list"}), 0);
  EXPECT_EQ(h.out, "\nClaude Code (1 sessions):\n"
                   "  c1 | First | /work/project\n"
                   "\nOpenCode (2 sessions):\n"
                   "  o1 | (untitled) | /work/project\n"
                   "  o2 | T | /work/project\n"
                   "\nTotal: 3 sessions shown\n");
  EXPECT_EQ(h.err, "");

  EXPECT_EQ(h.run({"list", "--all", "--codex"}), 0);
  EXPECT_EQ(h.out, "\nCodex (OpenAI) (1 sessions):\n"
                   "  x1 | (untitled) | /Work/Project\n"
                   "\nTotal: 1 sessions shown\n");
  // The single call comes from the first run, since the log is not cleared in between.
  EXPECT_EQ(h.claude.calls.size(), 1u) << "a provider left out by the flags is not asked";

  // The flags are given in reverse, yet the blocks keep provider order. With --all, c2, c3 and the
  // directory-less c4 appear too: 4 + 2 = 6.
  EXPECT_EQ(h.run({"list", "--opencode", "--claude", "--all"}), 0);
  EXPECT_EQ(h.out, "\nClaude Code (4 sessions):\n"
                   "  c1 | First | /work/project\n"
                   "  c2 | (untitled) | /work/other\n"
                   "  c3 | (untitled) | /work/project/\n"
                   "  c4 | (untitled) | (no dir)\n"
                   "\nOpenCode (2 sessions):\n"
                   "  o1 | (untitled) | /work/project\n"
                   "  o2 | T | /work/project\n"
                   "\nTotal: 6 sessions shown\n");
}

TEST(ListCommand, EmptyResultsSayWhere)
{
  Harness h;
  h.codex.add("x1", "/elsewhere");
  EXPECT_EQ(h.run({"list"}), 0);
  EXPECT_EQ(h.out,
            "No sessions found in current workspace: /work/project\nUse --all to show all sessions.\n");
  // With --all there is no workspace to name and no wider search to suggest, so the message is
  // shorter.
  EXPECT_EQ(h.run({"list", "--all", "--claude"}), 0);
  EXPECT_EQ(h.out, "No sessions found.\n");
}

TEST(ListCommand, FailuresStopTheListingAndKeepWhatWasPrinted)
{
  Harness h;
  h.claude.add("c1", "/work/project");
  h.codex.list_error = Error("codex store unreadable");
  h.opencode.add("o1", "/work/project");
  EXPECT_EQ(h.run({"list"}), 1);
  EXPECT_EQ(h.out, "\nClaude Code (1 sessions):\n  c1 | (untitled) | /work/project\n");
  EXPECT_EQ(h.err, "Error: codex store unreadable\n");
  // OpenCode comes after the failing Codex and must not be asked, although it has a matching
  // session.
  EXPECT_TRUE(h.opencode.calls.empty());

  Harness no_cwd;
  no_cwd.cwd = fail(Error("No such file or directory (os error 2)"));
  // Even --all, which does not filter by directory, fails when the current directory is unknown,
  // and does so before any provider is asked.
  EXPECT_EQ(no_cwd.run({"list", "--all"}), 1);
  EXPECT_EQ(no_cwd.err, "Error: No such file or directory (os error 2)\n");
  EXPECT_TRUE(no_cwd.claude.calls.empty());
}

TEST(ListCommand, ShowsTwentyRowsAndCountsAll)
{
  Harness h;
  // Ids run from s00 to s24, so the 20 rows shown end at s19 and 25 - 20 = 5 are summed up in one
  // line.
  for (int i = 0; i < 25; ++i) {
    h.codex.add(fmt::format("s{:02}", i), "/work/project");
  }
  EXPECT_EQ(h.run({"list"}), 0);
  std::string expected = "\nCodex (OpenAI) (25 sessions):\n";
  for (int i = 0; i < 20; ++i) {
    expected += fmt::format("  s{:02} | (untitled) | /work/project\n", i);
  }
  expected += "  ... and 5 more\n\nTotal: 25 sessions shown\n";
  EXPECT_EQ(h.out, expected);
}

TEST(FindCommand, FiltersBySubstringsOfDirectoryIdAndTitle)
{
  Harness h;
  h.claude.add("abc-1", "/src/app", std::nullopt, "Fix login");
  h.claude.add("xyz-2", "/src/lib", std::nullopt, "about the abyss");
  h.claude.add("xyz-3", std::nullopt, std::nullopt, "abc but no dir");
  h.claude.add("xyz-4", "/src/app");
  h.codex.add("cab", "/home/app", std::nullopt, "ab");

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // For ab, abc-1 and cab match by id, xyz-2 and xyz-3 by title, and xyz-4 by neither: 3 + 1 = 4.
  // Given together, --dir and --session must both hold, so app with xyz leaves xyz-4 alone.
  // Matching is case-sensitive. Provider names are taken as listed: an unknown one is skipped
  // without an error, and a repeated one is printed and counted twice.
  const Case cases[] = {
    {{"find", "-s", "ab"},
     "\nClaude Code (3 matches):\n"
     "  abc-1 | Fix login | /src/app\n"
     "  xyz-2 | about the abyss | /src/lib\n"
     "  xyz-3 | abc but no dir | (no dir)\n"
     "\nCodex (OpenAI) (1 matches):\n"
     "  cab | ab | /home/app\n"
     "\nTotal: 4 sessions found\n"},
    {{"find", "--dir", "app", "--session", "xyz"},
     "\nClaude Code (1 matches):\n  xyz-4 | (untitled) | /src/app\n\nTotal: 1 sessions found\n"},
    // An empty directory pattern still needs a directory.
    {{"find", "-d", "", "-p", "claude"},
     "\nClaude Code (3 matches):\n"
     "  abc-1 | Fix login | /src/app\n"
     "  xyz-2 | about the abyss | /src/lib\n"
     "  xyz-4 | (untitled) | /src/app\n"
     "\nTotal: 3 sessions found\n"},
    {{"find", "-s", "AB"}, "No sessions found matching the criteria.\n"},
    {{"find", "-p", "Claude"}, "No sessions found matching the criteria.\n"},
    {{"find", "-p", "codex", "-p", "gemini", "-p", "codex"},
     "\nCodex (OpenAI) (1 matches):\n  cab | ab | /home/app\n"
     "\nCodex (OpenAI) (1 matches):\n  cab | ab | /home/app\n"
     "\nTotal: 2 sessions found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(h.run(c.args), 0);
    EXPECT_EQ(h.out, c.out);
    EXPECT_EQ(h.err, "");
  }
}

TEST(FindCommand, NeedsAFilterAndIgnoresTheWorkspace)
{
  Harness h;
  // Stays broken for the whole test, so the successful find below shows that the command does not
  // need a current directory.
  h.cwd = fail(Error("cwd gone"));
  EXPECT_EQ(h.run({"find"}), 1);
  EXPECT_EQ(h.err, "Error: At least one filter is required: --dir, --session, or --provider\n");
  EXPECT_TRUE(h.claude.calls.empty());

  h.opencode.add("o1", "/a");
  EXPECT_EQ(h.run({"find", "-p", "opencode"}), 0);
  EXPECT_EQ(h.out, "\nOpenCode (1 matches):\n  o1 | (untitled) | /a\n\nTotal: 1 sessions found\n");

  h.codex.list_error = Error("broken");
  // Without --provider the search covers Codex as well, so its error ends the run even though o1
  // would have matched.
  EXPECT_EQ(h.run({"find", "-s", "o"}), 1);
  EXPECT_EQ(h.err, "Error: broken\n");
}

TEST(SummaryTable, TruncatesByCodePoints)
{
  const std::string forty(40, 'a');
  const std::string umlauts = "äöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäö"; // 41 code points
  struct Case {
    std::string in;
    std::string out;
  };
  // The limit is 40 code points: 40 pass unchanged, while 41 become the first 37 plus three dots.
  // Each umlaut takes two bytes, so dropping the last two bytes leaves 40 code points in 80 bytes,
  // which must stay whole. An invalid byte turns into the replacement character U+FFFD.
  const Case cases[] = {
    {"", ""},
    {forty, forty},
    {forty + "b", std::string(37, 'a') + "..."},
    {umlauts, "äöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüäöüä..."},
    {umlauts.substr(0, umlauts.size() - 2), umlauts.substr(0, umlauts.size() - 2)},
    {"  spaced  ", "  spaced  "},
    {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_for_table(c.in), c.out) << c.in;
  }
}

TEST(SummaryTable, RowsTruncateTitleAndDirectory)
{
  std::ostringstream out;
  // The fields are positional: id, title and directory are the second to fourth. The 45-character
  // id must survive in full, since a shortened one could not be passed to another command.
  print_summary_rows(out, {SessionSummary{std::nullopt, std::string(45, 'i'), std::string(41, 't'),
                                          std::string(50, 'd'), std::nullopt}});
  EXPECT_EQ(out.str(), fmt::format("  {} | {}... | {}...\n", std::string(45, 'i'), std::string(37, 't'),
                                   std::string(37, 'd')));
}

} // namespace
} // namespace quinvel::test
