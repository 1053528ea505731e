/*
 * Checks how Claude sessions are summarised and listed. The first test writes each case to a file,
 * reads the windows of first and last lines, and passes them with the path to
 * claude_summary_from_windows. The path matters as well as the windows: it supplies the fallback
 * id and gives access to titles that stand between them. The listing tests build a store below a
 * temporary home and check which files become sessions, ending with a run as another user who may
 * not read everything.
 */
#include "providers/claude/operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/utf8.hpp"
#include "support/claude_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;
using test::ClaudeRecord;

// 2025-01-02T03:04:05Z plus `s` seconds, as a JSON string.
std::string ts(int s)
{
  // The argument is the second within 03:04, so it must lie between 0 and 59; ts(7) is 03:04:07.
  // The quotes belong to the value because the timestamp field takes raw JSON.
  return "\"2025-01-02T03:04:" + std::string(s < 10 ? "0" : "") + std::to_string(s) + "Z\"";
}
// The instant 03:04:00, so ts(s) corresponds to k_base_ms + s * 1000.
constexpr std::int64_t k_base_ms = 1735787045000 - 5000;

// Carries the session id and directory that many cases expect back. Without a second given, the
// record gets no timestamp here and leaves the last activity alone.
std::string user(std::string_view text, std::optional<int> at = std::nullopt)
{
  ClaudeRecord r;
  r.session_id = "sid";
  r.cwd = "/w/app";
  if (at) {
    r.timestamp = ts(*at);
  }
  r.message = test::message_with_text("user", text);
  return r.line();
}

// Sets no session id and no directory, so an expected sid or /w/app comes from a user record.
std::string assistant(std::string_view text, std::optional<int> at = std::nullopt)
{
  ClaudeRecord r;
  r.type = "assistant";
  if (at) {
    r.timestamp = ts(*at);
  }
  r.message = test::message_with_items("assistant", {test::text_item(text)});
  return r.line();
}

std::string custom_title(std::string_view title)
{
  ClaudeRecord r;
  r.type = "custom-title";
  r.custom_title = std::string(title);
  return r.line();
}

// A record with nothing but a type. The cases use it as filler to push other records over the edge
// of a window.
std::string bare(std::string_view type)
{
  ClaudeRecord r;
  r.type = std::string(type);
  return r.line();
}

std::string bare_with_message(std::string_view type, std::string message)
{
  ClaudeRecord r;
  r.type = std::string(type);
  r.message = std::move(message);
  return r.line();
}

std::string bare_with_name(std::string_view type, std::string_view name)
{
  std::string line = bare(type);
  // Inserts the field before the closing brace. This relies on the line ending in that brace,
  // without a line end, and on the type standing before the comma.
  line.insert(line.size() - 1, ",\"agentName\":" + test::json_quote(name));
  return line;
}

