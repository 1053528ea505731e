/*
 * Renames and removes sessions in a Claude store built under a temporary home, then compares the
 * files on disk byte by byte or by existence. Both operations look through the project folders for
 * a transcript whose stem is the given id. Rename appends two title records to it, while remove
 * deletes it together with the sidecar, the folder of the same stem. Further tests cover a second
 * writer, ids that are no plain names, symbolic links and a store that is absent.
 */
#include "providers/claude/operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "support/claude_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

const std::string k_permission = R"({"permissionMode":"default","sessionId":"s","type":"permission-mode"})";
// The uneven spacing is deliberate test data: a rename that parsed this line and wrote it out
// again would change its bytes and fail the comparison.
const std::string k_user = R"({"type": "user",  "sessionId":"s", "message":{"role":"user","content":"hi"}})";

// GoogleTest builds a new fixture for each test, so no test sees the files of another.
class ClaudeStoreTest : public ::testing::Test {
protected:
  ProviderEnv env() const { return ProviderEnv{temp.home, nullptr}; }
  fs::path folder() const { return store.projects() / "-w-app"; }

  // Must stay ahead of store, which is initialized from temp.home; members are set up in the order
  // of their declaration.
  test::TempHome temp;
  test::ClaudeStoreBuilder store{temp.home};
};

// A rename appends the title records, as Claude Code's /rename does, and leaves every
// byte before them as it was, whatever those bytes are.
TEST_F(ClaudeStoreTest, RenameAppendsTheTitleRecords)
{
  // What one rename adds: the same title under two types, with the spaces around it kept.
  const std::string records =
    R"({"customTitle":"  Spaced  ","sessionId":"s","type":"custom-title"})" "\n"
    R"({"agentName":"  Spaced  ","sessionId":"s","type":"agent-name"})" "\n";
  struct Case {
    std::string name;
    std::string before;
    std::string appended;
  };
  // The expected file is always before + appended. Where the old text lacks a final line end,
  // appended starts with one, or else the first title record would run into the last line. An
  // empty file needs none.
  const Case cases[] = {
    {"after the last line", k_permission + "\n" + k_user + "\n", records},
    {"a last line without its end gets one first", k_permission + "\n" + k_user, "\n" + records},
    {"an empty transcript", "", records},
    {"old title records, CRLF and blank lines stay",
     R"({"type":"custom-title", "customTitle":"Old"})" "\r\n\r\n  \n" + k_user + "\r\n", records},
    {"lines that are not JSON or not text stay", "{oops\n\"\xC3\x28\"\n{\"torn\":", "\n" + records},
  };
  for (const Case& c : cases) {
    const fs::path path = store.add_raw("-w-app", "s.jsonl", c.before);
    store.add_sidecar("-w-app", "s");
    ASSERT_TRUE(rename_claude_session(env(), "s", "  Spaced  ")) << c.name;
    EXPECT_EQ(test::read_text(path), c.before + c.appended) << c.name;
    EXPECT_TRUE(fs::is_directory(folder() / "s" / "subagents")) << c.name;
    // Nothing is left beside the transcript.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2) << c.name;
  }
}

// The records carry the id passed in, which is the file's stem, and not the "other" found inside.
// The control byte 1b and the quotes in the title must come out as JSON escapes.
TEST_F(ClaudeStoreTest, RenameTitlesUseTheGivenId)
{
  const fs::path path = store.add_transcript("-w-app", "given.jsonl",
                                             {R"({"type":"user","sessionId":"other"})"});
  ASSERT_TRUE(rename_claude_session(env(), "given", "T \x1b \"q\""));
  EXPECT_EQ(test::read_text(path),
            R"({"type":"user","sessionId":"other"})" "\n"
            R"({"customTitle":"T \u001b \"q\"","sessionId":"given","type":"custom-title"})" "\n"
            R"({"agentName":"T \u001b \"q\"","sessionId":"given","type":"agent-name"})" "\n");
}

