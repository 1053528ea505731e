#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

#include "format/quelt_writer.hpp"
#include "json/reader.hpp"
#include "support/claude_store.hpp"
#include "support/opencode_store.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

constexpr const char* k_claude_id = "3f2a9c1e-7b4d-4e0a-9f61-2c8d5e7a1b03";
constexpr std::uint64_t k_size_limit = 64 * 1024;

// Every file below `root` with its bytes, for "nothing else changed".
using Tree = std::vector<std::pair<std::string, std::string>>;

struct Home {
  TempHome temp;
  ClaudeStoreBuilder claude{temp.home};
  RunOptions options{.cwd = temp.work, .home = temp.home};

  RunResult run(const std::vector<std::string>& args) const { return run_quinvel(args, options); }

  // A Claude Code session in the work folder whose one prompt is `text`.
  void add_claude_session(const std::string& text, std::optional<std::string> title = std::nullopt) const
  {
    ClaudeRecord prompt;
    prompt.session_id = k_claude_id;
    prompt.cwd = temp.work.string();
    prompt.timestamp = "\"2025-01-02T03:04:05Z\"";
    prompt.uuid = "u1";
    prompt.message = message_with_text("user", text);
    std::vector<std::string> lines{prompt.line()};
    if (title) {
      ClaudeRecord titled;
      titled.type = "custom-title";
      titled.session_id = k_claude_id;
      titled.custom_title = *title;
      lines.push_back(titled.line());
    }
    claude.add_transcript("-work", std::string(k_claude_id) + ".jsonl", lines);
  }
};