std::vector<std::string> repeat(std::size_t n, const std::string& line)
{
  return std::vector<std::string>(n, line);
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
  std::vector<std::string> out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// An empty field means the summary must have no value there, not that the field goes unchecked.
struct Expected {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> project_dir;
  std::optional<std::int64_t> last_active_ms;
};

TEST(ClaudeSummary, HeadAndTailScans)
{
  // One character over the limit: the title is cut to 80 and then gets three dots.
  const std::string t81(81, 'T');
  ClaudeRecord no_content;
  no_content.message = R"({"role":"user"})";
  ClaudeRecord meta_no_content = no_content;
  meta_no_content.is_meta = true;
  ClaudeRecord role_user;
  // The type and the role disagree on purpose. The type decides, so this text is not taken as a
  // prompt.
  role_user.type = "assistant";
  role_user.message = test::message_with_text("user", "typed as assistant");
  ClaudeRecord slashes;
  // Nothing is left of this directory once its slashes are gone, so it cannot name the session,
  // yet it is still reported as the directory.
  slashes.cwd = "///";
  ClaudeRecord windows_dir;
  // Backslashes separate folders too, so the title is my-app and not the whole path.
  windows_dir.cwd = "C:\\work\\my-app";
  ClaudeRecord late_id;
  late_id.session_id = "late";

  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<Expected> expected;
  };
  const Case cases[] = {
    {"custom title wins and is cut",
     {user("hello", 1), custom_title(t81), assistant("hi", 2)},
     Expected{"sid", std::string(80, 'T') + "...", "/w/app", k_base_ms + 2000}},
    {"blank custom title falls back to the prompt",
     {user("  hello  ", 1), custom_title("   ")},
     Expected{"sid", "hello", "/w/app", k_base_ms + 1000}},
    {"command caveats are no prompt",
     {user("x <local-command-caveat> y"), user("<command-name>/clear"), user("real prompt", 3)},
     Expected{"sid", "real prompt", "/w/app", k_base_ms + 3000}},
    {"a prompt on line 21 is not seen",
     concat({repeat(20, bare("progress")), {user("late prompt")}}),
     Expected{"stem", std::nullopt, std::nullopt, std::nullopt}},
    {"the directory names an untitled session",
     {windows_dir.line()},
     Expected{"stem", "my-app", "C:\\work\\my-app", std::nullopt}},
    {"a directory of slashes gives no title",
     {slashes.line()},
     Expected{"stem", std::nullopt, "///", std::nullopt}},
    {"a session id from line 21 on is not seen",
     concat({repeat(20, bare("progress")), {late_id.line()}}),
     Expected{"stem", std::nullopt, std::nullopt, std::nullopt}},
    {"the latest timestamped tail line counts, even when older",
     {user("p", 9), assistant("a", 7), bare("progress")},
     Expected{"sid", "p", "/w/app", k_base_ms + 7000}},
    {"timestamps before the tail window do not count",
     concat({{user("p", 9)}, repeat(30, bare("progress"))}),
     Expected{"sid", "p", "/w/app", std::nullopt}},
    {"a record typed assistant gives no prompt, whatever its role",
     {role_user.line()},
     Expected{"stem", std::nullopt, std::nullopt, std::nullopt}},
    {"a raw request copy gives no prompt",
     {bare_with_message("api-request-blob", test::message_with_text("user", "<system-reminder>")),
      user("the prompt")},
     Expected{"sid", "the prompt", "/w/app", std::nullopt}},
    {"blank line on line 5 before the head scan ended",
     concat({{bare("progress"), bare("progress"), bare("progress"), bare("progress"), ""},
             repeat(95, bare("progress"))}),
     Expected{"stem", std::nullopt, std::nullopt, std::nullopt}},
    {"blank line on line 5 after the head scan ended",
     concat({{user("p", 1), bare("a"), bare("b"), bare("c"), ""}, repeat(45, bare("x")),
             {assistant("done", 4), custom_title("T")}, repeat(28, assistant("z"))}),
     Expected{"sid", "T", "/w/app", k_base_ms + 4000}},
    {"a user message without content in the head",
     {no_content.line(), user("p")},
     Expected{"sid", "p", "/w/app", std::nullopt}},
    {"a message without content in the tail",
     concat({{user("p")}, repeat(30, bare("x")), {no_content.line()}}),
     Expected{"sid", "p", "/w/app", std::nullopt}},
    {"a meta message without content in the tail is passed over",
     concat({{user("p")}, repeat(30, bare("x")), {meta_no_content.line()}}),
     Expected{"sid", "p", "/w/app", std::nullopt}},
    // A torn last line, a line nested past the limit: passed over as reading does.
    {"a line that is not JSON",
     {user("p", 1), "{\"type\":\"assistant\",\"mess"},
     Expected{"sid", "p", "/w/app", k_base_ms + 1000}},
    {"a line nested too deep",
     {user("p", 1), std::string(200, '[') + std::string(200, ']')},
     Expected{"sid", "p", "/w/app", k_base_ms + 1000}},
    // The newest title record decides, wherever it stands.
    {"a title in the head counts when no later one exists",
     concat({{bare("permission-mode"), custom_title("Written"), user("p")}, repeat(60, assistant("a"))}),
     Expected{"sid", "Written", "/w/app", std::nullopt}},
    {"a title between the windows beats the head's",
     concat({{custom_title("Old"), user("p")}, repeat(30, assistant("a")), {custom_title("Mid")},
             repeat(40, assistant("a"))}),
     Expected{"sid", "Mid", "/w/app", std::nullopt}},
    {"the latest of several titles between the windows",
     concat({{user("p")}, repeat(25, assistant("a")), {custom_title("First"), custom_title("Second")},
             repeat(5, assistant("a")), {custom_title("  ")}, repeat(40, assistant("a"))}),
     Expected{"sid", "p", "/w/app", std::nullopt}},
    {"the tail's title beats every older one",
     concat({{custom_title("Old"), user("p")}, repeat(30, assistant("a")), {custom_title("Mid")},
             repeat(40, assistant("a")), {custom_title("New")}}),
     Expected{"sid", "New", "/w/app", std::nullopt}},
    {"a blank newest title is no title",
     concat({{user("p")}, repeat(30, assistant("a")), {custom_title("Mid")}, repeat(40, assistant("a")),
             {custom_title("   ")}}),
     Expected{"sid", "p", "/w/app", std::nullopt}},
    {"an agent name is no title",
     {user("p"), bare_with_name("agent-name", "Agent")},
     Expected{"sid", "p", "/w/app", std::nullopt}},
  };
  test::TempHome temp;
  int n = 0;
  for (const Case& c : cases) {
    // A folder for each case lets the file name stay the same, and stem is then the expected id
    // wherever no session id is found in the head.
    const auto dir = temp.work / std::to_string(n++);
    const auto path = dir / "stem.jsonl";
    std::string bytes;
    for (const std::string& line : c.lines) {
      bytes += line + "\n";
    }
    test::write_text(path, bytes);
    const std::optional<LineWindows> w =
      read_line_windows(path, k_claude_head_lines, k_claude_tail_lines);
    // Both the windows and the summary are checked for presence before they are dereferenced.
    ASSERT_TRUE(w) << c.name;
    const std::optional<SessionSummary> s = claude_summary_from_windows(*w, path);
    ASSERT_EQ(s.has_value(), c.expected.has_value()) << c.name;
    if (!s) {
      continue;
    }
    EXPECT_EQ(s->id, c.expected->id) << c.name;
    EXPECT_EQ(s->title, c.expected->title) << c.name;
    EXPECT_EQ(s->project_dir, c.expected->project_dir) << c.name;
    EXPECT_EQ(s->last_active_ms, c.expected->last_active_ms) << c.name;
    EXPECT_EQ(s->source_path, path.string()) << c.name;
  }
}

