#include "providers/claude/operations.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "support/claude_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

const std::string k_permission = R"({"permissionMode":"default","sessionId":"s","type":"permission-mode"})";
const std::string k_user = R"({"type": "user",  "sessionId":"s", "message":{"role":"user","content":"hi"}})";

TEST(ClaudeRetitle, RewritesOnlyTitleRecords)
{
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
    {"replaces the title and keeps other lines byte for byte",
     k_permission + "\n" + R"({"type":"custom-title", "sessionId":"s","customTitle":"Old","z":1})" +
       "\n" + k_user + "\n",
     k_permission + "\n" + R"({"customTitle":"New","sessionId":"s","type":"custom-title","z":1})" +
       "\n" + k_user + "\n"},
    {"every title record gets the new title",
     R"({"type":"custom-title"})" "\n" + k_user + "\n" + R"({"type":"custom-title","customTitle":5})",
     R"({"customTitle":"New","type":"custom-title"})" "\n" + k_user + "\n" +
       R"({"customTitle":"New","type":"custom-title"})" "\n"},
    {"inserts after the first permission record, with the given id",
     k_user + "\n" + k_permission + "\n" + k_permission + "\n",
     k_user + "\n" + k_permission + "\n" +
       R"({"customTitle":"New","sessionId":"given","type":"custom-title"})" "\n" + k_permission +
       "\n"},
    {"inserts as the first line without a permission record",
     k_user + "\n",
     R"({"customTitle":"New","sessionId":"given","type":"custom-title"})" "\n" + k_user + "\n"},
    {"line ends become \\n, blank lines go, one final \\n",
     k_user + "\r\n\r\n  \n" + k_permission + "\r\n\n",
     k_user + "\n" + k_permission + "\n" +
       R"({"customTitle":"New","sessionId":"given","type":"custom-title"})" "\n"},
    {"an empty transcript gets the title record alone",
     "",
     R"({"customTitle":"New","sessionId":"given","type":"custom-title"})" "\n"},
  };
  for (const Case& c : cases) {
    const Result<std::string> out = retitle_claude_transcript(c.text, "given", "New");
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

class ClaudeStoreTest : public ::testing::Test {
protected:
  ProviderEnv env() const { return ProviderEnv{temp.home, nullptr}; }
  fs::path folder() const { return store.projects() / "-w-app"; }

  test::TempHome temp;
  test::ClaudeStoreBuilder store{temp.home};
};

TEST_F(ClaudeStoreTest, RenameReplacesTheTranscript)
{
  const fs::path path = store.add_transcript("-w-app", "s.jsonl", {k_permission, k_user});
  store.add_sidecar("-w-app", "s");
  ASSERT_TRUE(rename_claude_session(env(), "s", "  Spaced  "));
  EXPECT_EQ(test::read_text(path),
            k_permission + "\n" +
              R"({"customTitle":"  Spaced  ","sessionId":"s","type":"custom-title"})" "\n" +
              k_user + "\n");
  EXPECT_TRUE(fs::is_directory(folder() / "s" / "subagents"));
  // No temporary file is left beside the transcript.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);
}

TEST_F(ClaudeStoreTest, RenameFailuresLeaveTheTranscript)
{
  const std::string broken = k_permission + "\n{oops\n";
  const fs::path path = store.add_raw("-w-app", "b.jsonl", broken);
  const Result<void> renamed = rename_claude_session(env(), "b", "New");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().display(), json::parse("{oops").error().display());
  EXPECT_EQ(test::read_text(path), broken);

  store.add_raw("-w-app", "u.jsonl", "{\"a\":\"\xC3\x28\"}\n");
  EXPECT_EQ(rename_claude_session(env(), "u", "New").error().display(),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(rename_claude_session(env(), "zzz", "New").error().display(),
            "Claude session not found: zzz");
}

TEST_F(ClaudeStoreTest, RemoveDeletesTranscriptAndSidecar)
{
  const fs::path path = store.add_transcript("-w-app", "s.jsonl", {k_user});
  const fs::path sidecar = store.add_sidecar("-w-app", "s");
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
  fs::create_directory_symlink(outside, folder() / "s");
  ASSERT_TRUE(remove_claude_session(env(), "s"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "s")));
  EXPECT_EQ(test::read_text(outside / "data.txt"), "keep");

  // A directory named like a transcript is not unlinked, and nothing else goes.
  const fs::path dir = folder() / "d.jsonl";
  fs::create_directories(dir);
  const fs::path sidecar = store.add_sidecar("-w-app", "d");
  const Result<void> removed = remove_claude_session(env(), "d");
  ASSERT_FALSE(removed);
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
  EXPECT_EQ((test::read_text(a) == original) + (test::read_text(b) == original), 1);

  ASSERT_TRUE(remove_claude_session(env(), "s"));
  EXPECT_EQ(fs::exists(a) + fs::exists(b), 1);
  // The one left is the one rename did not touch: both follow the same walk.
  EXPECT_EQ(test::read_text(fs::exists(a) ? a : b), original);
}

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
