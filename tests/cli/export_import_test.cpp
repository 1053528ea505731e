/*
 * Runs the export and import commands through a Harness and checks the exit code, both output
 * streams, the provider call log and the resulting files or sessions. Export goes from a
 * provider's listing through a read to files under a TempHome; import goes from a file or a listed
 * id to a provider write. GoogleTest builds a fresh fixture for each test, but runs inside one
 * test share call logs, stored sessions and injected errors, so loops clear the logs they compare.
 * The failure tables pin the order of the checks, not just their messages.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "format/quelt_reader.hpp"
#include "format/quelt_writer.hpp"
#include "format/session_document.hpp"
#include "support/temp_home.hpp"
#include "test_provider.hpp"

namespace quinvel::test {
namespace {

// Holds one listed session, abc, whose summary and stored content disagree, so a test can tell
// which of the two an exported value came from.
class ExportCommand : public testing::Test {
protected:
  ExportCommand()
  {
    // The stored session is keyed by the summary's source path, src:abc, which is the key later
    // tests use to reach it.
    SessionSummary& s = h.claude.add("abc", "/work/project", 10, "Summary title");
    // What the provider read: its own idea of the id and provider, no title.
    QuinvelSession& read = h.claude.sessions.at(*s.source_path);
    read.meta.source_session_id = "provider-internal";
    read.meta.source_provider = "something";
  }
  std::string prefix(std::string_view name) const { return (dir.work / name).string(); }

  TempHome dir;
  Harness h;
};

TEST_F(ExportCommand, WritesTheChosenFormats)
{
  struct Case {
    std::string format; // empty: not given
    bool quelt;
    bool json;
    std::string report;
  };
  const Case cases[] = {
    {"", true, true, "Exported to {0}.quelt and {0}.json\n"},
    {"both", true, true, "Exported to {0}.quelt and {0}.json\n"},
    {"json", false, true, "Exported to {0}.json\n"},
    {"quelt", true, false, "Exported to {0}.quelt\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A new prefix per case (out0, out1, ...) keeps the existence checks honest: with a shared
    // one, the json case would still find the .quelt file written by the cases before it.
    const std::string p = prefix(fmt::format("out{}", n++));
    std::vector<std::string> args{"export", "claude", "abc", "-o", p};
    if (!c.format.empty()) {
      args.insert(args.end(), {"--format", c.format});
    }
    EXPECT_EQ(h.run(args), 0);
    // The report text is a format string known only at run time, hence fmt::runtime. Its {0} may
    // appear twice, so one argument fills both file names.
    EXPECT_EQ(h.out, fmt::format(fmt::runtime(c.report), p));
    EXPECT_EQ(h.err, "");
    EXPECT_EQ(fs::exists(p + ".quelt"), c.quelt);
    EXPECT_EQ(fs::exists(p + ".json"), c.json);
  }
}

TEST_F(ExportCommand, StampsProvenanceAndTheSummaryTitle)
{
  const std::string p = prefix("stamped");
  ASSERT_EQ(h.run({"export", "claude", "abc", "-o", p}), 0);
  auto from_quelt = read_quelt_file(p + ".quelt");
  auto from_json = deserialize_session_document_json(read_text(p + ".json"));
  ASSERT_TRUE(from_quelt) << from_quelt.error().display();
  ASSERT_TRUE(from_json) << from_json.error().display();
  // Both readers return a wrapper around the session; taking the address of the content lets one
  // loop hold the two formats to the same stamps.
  for (const QuinvelSession* s : {&*from_quelt, &*from_json}) {
    EXPECT_EQ(s->meta.source_session_id, "abc");
    EXPECT_EQ(s->meta.source_provider, "claude");
    EXPECT_EQ(s->meta.converted_from, "claude");
    EXPECT_EQ(s->session.title, "Summary title");
  }
  EXPECT_EQ(read_text(p + ".json").back(), '}') << "the document is written without a final newline";

  // A title the provider found wins over the summary's.
  h.claude.sessions.at("src:abc").session.title = "";
  // Reuses the prefix, so this run must replace stamped.json from the first one; the title check
  // would otherwise still see the summary's title.
  ASSERT_EQ(h.run({"export", "claude", "abc", "-o", p, "-f", "json"}), 0);
  EXPECT_EQ(deserialize_session_document_json(read_text(p + ".json"))->session.title, "");
}

TEST_F(ExportCommand, UsesTheFirstSummaryOfARepeatedId)
{
  // Appended after the fixture's entry, and no session is stored under src:second, so picking the
  // later duplicate would show in the call log below.
  h.claude.summaries.push_back(SessionSummary{1, "abc", std::nullopt, std::nullopt, "src:second"});
  ASSERT_EQ(h.run({"export", "claude", "abc", "-o", prefix("dup"), "-f", "quelt"}), 0);
  EXPECT_EQ(h.claude.calls, (std::vector<std::string>{"list", "read src:abc"}));
}

TEST_F(ExportCommand, FailuresAndTheirOrder)
{
  h.claude.summaries.push_back(SessionSummary{1, "nosource", std::nullopt, std::nullopt, std::nullopt});
  // No session is stored under src:gone, so listing finds the id but the read fails. The entry
  // before it has no source path and must fail without any read.
  h.claude.summaries.push_back(SessionSummary{1, "unreadable", std::nullopt, std::nullopt, "src:gone"});
  const std::string p = prefix("failed");
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
    {{"export", "Claude", "abc"}, "Error: Unknown provider: Claude\n", {}},
    {{"export", "claude", "ABC"}, "Error: Session not found: ABC\n", {"list"}},
    {{"export", "claude", "nosource"}, "Error: Session has no source path\n", {"list"}},
    // The format is checked only after a successful read.
    {{"export", "claude", "unreadable", "-f", "JSON"},
     "Error: cannot read src:gone\n",
     {"list", "read src:gone"}},
    {{"export", "claude", "abc", "-o", p, "-f", "JSON"},
     "Error: Unsupported format: JSON. Use 'json', 'quelt', or 'both'\n",
     {"list", "read src:abc"}},
    {{"export", "claude", "abc", "-o", p, "-f", ""},
     "Error: Unsupported format: . Use 'json', 'quelt', or 'both'\n",
     {"list", "read src:abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The log grows across runs; without clearing it, the second case would also see the calls of
    // the first.
    h.claude.calls.clear();
    EXPECT_EQ(h.run(c.args), 1);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, c.err);
    EXPECT_EQ(h.claude.calls, c.calls);
  }
  // The cases that pass this prefix fail on the format after a successful read, so neither file
  // may have been started.
  EXPECT_FALSE(fs::exists(p + ".quelt"));
  EXPECT_FALSE(fs::exists(p + ".json"));
}

TEST_F(ExportCommand, AFailedQueltWriteWritesNoDocument)
{
  // Nothing creates missing-dir, so opening the .quelt file fails. No format is given, so both
  // files are due, and the absent .json shows that the quelt write comes first and ends the
  // command.
  const std::string p = prefix("missing-dir/out");
  EXPECT_EQ(h.run({"export", "claude", "abc", "-o", p}), 1);
  EXPECT_EQ(h.out, "");
  EXPECT_TRUE(h.err.starts_with(fmt::format("Error: Failed to create quelt file: {}.quelt: ", p))) << h.err;
  EXPECT_FALSE(fs::exists(p + ".json"));
}

// Provides the same session in both file formats, plus a copy in memory to compare with what the
// provider is asked to write.
class ImportCommand : public testing::Test {
protected:
  ImportCommand()
  {
    // Without --to-dir the import targets the current directory, so it has to be one that exists.
    h.cwd = dir.work;
    QuinvelSession s = make_session("codex", "orig", "From file");
    s.meta.source_session_id = "orig";
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the function
    // and cannot be used in a constructor. A failed write is recorded, but the test body still
    // runs.
    EXPECT_TRUE(write_quelt_file(quelt.string(), s));
    EXPECT_TRUE(write_session_document_file(json.string(), s));
    from_file = s;
  }

  TempHome dir;
  Harness h;
  // These initializers read dir.root, and members are initialized in declaration order, so dir
  // must stay declared above them.
  fs::path quelt = dir.root / "in.quelt";
  fs::path json = dir.root / "in.json";
  QuinvelSession from_file;
};

TEST_F(ImportCommand, WritesAFileAsItWasReadIntoTheCurrentDirectory)
{
  for (const fs::path& file : {quelt, json}) {
    SCOPED_TRACE(file.string());
    // Resetting both records makes the size check and written[0] speak for this file alone.
    h.claude.written.clear();
    h.claude.calls.clear();
    EXPECT_EQ(h.run({"import", "claude", file.string()}), 0);
    EXPECT_EQ(h.out,
              "Imported session into Claude Code: new-session\nResume with: claude --resume new-session\n");
    EXPECT_EQ(h.err, "");
    ASSERT_EQ(h.claude.written.size(), 1u);
    EXPECT_EQ(h.claude.written[0].target_dir, dir.work);
    EXPECT_EQ(h.claude.written[0].session.meta, from_file.meta) << "import does not stamp";
    EXPECT_EQ(h.claude.written[0].session.session, from_file.session);
    EXPECT_EQ(h.claude.calls, (std::vector<std::string>{"write"})) << "a file import never lists";
  }
}

TEST_F(ImportCommand, CopiesASessionOfTheSameProviderById)
{
  h.opencode.add("ses_1", "/p");
  // The id the provider hands out for the new copy; the report and resume hint must show it
  // instead of ses_1.
  h.opencode.next_id = "ses_2";
  EXPECT_EQ(h.run({"import", "opencode", "ses_1"}), 0);
  EXPECT_EQ(h.out, "Imported session into OpenCode: ses_2\nResume with: opencode --session ses_2\n");
  EXPECT_EQ(h.opencode.calls, (std::vector<std::string>{"list", "read src:ses_1", "write"}));
  // The at calls throw if nothing was written, where an index into an empty vector would be
  // undefined.
  EXPECT_EQ(h.opencode.written.at(0).session, h.opencode.sessions.at("src:ses_1"));
}

// The provider gets the canonical directory; the hint changes directory first only
// when that is not where the command ran.
TEST_F(ImportCommand, ResolvesToDirToItsCanonicalForm)
{
  fs::create_directories(dir.root / "real");
  fs::create_symlink(dir.root / "real", dir.root / "link");
  fs::create_directories(dir.root / "it's here");
  struct Case {
    std::string to_dir;
    fs::path expected;
    std::string resume;
  };
  // The command runs in dir.work. The link resolves to real, a different directory, so the hint
  // starts with cd; real/../work resolves to dir.work, so it does not. In the last case the
  // apostrophe ends the quoted shell text, is added escaped, and the quote reopens: it'\''s. The
  // expected paths are built from dir.root, so that must itself be canonical.
  const Case cases[] = {
    {(dir.root / "link").string(), dir.root / "real",
     "cd " + (dir.root / "real").string() + " && codex resume new-session"},
    {(dir.root / "real" / ".." / "work").string(), dir.work, "codex resume new-session"},
    {(dir.root / "it's here").string(), dir.root / "it's here",
     "cd '" + dir.root.string() + "/it'\\''s here' && codex resume new-session"},
  };
  for (const Case& c : cases) {
    h.codex.written.clear();
    EXPECT_EQ(h.run({"import", "codex", json.string(), "--to-dir", c.to_dir}), 0) << h.err;
    ASSERT_EQ(h.codex.written.size(), 1u);
    EXPECT_EQ(h.codex.written[0].target_dir, c.expected);
    EXPECT_EQ(h.out, "Imported session into Codex (OpenAI): new-session\nResume with: " + c.resume + "\n");
  }
}

// A session needs a directory its tool can start in: a file (or a link to one) is none.
TEST_F(ImportCommand, ToDirThatIsNotADirectoryFails)
{
  fs::create_symlink(quelt, dir.root / "file-link");
  for (const fs::path& target : {quelt, dir.root / "file-link"}) {
    EXPECT_EQ(h.run({"import", "codex", json.string(), "--to-dir", target.string()}), 1);
    // The message repeats the path as given, so the link case names file-link and not the file
    // behind it.
    EXPECT_EQ(h.err, "Error: Target directory does not exist: " + target.string() + "\n");
    EXPECT_EQ(h.out, "");
    EXPECT_TRUE(h.codex.written.empty());
  }
}

TEST_F(ImportCommand, FailuresAndTheirOrder)
{
  const std::string missing_dir = (dir.root / "nope").string();
  const std::string missing_quelt = (dir.root / "missing.quelt").string();
  const std::string bad_json = (dir.root / "bad.json").string();
  // The byte 0xff cannot occur in UTF-8. The expected error is about the encoding, so that check
  // must come before any JSON complaint.
  write_text(bad_json, "{\"meta\": \xff}");
  // A listed id that looks like a file name but has no source path. Reaching the source path error
  // proves that the upper-case extension was looked up as an id and not opened as a file.
  h.claude.add("x.QUELT", "/p").source_path.reset();

  struct Case {
    std::vector<std::string> args;
    std::string err_prefix;
  };
  // The gemini rows fix the order for an unknown target: a missing file is reported first, a
  // readable file leads to the target error, and a plain id fails as an unknown provider.
  const Case cases[] = {
    // The target directory is checked before the source is read.
    {{"import", "claude", missing_quelt, "-t", missing_dir},
     "Error: Target directory does not exist: " + missing_dir + "\n"},
    {{"import", "gemini", missing_quelt}, "Error: Failed to open quelt file: " + missing_quelt + ": "},
    {{"import", "gemini", quelt.string()}, "Error: Target provider not available: gemini\n"},
    {{"import", "gemini", json.string()}, "Error: Target provider not available: gemini\n"},
    {{"import", "gemini", "some-id"}, "Error: Unknown provider: gemini\n"},
    {{"import", "claude", "in.QUELT"}, "Error: Session not found: in.QUELT\n"},
    {{"import", "claude", "x.QUELT"}, "Error: Session has no source path\n"},
    {{"import", "claude", bad_json}, "Error: stream did not contain valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(h.run(c.args), 1);
    EXPECT_EQ(h.out, "");
    // Only the start is compared, since the open failure goes on with further text after the path.
    EXPECT_TRUE(h.err.starts_with(c.err_prefix)) << h.err;
  }
  EXPECT_TRUE(h.claude.written.empty());

  // Set after the table because the error stays in place for later runs.
  h.claude.write_error = Error("disk full");
  EXPECT_EQ(h.run({"import", "claude", quelt.string()}), 1);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err, "Error: disk full\n");

  // An explicit target does not spare the command the current directory lookup. The write error is
  // still set, so seeing this message also shows that the lookup fails before the write.
  h.cwd = fail(Error("cwd gone"));
  EXPECT_EQ(h.run({"import", "claude", quelt.string(), "-t", dir.work.string()}), 1);
  EXPECT_EQ(h.err, "Error: cwd gone\n");
}

} // namespace
} // namespace quinvel::test