// Sessions are the .jsonl files in a project folder and in a session's own folder one level down.
// Names starting with agent-, other extensions, files in subagents and a folder that happens to
// end in .jsonl are left out.
TEST(ClaudeListing, WalksTheStoreAndLeavesUnusableFilesOut)
{
  test::TempHome temp;
  const test::ClaudeStoreBuilder store(temp.home);
  const std::vector<std::string> session = {bare("permission-mode"), user("first", 1)};
  store.add_transcript("-w-app", "one.jsonl", session);
  store.add_transcript("-w-app", "agent-1.jsonl", session);
  store.add_raw("-w-app", "empty.jsonl", "");
  // The first line is cut short, but the record after it still makes this a session.
  store.add_transcript("-w-app", "broken.jsonl", {"{", user("p")});
  store.add_transcript("-w-app", "notes.txt", session);
  const auto sidecar = store.add_sidecar("-w-app", "one");
  test::write_text(sidecar / "side.jsonl", user("in sidecar") + "\n");
  test::write_text(sidecar / "subagents" / "deep.jsonl", user("too deep") + "\n");
  std::filesystem::create_directories(store.projects() / "-w-app" / "dir.jsonl");
  store.add_transcript("-w-other", "two.jsonl", session);

  std::vector<SessionSummary> list = list_claude_sessions(ProviderEnv{temp.home, nullptr});
  std::vector<std::string> paths;
  for (const SessionSummary& s : list) {
    ASSERT_TRUE(s.source_path);
    paths.push_back(
      std::filesystem::path(*s.source_path).lexically_relative(store.projects()).string());
  }
  // Sorting keeps the comparison independent of the order in which the folders are walked.
  std::sort(paths.begin(), paths.end());
  // A line that does not parse hides no session.
  EXPECT_EQ(paths, (std::vector<std::string>{"-w-app/broken.jsonl", "-w-app/empty.jsonl", "-w-app/one.jsonl",
                                             "-w-app/one/side.jsonl", "-w-other/two.jsonl"}));
  const auto empty = std::find_if(list.begin(), list.end(), [](const SessionSummary& s) {
    return s.id == "empty";
  });
  ASSERT_NE(empty, list.end());
  // An empty file is still listed: its id comes from the file name, and besides the source path
  // nothing else is known.
  EXPECT_EQ(*empty, (SessionSummary{std::nullopt, "empty", std::nullopt, std::nullopt,
                                    (store.projects() / "-w-app" / "empty.jsonl").string()}));
}

