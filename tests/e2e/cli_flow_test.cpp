/*
 * Drives one session through its life in Claude Code's store, using the binary for each step and
 * one shared home and working directory. The id that import prints is the key for the later
 * export, rename and remove commands, so the steps depend on their order and the early ones use
 * ASSERT. Output is compared as text, and the exported files are checked on disk.
 */
#include <gtest/gtest.h>

#include "format/quelt_reader.hpp"
#include "format/quelt_writer.hpp"
#include "model/session.hpp"
#include "support/run_binary.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

// A session written into Claude Code by import, then listed, exported under relative
// names, renamed and removed, all through the binary.
TEST(CliFlow, ImportListExportRenameRemove)
{
  TempHome dir;
  const RunOptions in_work{dir.work, dir.home};
  QuinvelSession s;
  s.meta = make_read_meta("codex", "orig-1", UtcTime{1'700'000'000, 0});
  s.session.id = "orig-1";
  s.session.title = "Flow title";
  s.session.project_dir = dir.work.string();
  QuinvelMessage m;
  m.id = "m1";
  m.role = Role::user;
  m.content.push_back(TextBlock{"hello there"});
  m.timestamp = UtcTime{1'700'000'000, 0};
  s.messages.push_back(m);
  ASSERT_TRUE(write_quelt_file((dir.work / "in.quelt").string(), s));

  // The bare file name resolves against the child's working directory, where in.quelt was just
  // written.
  const RunResult imported = run_quinvel({"import", "claude", "in.quelt"}, in_work);
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::string prefix = "Imported session into Claude Code: ";
  ASSERT_TRUE(imported.out.starts_with(prefix)) << imported.out;
  // The id runs from the end of the prefix to the first newline. The prefix is 35 characters, so a
  // 36-character id puts the newline at 71 and the length is 71 - 35 = 36.
  const std::string id = imported.out.substr(prefix.size(), imported.out.find('\n') - prefix.size());
  EXPECT_EQ(imported.out, prefix + id + "\nResume with: claude --resume " + id + "\n");

  // Without --all the list covers the current workspace, so this also shows that the import filed
  // the session under the working directory.
  const RunResult listed = run_quinvel({"list", "--claude"}, in_work);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("\nClaude Code (1 sessions):\n  " + id + " | ")) << listed.out;
  EXPECT_TRUE(listed.out.ends_with("\nTotal: 1 sessions shown\n")) << listed.out;

  const RunResult exported = run_quinvel({"export", "claude", id}, in_work);
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "Exported to " + id + ".quelt and " + id + ".json\n");
  auto back = read_quelt_file((dir.work / (id + ".quelt")).string());
  ASSERT_TRUE(back) << back.error().display();
  // The file must name the Claude copy as its source, not the "codex" and "orig-1" that in.quelt
  // carried.
  EXPECT_EQ(back->meta.source_session_id, id);
  EXPECT_EQ(back->meta.source_provider, "claude");
  EXPECT_TRUE(fs::exists(dir.work / (id + ".json")));

  fs::create_directories(dir.work / "sub");
  const RunResult to_sub = run_quinvel({"export", "claude", id, "-o", "sub/x", "-f", "json"}, in_work);
  EXPECT_EQ(to_sub.out, "Exported to sub/x.json\n") << to_sub.err;
  EXPECT_TRUE(fs::exists(dir.work / "sub" / "x.json"));
  // The "=" form passes an empty value, which parses, unlike a bare -o at the end of the line. The
  // empty prefix leaves just the extension as the file name.
  const RunResult hidden = run_quinvel({"export", "claude", id, "--output=", "--format=quelt"}, in_work);
  EXPECT_EQ(hidden.out, "Exported to .quelt\n") << hidden.err;
  EXPECT_TRUE(fs::exists(dir.work / ".quelt"));

  const RunResult renamed = run_quinvel({"rename", "claude", id, "Renamed"}, in_work);
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Renamed session in Claude Code: " + id + " -> Renamed\n");

  const RunResult removed = run_quinvel({"remove", "claude", id}, in_work);
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed session from Claude Code: " + id + "\n");
  // With --all an empty answer means the session is gone, not merely outside the workspace.
  EXPECT_EQ(run_quinvel({"list", "--all", "--claude"}, in_work).out, "No sessions found.\n");
}

} // namespace
} // namespace quinvel::test
