/*
 * Runs real programs through run_program and the git helpers and checks the captured output and
 * exit status. A program that cannot be started gives no result at all, while one that starts and
 * fails still gives a result with its code.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace quinvel {
namespace {

TEST(Process, MissingProgramIsNotStarted)
{
  EXPECT_FALSE(run_program("quinvel-no-such-program", {"--version"}));
  EXPECT_FALSE(run_program("/nonexistent/bin/tool", {}));
}

TEST(Process, CapturesStdoutDropsStderrAndReadsStatus)
{
  struct Case {
    std::string script;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
    {"printf 'a\\nb'", 0, "a\nb"},
    {"echo out; echo err >&2; exit 3", 3, "out\n"},
    {"if read line; then echo got; else echo eof; fi", 0, "eof\n"},  // stdin is empty
    {"kill -9 $$", -1, ""},
    // Far more than a pipe holds on both streams at once: no deadlock.
    {"head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o", 0,
     std::string(300000, 'o')},
  };
  for (const Case& c : cases) {
    const auto r = run_program("sh", {"-c", c.script});
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r->stdout_bytes, c.out) << c.script;
    // The script killed by a signal reports -1, so it counts as a failure like a nonzero exit.
    EXPECT_EQ(r->success(), c.exit_code == 0) << c.script;
  }
}

TEST(Process, ArgumentsPassWithoutAShell)
{
  // printf repeats its format for each argument, so the bars show where one ends: the empty last
  // argument leaves a bar of its own. A shell would have expanded $HOME and *.
  const auto r = run_program("printf", {"%s|", "a b", "$HOME", "*", ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_bytes, "a b|$HOME|*||");
}

TEST(Process, GitRunsAndTrims)
{
  const auto version = run_git({"--version"});
  if (!version) {
    GTEST_SKIP() << "git is not installed";
  }
  EXPECT_TRUE(version->success());
  EXPECT_EQ(version->stdout_bytes.rfind("git version ", 0), 0U) << version->stdout_bytes;

  const auto trimmed = git_output_trimmed({"--version"});
  ASSERT_TRUE(trimmed);
  // Adding one newline must restore the raw output, so nothing else was trimmed.
  EXPECT_EQ(*trimmed + "\n", version->stdout_bytes);

  test::TempHome home;  // no repository here
  EXPECT_FALSE(git_output_trimmed({"-C", home.work.string(), "rev-parse", "--abbrev-ref", "HEAD"}));
}

} // namespace
} // namespace quinvel