// Claude Code appends to a session it has open at any time; a rename in between must
// not take any of those lines away, nor split one.
TEST_F(ClaudeStoreTest, RenameLosesNothingAnotherWriterAppends)
{
  const fs::path path = store.add_transcript("-w-app", "s.jsonl", {k_permission});
  constexpr int k_lines = 300;
  constexpr int k_renames = 30;
  // Opens the file once and keeps it open. If a rename replaced the file instead of appending,
  // later lines would go to the old one and be missing below. The 300 pauses of 200 microseconds
  // stretch the writing over at least 60 milliseconds, so that the renames can fall in between.
  std::thread writer([&] {
    Result<OutputFile> out = OutputFile::open(path, OutputFile::Mode::append);
    // Inside the thread a failed assertion leaves only this lambda; the checks after the join then
    // find the lines missing.
    ASSERT_TRUE(out);
    for (int i = 0; i < k_lines; ++i) {
      ASSERT_TRUE(out->write(R"({"type":"user","n":)" + std::to_string(i) + "}\n"));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < k_renames; ++i) {
    ASSERT_TRUE(rename_claude_session(env(), "s", "Title " + std::to_string(i)));
  }
  writer.join();
  std::vector<int> seen;
  int titles = 0;
  for (const std::string& line : test::split_lines(test::read_text(path))) {
    const Result<json::Value> record = json::parse(line);
    // Two writes mixed into one line would no longer parse.
    ASSERT_TRUE(record) << line;
    // The permission record has no "n" and another type, so it lands in neither count. The
    // agent-name records are not counted either, which leaves one title per rename.
    if (const json::Value* n = record->find("n")) {
      seen.push_back(static_cast<int>(*n->if_uint()));
    } else if (*record->string_at("type") == "custom-title") {
      ++titles;
    }
  }
  std::vector<int> all(k_lines);
  std::iota(all.begin(), all.end(), 0);
  // Numbers 0 to 299 in order: nothing lost, doubled or swapped.
  EXPECT_EQ(seen, all);
  EXPECT_EQ(titles, k_renames);
}

TEST_F(ClaudeStoreTest, RenameFailures)
{
  // A directory named like a transcript is not one to append to.
  fs::create_directories(folder() / "d.jsonl");
  EXPECT_EQ(rename_claude_session(env(), "zzz", "New").error().display(),
            "Claude session not found: zzz");
  EXPECT_EQ(rename_claude_session(env(), "d", "New").error().display(), "Not a regular file");
}

TEST_F(ClaudeStoreTest, RemoveDeletesTranscriptAndSidecar)
{
  const fs::path path = store.add_transcript("-w-app", "s.jsonl", {k_user});
  const fs::path sidecar = store.add_sidecar("-w-app", "s");
  // A file two levels down makes sure the sidecar is removed with its contents.
  test::write_text(sidecar / "tool-results" / "r.txt", "x");
  const fs::path other = store.add_transcript("-w-app", "t.jsonl", {k_user});
  const fs::path bare = store.add_transcript("-w-app", "bare.jsonl", {k_user});

  ASSERT_TRUE(remove_claude_session(env(), "s"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(sidecar));
  EXPECT_TRUE(fs::exists(other));
  // Without a sidecar only the transcript goes.
  ASSERT_TRUE(remove_claude_session(env(), "bare"));
  EXPECT_FALSE(fs::exists(bare));
}

TEST_F(ClaudeStoreTest, RemoveRefusesIdsThatNameAFolder)
{
  // Stray files whose stems are "." and ".." would otherwise name the project folder
  // and the projects folder as their sidecars.
  store.add_transcript("-w-app", "..jsonl", {k_user});
  store.add_transcript("-w-app", "...jsonl", {k_user});
  const fs::path keep = store.add_transcript("-w-app", "keep.jsonl", {k_user});
  // Besides the dots, these are the empty id and ids with a separator. "-w-app/keep" would lead
  // from the projects folder to a real transcript. Each is answered like an unknown id.
  for (const std::string id : {".", "..", "", "-w-app/keep", "..\\x"}) {
    const Result<void> removed = remove_claude_session(env(), id);
    ASSERT_FALSE(removed) << id;
    EXPECT_EQ(removed.error().display(), "Claude session not found: " + id);
  }
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(folder() / "..jsonl"));
}

TEST_F(ClaudeStoreTest, RemoveNeverFollowsOrRemovesDirectories)
{
  const fs::path outside = temp.work / "precious";
  test::write_text(outside / "data.txt", "keep");
  store.add_transcript("-w-app", "s.jsonl", {k_user});
  // The sidecar is a link to a folder elsewhere. The link has to go, and what it points to has to
  // stay.
  fs::create_directory_symlink(outside, folder() / "s");
  ASSERT_TRUE(remove_claude_session(env(), "s"));
  // symlink_status looks at the link itself, so a link left dangling would still be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "s")));
  EXPECT_EQ(test::read_text(outside / "data.txt"), "keep");

  // A directory named like a transcript is not unlinked, and nothing else goes.
  const fs::path dir = folder() / "d.jsonl";
  fs::create_directories(dir);
  const fs::path sidecar = store.add_sidecar("-w-app", "d");
  const Result<void> removed = remove_claude_session(env(), "d");
  ASSERT_FALSE(removed);
  // The transcript cannot be unlinked, and the sidecar is still there afterwards, so a failed
  // removal does not leave half a session.
  EXPECT_EQ(removed.error().display(),
            "Failed to remove session file: " + dir.string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_directory(sidecar));
}

TEST_F(ClaudeStoreTest, SameNameInTwoFoldersActsOnTheFirstOnly)
{
  const fs::path a = store.add_transcript("-w-a", "s.jsonl", {k_permission, k_user});
  const fs::path b = store.add_transcript("-w-b", "s.jsonl", {k_permission, k_user});
  const std::string original = k_permission + "\n" + k_user + "\n";
  ASSERT_TRUE(rename_claude_session(env(), "s", "New"));
  // Directory order is unspecified, so the test does not say which copy is changed. Adding the two
  // booleans checks that exactly one still has its old text.
  EXPECT_EQ((test::read_text(a) == original) + (test::read_text(b) == original), 1);

  ASSERT_TRUE(remove_claude_session(env(), "s"));
  EXPECT_EQ(fs::exists(a) + fs::exists(b), 1);
  // The one left is the one rename did not touch: both follow the same walk.
  EXPECT_EQ(test::read_text(fs::exists(a) ? a : b), original);
}

// Does without the fixture, because the first two checks need a home in which no store has been
// built. Once a transcript is added, the error names the missing session instead of the missing
// directory.
TEST(ClaudeRemoveRename, MissingStoreOrSession)
{
  test::TempHome temp;
  const ProviderEnv env{temp.home, nullptr};
  EXPECT_EQ(remove_claude_session(env, "s").error().display(),
            "Claude projects directory not found");
  EXPECT_EQ(rename_claude_session(env, "s", "t").error().display(),
            "Claude projects directory not found");
  test::ClaudeStoreBuilder(temp.home).add_transcript("-w", "a.jsonl", {k_user});
  EXPECT_EQ(remove_claude_session(env, "b").error().display(), "Claude session not found: b");
}

} // namespace
} // namespace quinvel