TEST(ClaudeListing, MissingStoreIsEmpty)
{
  test::TempHome temp;
  EXPECT_TRUE(list_claude_sessions(ProviderEnv{temp.home, nullptr}).empty());
  // Here the home folder itself does not exist, which must also give an empty list and not an
  // error.
  EXPECT_TRUE(list_claude_sessions(ProviderEnv{temp.home / "nowhere", nullptr}).empty());
}

// Permissions bind root only once it runs as another user, so the listing runs as
// "nobody" in a child process whose exit status carries the verdict.
TEST(ClaudeListing, UnreadableFoldersAndFilesAreLeftOutForAnotherUser)
{
  // A process without root rights can neither become another user nor stand in for one, so the
  // test is skipped.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to change user";
  }
  test::TempHome temp;
  test::ClaudeStoreBuilder store(temp.home);
  const fs::path seen = store.add_transcript("-w-a", "seen.jsonl", {user("hello")});
  const fs::path locked_file = store.add_transcript("-w-a", "locked.jsonl", {user("hidden")});
  store.add_transcript("-w-b", "inside.jsonl", {user("hidden")});
  // Opens the project folder and each folder above it up to the temporary root, so that the other
  // user can reach seen.jsonl. Without this a closed parent would hide everything and the test
  // would fail for the wrong reason. The folder -w-b is not on this path and is closed afterwards.
  for (fs::path dir = seen.parent_path(); dir != temp.root.parent_path(); dir = dir.parent_path()) {
    ::chmod(dir.c_str(), 0755);
  }
  ::chmod(locked_file.c_str(), 0);
  ::chmod((store.projects() / "-w-b").c_str(), 0);
  constexpr uid_t k_nobody = 65534;
  // The group is changed before the user, because once root is given up the group can no longer be
  // changed. The child leaves through _Exit, which runs no destructors, so it does not remove the
  // temporary folder its parent still uses.
  EXPECT_EXIT(
    {
      if (::setgid(k_nobody) != 0 || ::setuid(k_nobody) != 0) {
        // A status of its own tells a failed change of user from a wrong listing, which exits with
        // 1.
        std::_Exit(3);
      }
      const std::vector<SessionSummary> list = list_claude_sessions(ProviderEnv{temp.home, nullptr});
      const bool only_seen = list.size() == 1 && list[0].source_path == path_to_text(seen);
      std::_Exit(only_seen ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
  ::chmod((store.projects() / "-w-b").c_str(), 0755);
}

} // namespace
} // namespace quinvel