QuinvelSession big_session(const std::string& dir)
{
  QuinvelSession s;
  s.meta = QuinvelMeta{.version = "1.0",
                       .converted_from = "claude",
                       .converted_at = UtcTime{1735787045, 0},
                       .quinvel_version = "0.1.0",
                       .source_session_id = "big",
                       .source_provider = "claude",
                       .converted_by = std::nullopt};
  s.session.id = "big";
  s.session.project_dir = dir;
  for (int i = 0; i < 4; ++i) {
    QuinvelMessage m;
    m.id = "m" + std::to_string(i);
    m.role = i % 2 == 0 ? Role::user : Role::assistant;
    m.content = {TextBlock{std::string(100'000, static_cast<char>('a' + i))}};
    m.timestamp = UtcTime{1735787045 + i, 0};
    s.messages.push_back(std::move(m));
  }
  return s;
}

// A write that cannot finish (a file-size limit; a full disk takes the same road) is an
// error with status 1, never a signal, and leaves no torn or half-replaced file: an old
// export stays whole, a store gains no file that its tool would read half of.
TEST(Faults, AWriteThatFailsPartWayLeavesNoTornFile)
{
  Home h;
  h.add_claude_session(std::string(300'000, 'x'));
  ASSERT_TRUE(write_quelt_file((h.temp.root / "big.quelt").string(), big_session(h.temp.work.string())));
  write_text(h.temp.work / "old.quelt", "old quelt\n");
  write_text(h.temp.work / "old.json", "{\"old\": true}");
  const std::string big = (h.temp.root / "big.quelt").string();
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
    {{"export", "claude", k_claude_id, "-o", "old"}},
    {{"export", "claude", k_claude_id, "-o", "old", "-f", "json"}},
    {{"import", "claude", big}},
    {{"import", "codex", big}},
    {{"import", "opencode", big}},
  };
  RunOptions limited = h.options;
  limited.file_size_limit = k_size_limit;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Tree work_before = snapshot_tree(h.temp.work);
    const RunResult r = run_quinvel(c.args, limited);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: File too large (os error 27)\n");
    EXPECT_EQ(snapshot_tree(h.temp.work), work_before);
    for (const auto& [path, bytes] : snapshot_tree(h.temp.home)) {
      EXPECT_FALSE(path.ends_with(".tmp")) << path;
      if (!path.ends_with(std::string(k_claude_id) + ".jsonl")) {
        EXPECT_LE(bytes.size(), k_size_limit) << path;
      }
      if (path.ends_with(".jsonl")) {
        EXPECT_TRUE(bytes.empty() || bytes.ends_with('\n')) << "torn " << path;
      }
    }
  }
  // Only the source transcript is a session file: no import left a transcript or
  // rollout behind.
  for (const auto& [path, bytes] : snapshot_tree(h.temp.home)) {
    if (path.ends_with(".jsonl")) {
      EXPECT_TRUE(path.ends_with(std::string(k_claude_id) + ".jsonl")) << path;
    }
  }
}

// A FIFO, a device or a link to one, named like an interchange or store file, gives a
// clear error at once instead of waiting or reading without end.
TEST(Faults, SpecialFilesAreRefusedAtOnce)
{
  Home h;
  std::filesystem::create_symlink("/dev/zero", h.temp.work / "zero.quelt");
  ASSERT_EQ(::mkfifo((h.temp.work / "pipe.json").c_str(), 0600), 0);
  const std::filesystem::path transcript_link =
    h.claude.projects() / "-work" / (std::string(k_claude_id) + ".jsonl");
  std::filesystem::create_directories(transcript_link.parent_path());
  std::filesystem::create_symlink("/dev/zero", transcript_link);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
    {{"import", "claude", "zero.quelt"}, "Error: Failed to open quelt file: zero.quelt: Not a regular file\n"},
    {{"import", "codex", "pipe.json"}, "Error: Not a regular file\n"},
    {{"rename", "claude", k_claude_id, "New"}, "Error: Not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = h.run(c.args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // The listing leaves the device out.
  const RunResult listed = h.run({"list", "--all", "--claude"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "No sessions found.\n");
}

// Titles come from stores and shared files: their control characters reach the terminal
// escaped, while the store keeps the exact text.
TEST(Faults, ControlCharactersNeverReachTheTerminalRaw)
{
  Home h;
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\r\n  forged | row";
  h.add_claude_session("hello", hostile);
  const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J\\r\\n  forged | row";

  const RunResult listed = h.run({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "\nClaude Code (1 sessions):\n  " + std::string(k_claude_id) + " | " + shown + " | " +
                          h.temp.work.string().substr(0, 37) + (h.temp.work.string().size() > 40 ? "..." : "") +
                          "\n\nTotal: 1 sessions shown\n");

  const RunResult renamed = h.run({"rename", "claude", k_claude_id, "\x1b[31mred\xC2\x9B"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Renamed session in Claude Code: " + std::string(k_claude_id) + " -> \\x1b[31mred\\u{9b}\n");
  const std::string transcript =
    read_text(h.claude.projects() / "-work" / (std::string(k_claude_id) + ".jsonl"));
  EXPECT_NE(transcript.find("\\u001b[31mred"), std::string::npos) << "the store keeps the title itself";

  const RunResult missing = h.run({"export", "claude", "no\x1b[2Jsuch"});
  EXPECT_EQ(missing.err, "Error: Session not found: no\\x1b[2Jsuch\n");
}

// An id is outside text: the export name made from it stays in the current directory.
TEST(Faults, TheDefaultExportNameStaysInTheCurrentDirectory)
{
  Home h;
  create_opencode_db(h.temp.home);
  OpenCodeSessionRow row;
  row.id = "../../escape";
  row.directory = h.temp.work.string();
  insert_session_row(h.temp.home, row);
  const Tree root_before = snapshot_tree(h.temp.root / "home");
  const RunResult r = h.run({"export", "opencode", "../../escape"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Exported to ______escape.quelt and ______escape.json\n");
  EXPECT_TRUE(std::filesystem::exists(h.temp.work / "______escape.quelt"));
  EXPECT_TRUE(std::filesystem::exists(h.temp.work / "______escape.json"));
  EXPECT_FALSE(std::filesystem::exists(h.temp.root.parent_path() / "escape.quelt"));
  EXPECT_EQ(snapshot_tree(h.temp.root / "home"), root_before);
}

// A home whose name is not UTF-8 still names the same files when a listed path is
// handed back.
TEST(Faults, AHomeThatIsNotUtf8StillExports)
{
  Home h;
  const std::filesystem::path odd_home = h.temp.root / "h\xff\xfe";
  ClaudeStoreBuilder store(odd_home);
  ClaudeRecord prompt;
  prompt.session_id = k_claude_id;
  prompt.cwd = h.temp.work.string();
  prompt.timestamp = "\"2025-01-02T03:04:05Z\"";
  prompt.message = message_with_text("user", "hello");
  store.add_transcript("-work", std::string(k_claude_id) + ".jsonl", {prompt.line()});
  RunOptions options = h.options;
  options.home = odd_home;
  const RunResult r = run_quinvel({"export", "claude", k_claude_id, "-o", "out", "-f", "json"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_text(h.temp.work / "out.json").find("hello"), std::string::npos);
}

// One bad entry breaks one entry: a database that is not OpenCode's is one warning, the
// rest of the listing goes on; a title with bad bytes is listed with U+FFFD.
TEST(Faults, ABrokenStoreIsOneWarningAndTheListingGoesOn)
{
  Home h;
  h.add_claude_session("hello");
  const std::filesystem::path db = opencode_db(h.temp.home);
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string warning;
  };
  const Case cases[] = {
    {"not a database", [&] { write_text(db, std::string(4096, 'x')); },
     "Warning: failed to read " + db.string() + ": file is not a database\n"},
    {"foreign schema",
     [&] {
       std::filesystem::remove(db);
       create_opencode_db(h.temp.home, OpenCodeTables::none);
       opencode_exec(h.temp.home, "CREATE TABLE other (x TEXT)");
     },
     "Warning: failed to read " + db.string() + ": no such table: session\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const RunResult r = h.run({"list", "--all"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warning);
    EXPECT_NE(r.out.find("Claude Code (1 sessions):"), std::string::npos) << r.out;
  }

  std::filesystem::remove(db);
  create_opencode_db(h.temp.home);
  OpenCodeSessionRow row;
  row.id = "ses_bad";
  insert_session_row(h.temp.home, row);
  opencode_exec(h.temp.home, "UPDATE session SET title = CAST(X'6F6BFF21' AS TEXT), "
                             "directory = CAST(X'2F77FE' AS TEXT) WHERE id = 'ses_bad'");
  const RunResult r = h.run({"list", "--all", "--opencode"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nOpenCode (1 sessions):\n  ses_bad | ok\xEF\xBF\xBD! | /w\xEF\xBF\xBD\n\nTotal: 1 sessions shown\n");
}

} // namespace
} // namespace quinvel::test
