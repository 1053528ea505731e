/*
 * Pins down the command line's behaviour, from how arguments are parsed to the text and exit
 * status a run gives. Parser tests call parse_command_line with string streams and look at which
 * alternative of the result comes back; tests of whole runs go through a Harness, or a hand-built
 * Context where the output stream must fail. Most expected texts are compared whole, so a changed
 * word, space or line break in a message or help screen fails a test. Statuses follow one scheme:
 * 0 for success and requested help, 1 for a command that failed, 2 for a usage error or a bare
 * call.
 */
#include <gtest/gtest.h>

#include <span>
#include <sstream>
#include <variant>

#include "cli/parse.hpp"
#include "cli/providers.hpp"
#include "cli/run.hpp"
#include "test_provider.hpp"

namespace quinvel::test {
namespace {

// Parses the arguments as if typed after the program name. Standard output is dropped, and the
// error text is handed back when the caller passes a string for it.
std::variant<Cli, ParseExit> parse(std::vector<std::string> args, std::string* err_text = nullptr)
{
  // The parser expects the program name as its first element, so the cases can leave it out.
  args.insert(args.begin(), "quinvel");
  std::ostringstream out;
  std::ostringstream err;
  auto result = parse_command_line(args, out, err);
  if (err_text != nullptr) {
    *err_text = err.str();
  }
  return result;
}

// Covers the accepted spellings of options and values, and checks that the parser passes on odd
// values without judging them: "Claude", an empty format and an empty title all get through.
TEST(CommandLine, ValuesAreTakenExactlyAsGiven)
{
  struct Case {
    std::vector<std::string> args;
    CliCommand expected;
  };
  // Only the first equals sign separates, so "-o=x=y" gives "x=y" and "-o=-x" gives "-x". "-f="
  // gives an empty format, which differs from leaving the option out, where the format is "both".
  // A repeated -p keeps its duplicates and their order, and "--" makes the following "-x" a plain
  // title.
  const Case cases[] = {
    {{"list"}, List{}},
    {{"list", "--opencode", "--all"}, List{.all = true, .opencode = true}},
    {{"export", "claude", "abc"}, Export{"claude", "abc", std::nullopt, "both"}},
    {{"export", "-f", "quelt", "--output=out/p", "Claude", "abc"}, Export{"Claude", "abc", "out/p", "quelt"}},
    {{"export", "claude", "abc", "-o", "", "--format", ""}, Export{"claude", "abc", "", ""}},
    {{"export", "claude", "abc", "--format="}, Export{"claude", "abc", std::nullopt, ""}},
    {{"export", "claude", "abc", "-o=x=y", "-f="}, Export{"claude", "abc", "x=y", ""}},
    {{"export", "-fjson", "claude", "abc"}, Export{"claude", "abc", std::nullopt, "json"}},
    // A value that starts with a dash is attached; a lone dash is a plain value.
    {{"export", "claude", "abc", "-o=-x", "-f", "-"}, Export{"claude", "abc", "-x", "-"}},
    {{"import", "codex", "x.quelt", "-t", "/tmp"}, Import{"codex", "x.quelt", "/tmp"}},
    {{"remove", "opencode", "ses_1"}, Remove{"opencode", "ses_1"}},
    // A subcommand name after the subcommand is a plain value.
    {{"rename", "claude", "id", "list"}, Rename{"claude", "id", "list"}},
    {{"rename", "claude", "", ""}, Rename{"claude", "", ""}},
    {{"rename", "claude", "id", "--", "-x"}, Rename{"claude", "id", "-x"}},
    {{"switch", "--codex2opencode", "-s", "abc", "--to-dir", "d"},
     Switch{.codex2opencode = true, .session_id = "abc", .to_dir = "d"}},
    {{"switch"}, Switch{}},
    {{"find", "-p", "claude", "--provider", "codex", "-p", "claude"},
     Find{std::nullopt, std::nullopt, {"claude", "codex", "claude"}}},
    {{"find", "-d", "", "-s", "ab"}, Find{"", "ab", {}}},
  };
  for (const Case& c : cases) {
    // The loop shares one set of assertions, so the trace is what tells which argument list
    // failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = parse(c.args);
    // ASSERT leaves the test at once, since std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<Cli>(result));
    // The whole command is compared, so an option that spills into another field is caught as well
    // as a wrong value.
    EXPECT_TRUE(std::get<Cli>(result) == Cli{c.expected});
  }
}

// Each case gives the first line and the usage line of the message; the loop adds the parts that
// are the same for them all.
TEST(CommandLine, UsageErrorsNameTheFaultAndTheUsage)
{
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    std::string usage;
  };
  const std::string export_usage = "Usage: quinvel export [OPTIONS] <PROVIDER> <SESSION_ID>";
  // Messages name an option by its long form and value name even when the short one was typed:
  // "-o" is reported as '--output <PREFIX>'. Two spellings of one option count as a repeat even
  // with equal values, as in "-f json --format json". For flags that exclude each other, the one
  // given first is named first. "-h=x" is an error and does not show help. The byte \xff can never
  // occur in UTF-8, so that title is refused.
  const Case cases[] = {
    {{"list", "-V"}, "error: unexpected argument '-V' found", "Usage: quinvel list [OPTIONS]"},
    {{"list", "extra"}, "error: unexpected argument 'extra' found", "Usage: quinvel list [OPTIONS]"},
    {{"list", "--all=yes"},
     "error: unexpected value 'yes' for '--all' found; no more were expected",
     "Usage: quinvel list [OPTIONS]"},
    {{"export", "claude", "a", "-h=x"},
     "error: unexpected value 'x' for '-h' found; no more were expected",
     export_usage},
    {{"list", "--all", "--all"},
     "error: the argument '--all' cannot be used multiple times",
     "Usage: quinvel list [OPTIONS]"},
    {{"bogus"}, "error: unrecognized subcommand 'bogus'", "Usage: quinvel <COMMAND>"},
    {{"--bogus"}, "error: unexpected argument '--bogus' found", "Usage: quinvel <COMMAND>"},
    {{"help", "bogus"}, "error: unrecognized subcommand 'bogus'", "Usage: quinvel <COMMAND>"},
    {{"export", "claude", "a", "b"}, "error: unexpected argument 'b' found", export_usage},
    {{"export", "claude", "a", "-o"},
     "error: a value is required for '--output <PREFIX>' but none was supplied",
     export_usage},
    // The option is not handed the next argument as its value.
    {{"export", "claude", "a", "-o", "--format", "json"},
     "error: a value is required for '--output <PREFIX>' but none was supplied",
     export_usage},
    {{"switch", "-s", "--claude2codex"},
     "error: a value is required for '--session-id <ID>' but none was supplied",
     "Usage: quinvel switch [OPTIONS]"},
    {{"find", "-p", "--"},
     "error: a value is required for '--provider <PROVIDER>' but none was supplied",
     "Usage: quinvel find [OPTIONS]"},
    {{"find", "--session", "-x"}, "error: unexpected argument '-x' found", "Usage: quinvel find [OPTIONS]"},
    {{"export", "claude", "a", "-f", "json", "--format", "json"},
     "error: the argument '--format <FORMAT>' cannot be used multiple times",
     export_usage},
    {{"switch", "--opencode2codex", "-t", "d", "--claude2codex"},
     "error: the argument '--opencode2codex' cannot be used with '--claude2codex'",
     "Usage: quinvel switch [OPTIONS]"},
    {{"rename", "claude", "id", "\xff"},
     "error: invalid UTF-8 was detected in one or more arguments",
     "Usage: quinvel rename <PROVIDER> <SESSION_ID> <NEW_TITLE>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string err;
    const auto result = parse(c.args, &err);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    // Status 2 sets a usage error apart from a command that ran and failed, which gives 1.
    EXPECT_EQ(std::get<ParseExit>(result).status, 2);
    // For "bogus" this makes the error line, a blank line, "Usage: quinvel <COMMAND>", another
    // blank line and the hint. The comparison is exact, so anything extra on the error stream
    // fails too.
    EXPECT_EQ(err, c.first_line + "\n\n" + c.usage + "\n\nFor more information, try '--help'.\n");
  }
}

// Missing positionals are listed one to a line in the order the command takes them, and those
// already given are left out.
TEST(CommandLine, MissingArgumentsAreListedWithThePositionalUsage)
{
  Harness h;
  EXPECT_EQ(h.run({"export"}), 2);
  // The usage here has no [OPTIONS], unlike the usage other export errors show.
  EXPECT_EQ(h.err, "error: the following required arguments were not provided:\n"
                   "  <PROVIDER>\n"
                   "  <SESSION_ID>\n"
                   "\n"
                   "Usage: quinvel export <PROVIDER> <SESSION_ID>\n"
                   "\n"
                   "For more information, try '--help'.\n");
  // NEW_TITLE is missing here, since "claude" and "x" fill the first two positions, yet the status
  // is 0.
  EXPECT_EQ(h.run({"rename", "claude", "-h", "x"}), 0) << "help wins over missing arguments";
  // With the provider given, two of the three names remain to be listed.
  EXPECT_EQ(h.run({"rename", "claude"}), 2);
  EXPECT_EQ(h.err, "error: the following required arguments were not provided:\n"
                   "  <SESSION_ID>\n"
                   "  <NEW_TITLE>\n"
                   "\n"
                   "Usage: quinvel rename <PROVIDER> <SESSION_ID> <NEW_TITLE>\n"
                   "\n"
                   "For more information, try '--help'.\n");
  // The help run above printed to standard output, so this looks at the last run alone.
  EXPECT_TRUE(h.out.empty());
  // A command line that does not parse must not reach the provider.
  EXPECT_TRUE(h.claude.calls.empty());
}

// Expected both on standard output, when help is asked for, and on the error stream, when the
// program is started bare.
const std::string k_top_help = "Convert, import, and export AI coding sessions\n"
                               "\n"
                               "Usage: quinvel <COMMAND>\n"
                               "\n"
                               "Commands:\n"
                               "  list    List sessions (default: current workspace only)\n"
                               "  export  Export a session to file(s)\n"
                               "  import  Import a session into a target tool directory\n"
                               "  remove  Remove a session\n"
                               "  rename  Rename a session\n"
                               "  switch  Switch a session from one provider to another (one-shot)\n"
                               "  find    Find sessions by directory, title, or ID pattern\n"
                               "  help    Print this message or the help of the given subcommand(s)\n"
                               "\n"
                               "Options:\n"
                               "  -h, --help     Print help\n"
                               "  -V, --version  Print version\n";

// The default of --format is expected twice, once in the description's own words and once as the
// bracketed suffix; both belong to the exact text.
const std::string k_export_help =
  "Export a session to file(s)\n"
  "\n"
  "Usage: quinvel export [OPTIONS] <PROVIDER> <SESSION_ID>\n"
  "\n"
  "Arguments:\n"
  "  <PROVIDER>    Source provider ID\n"
  "  <SESSION_ID>  Session ID\n"
  "\n"
  "Options:\n"
  "  -o, --output <PREFIX>  Output filename prefix (default: SESSION_ID)\n"
  "  -f, --format <FORMAT>  Output format: json, quelt, both (default: both) [default: both]\n"
  "  -h, --help             Print help\n";

// The literal for --session-id is split in the source only; adjacent literals join, so the screen
// has it on one line. The usage shows no positionals, because the session id is an option here and
// may be left out.
const std::string k_switch_help =
  "Switch a session from one provider to another (one-shot)\n"
  "\n"
  "Usage: quinvel switch [OPTIONS]\n"
  "\n"
  "Options:\n"
  "      --claude2codex     Migrate from Claude Code to Codex\n"
  "      --codex2claude     Migrate from Codex to Claude Code\n"
  "      --claude2opencode  Migrate from Claude Code to OpenCode\n"
  "      --codex2opencode   Migrate from Codex to OpenCode\n"
  "      --opencode2claude  Migrate from OpenCode to Claude Code\n"
  "      --opencode2codex   Migrate from OpenCode to Codex\n"
  "  -s, --session-id <ID>  Source session ID (if omitted, uses the most recent session in current "
  "workspace)\n"
  "  -t, --to-dir <DIR>     Target project directory (default: current directory)\n"
  "  -h, --help             Print help\n";

// The usage has no [OPTIONS] because help is the sole option; commands with options of their own,
// such as export, do show it.
const std::string k_remove_help = "Remove a session\n"
                                  "\n"
                                  "Usage: quinvel remove <PROVIDER> <SESSION_ID>\n"
                                  "\n"
                                  "Arguments:\n"
                                  "  <PROVIDER>    Provider ID\n"
                                  "  <SESSION_ID>  Session ID to remove\n"
                                  "\n"
                                  "Options:\n"
                                  "  -h, --help  Print help\n";

// One argument list and the screen it must print. Several lists can share a screen.
struct HelpCase {
  std::vector<std::string> args;
  // Points at a string owned elsewhere, which must outlive the case.
  const std::string* screen;
};

// Each argument list prints its screen on standard output, nothing else, with status 0.
void expect_help_screens(std::span<const HelpCase> cases)
{
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new harness for each case keeps the output of one from reaching the next.
    Harness h;
    EXPECT_EQ(h.run(c.args), 0);
    EXPECT_EQ(h.out, *c.screen);
    // Help that was asked for is a result, not an error, so the error stream stays empty.
    EXPECT_EQ(h.err, "");
  }
}

TEST(CommandLine, HelpScreensAreExact)
{
  // The place of -h decides the screen: before the subcommand, as in "-h list", it gives the top
  // screen; after it, that of the subcommand. "export claude -h" shows help although the session
  // id is missing. "help export" and "export --help" must print the same text.
  const HelpCase cases[] = {
    {{"--help"}, &k_top_help},
    {{"-h", "list"}, &k_top_help},
    {{"help"}, &k_top_help},
    {{"export", "--help"}, &k_export_help},
    {{"export", "claude", "-h"}, &k_export_help},
    {{"help", "export"}, &k_export_help},
    {{"switch", "-h"}, &k_switch_help},
    {{"help", "switch"}, &k_switch_help},
    {{"remove", "--help"}, &k_remove_help},
  };
  expect_help_screens(cases);
}

// The same top screen goes to different streams: a bare call is a usage error with status 2, while
// an explicit --help prints it on standard output with status 0.
TEST(CommandLine, BareCommandShowsHelpOnErrorStreamAndVersionOnOutput)
{
  Harness h;
  EXPECT_EQ(h.run({}), 2);
  EXPECT_EQ(h.err, k_top_help);
  // Nothing may reach standard output, where a script could take the help for a report.
  EXPECT_EQ(h.out, "");

  for (const std::string flag : {"-V", "--version"}) {
    EXPECT_EQ(h.run({flag}), 0);
    // The exact match in both rounds also shows that output does not pile up from one run to the
    // next.
    EXPECT_EQ(h.out, "quinvel 0.1.0\n");
    EXPECT_EQ(h.err, "");
  }
}

// Checks the column layout when some options have no short form, and when each has one.
TEST(CommandLine, ListAndFindHelpAlignLongOnlyFlags)
{
  Harness h;
  h.run({"help", "list"});
  // Flags without a short form are indented by six columns, the width of "  -h, ", so the long
  // names line up. Descriptions start two spaces after the longest name, here --opencode.
  EXPECT_EQ(h.out, "List sessions (default: current workspace only)\n"
                   "\n"
                   "Usage: quinvel list [OPTIONS]\n"
                   "\n"
                   "Options:\n"
                   "      --all       Show all sessions across all workspaces\n"
                   "      --claude    Filter to Claude Code sessions\n"
                   "      --codex     Filter to Codex sessions\n"
                   "      --opencode  Filter to OpenCode sessions\n"
                   "  -h, --help      Print help\n");
  h.run({"find", "--help"});
  // The longest entry, "-p, --provider <PROVIDER>", sets the description column for the rest.
  EXPECT_EQ(h.out, "Find sessions by directory, title, or ID pattern\n"
                   "\n"
                   "Usage: quinvel find [OPTIONS]\n"
                   "\n"
                   "Options:\n"
                   "  -d, --dir <DIR>            Filter by project directory path (fuzzy match)\n"
                   "  -s, --session <PATTERN>    Filter by session ID or title pattern (fuzzy match)\n"
                   "  -p, --provider <PROVIDER>  Restrict to provider (can be used multiple times)\n"
                   "  -h, --help                 Print help\n");
}

// The screens with a positional and an option, and with three positionals.
TEST(CommandLine, ImportAndRenameHelpListTheirArgumentsInOrder)
{
  // Arguments and options are aligned separately: descriptions start after 16 characters in the
  // first block, set by <FILE_OR_ID>, and after 22 in the second, set by "--to-dir <DIR>".
  const std::string import_help =
    "Import a session into a target tool directory\n"
    "\n"
    "Usage: quinvel import [OPTIONS] <PROVIDER> <FILE_OR_ID>\n"
    "\n"
    "Arguments:\n"
    "  <PROVIDER>    Target provider ID\n"
    "  <FILE_OR_ID>  Path to .quelt/.json file, or session ID for re-export\n"
    "\n"
    "Options:\n"
    "  -t, --to-dir <DIR>  Target project directory (default: current directory)\n"
    "  -h, --help          Print help\n";
  // <SESSION_ID> is the longest of the three positionals, so the other two are padded to its
  // width.
  const std::string rename_help = "Rename a session\n"
                                  "\n"
                                  "Usage: quinvel rename <PROVIDER> <SESSION_ID> <NEW_TITLE>\n"
                                  "\n"
                                  "Arguments:\n"
                                  "  <PROVIDER>    Provider ID\n"
                                  "  <SESSION_ID>  Session ID to rename\n"
                                  "  <NEW_TITLE>   New title\n"
                                  "\n"
                                  "Options:\n"
                                  "  -h, --help  Print help\n";
  // The cases point at the two local strings above, which live until the check is done.
  const HelpCase cases[] = {
    {{"help", "import"}, &import_help},
    {{"import", "codex", "-h"}, &import_help},
    {{"rename", "--help"}, &rename_help},
    {{"help", "rename"}, &rename_help},
  };
  expect_help_screens(cases);
}

// The name in usage lines comes from the first argument, with a fixed name when there is none.
TEST(CommandLine, UsageLinesNameTheProgramFileAsStarted)
{
  std::ostringstream out;
  std::ostringstream err;
  // The directory is dropped, so "/opt/tools/qv" is shown as "qv". The command takes two values,
  // "x" and "y", which makes "z" the unexpected one.
  const auto result = parse_command_line({"/opt/tools/qv", "remove", "x", "y", "z"}, out, err);
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  EXPECT_EQ(err.str(), "error: unexpected argument 'z' found\n\nUsage: qv remove <PROVIDER> <SESSION_ID>\n\n"
                       "For more information, try '--help'.\n");
  std::ostringstream help_out;
  parse_command_line({"qv", "help", "help"}, help_out, err);
  // This screen ends after its arguments: it has no options block, not even for -h.
  EXPECT_EQ(help_out.str(), "Print this message or the help of the given subcommand(s)\n"
                            "\n"
                            "Usage: qv help [COMMAND]...\n"
                            "\n"
                            "Arguments:\n"
                            "  [COMMAND]...  Print help for the subcommand(s)\n");
  std::ostringstream bare_err;
  // The list is wholly empty here, without even a program name, so the usage falls back to
  // "quinvel". If a Cli came back, std::get would throw and fail the test.
  EXPECT_EQ(std::get<ParseExit>(parse_command_line({}, out, bare_err)).status, 2);
  // The line breaks in the searched text make sure the usage stands on a line of its own.
  EXPECT_TRUE(bare_err.str().find("\nUsage: quinvel <COMMAND>\n") != std::string::npos);
  std::ostringstream top_out;
  parse_command_line({"qv", "--help"}, top_out, err);
  EXPECT_TRUE(top_out.str().find("\nUsage: qv <COMMAND>\n") != std::string::npos);
}

// Checks how a chain of causes is printed, with an error planted in the test provider's remove.
TEST(Run, FailureIsOneErrorLineWithItsCausesAndStatusOne)
{
  Harness h;
  // The chain is built from the inside out: the system error comes first, and each with_cause puts
  // a new message in front of it.
  h.claude.remove_error = Error::with_cause(
    Error::with_cause(Error("No such file or directory (os error 2)"), "Failed to read {}", "x.jsonl"),
    "Failed to remove session {}", "abc");
  EXPECT_EQ(h.run({"remove", "claude", "abc"}), 1);
  EXPECT_EQ(h.out, "");
  // The outermost message is printed first and the root cause last, joined by ": " on a single
  // line.
  EXPECT_EQ(h.err, "Error: Failed to remove session abc: Failed to read x.jsonl: No such file or directory "
                   "(os error 2)\n");
}

// Output that is lost must not pass for success, so list fails when its report cannot be written.
TEST(Run, AReportThatCannotBeWrittenIsAFailure)
{
  Harness h;
  h.claude.add("abc", "/work/project");
  std::ostream broken(nullptr); // every write fails
  std::ostringstream err;
  // Built by hand to put the broken stream in place of the output; directories and providers still
  // come from the harness.
  Context ctx{{"quinvel", "list"}, h.cwd, h.home, broken, err, h.table, {}};
  EXPECT_EQ(run(ctx), 1);
  EXPECT_EQ(err.str(), "Error: Failed to write to standard output\n");

  std::ostringstream help_err;
  // Its own error stream keeps the message of the first run out of the check below.
  Context help{{"quinvel", "--version"}, h.cwd, h.home, broken, help_err, h.table, {}};
  EXPECT_EQ(run(help), 0) << "help and version keep their status";
  // The failed write is not reported either.
  EXPECT_EQ(help_err.str(), "");
}

// The command to resume a session has a different shape for each tool: an option for claude and
// opencode, a subcommand for codex.
TEST(Run, ResumeCommandPerTool)
{
  EXPECT_EQ(resume_command("claude", "a-1"), "claude --resume a-1");
  EXPECT_EQ(resume_command("codex", "a-1"), "codex resume a-1");
  EXPECT_EQ(resume_command("opencode", "ses_1"), "opencode --session ses_1");
  // Provider ids are matched by exact case, and an unknown one gives no command rather than a
  // guess.
  EXPECT_EQ(resume_command("Claude", "a-1"), std::nullopt);
}

// The parser passes provider names on unchanged, so this lookup is where a misspelt one is turned
// down.
TEST(Run, ProviderLookupIsByteExact)
{
  const ProviderTable table = default_provider_table();
  // The count makes adding or removing a default provider a change this test has to follow.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(provider_by_name(table, "codex")->display_name(), "Codex (OpenAI)");
  // Neither case nor surrounding spaces are forgiven, and an empty or unknown name gives a null
  // pointer.
  for (const std::string_view id : {"Claude", " claude", "claude ", "", "gemini"}) {
    EXPECT_EQ(provider_by_name(table, id), nullptr) << id;
  }
}

} // namespace
} // namespace quinvel::test
