/*
 * Checks that remove and rename resolve the provider name, pass the id on untouched and report the
 * outcome, with a provider error turned into exit code 1 and no report. The provider's call log
 * shows that neither command lists sessions first.
 */
#include <gtest/gtest.h>

#include "test_provider.hpp"

namespace quinvel::test {
namespace {

TEST(RemoveRenameCommands, HandTheIdToTheProviderAndReport)
{
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string call;
  };
  const Case cases[] = {
    {{"remove", "codex", "019a"}, "Removed session from Codex (OpenAI): 019a\n", "remove 019a"},
    {{"remove", "opencode", ""}, "Removed session from OpenCode: \n", "remove "},
    {{"rename", "claude", "abc", "New name"},
     "Renamed session in Claude Code: abc -> New name\n",
     "rename abc|New name"},
    {{"rename", "claude", "abc", ""}, "Renamed session in Claude Code: abc -> \n", "rename abc|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A fresh harness per case leaves calls in one provider's log at most.
    Harness h;
    EXPECT_EQ(h.run(c.args), 0);
    EXPECT_EQ(h.out, c.out);
    EXPECT_EQ(h.err, "");
    const std::vector<std::string> expected{c.call};
    // Picks the first log that is not empty, so the case table need not name the provider.
    EXPECT_EQ(h.claude.calls.empty() ? h.codex.calls.empty() ? h.opencode.calls : h.codex.calls
                                     : h.claude.calls,
              expected)
      << "no listing, no existence check";
  }
}

TEST(RemoveRenameCommands, FailuresPrintNoReport)
{
  Harness h;
  h.codex.remove_error = Error("Session not found in Codex: zz");
  // The message is printed first and its cause after a colon, as the last case expects.
  h.claude.rename_error = Error::with_cause(Error("Permission denied (os error 13)"), "Failed to rename");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
    {{"remove", "Codex", "zz"}, "Error: Unknown provider: Codex\n"},
    {{"rename", "gemini", "a", "b"}, "Error: Unknown provider: gemini\n"},
    {{"remove", "codex", "zz"}, "Error: Session not found in Codex: zz\n"},
    {{"rename", "claude", "a", "b"}, "Error: Failed to rename: Permission denied (os error 13)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(h.run(c.args), 1);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, c.err);
  }
  // The log covers all four cases, so the misspelled Codex must have added nothing.
  EXPECT_EQ(h.codex.calls, (std::vector<std::string>{"remove zz"}))
    << "an unknown identifier touches nothing";
}

} // namespace
} // namespace quinvel::test
