/*
 * Builds small trees in a temporary home, runs walk_dir over them and checks which entries reach
 * the callback, in what order and at what depth. The walk helper turns callback entries into Visit
 * records with paths relative to the root, so the tests compare short strings and counts.
 * Permission handling takes two tests, because root ignores folder modes: one runs as an ordinary
 * user, the other starts as root and gives up its rights in a child process. For a given user, one
 * of the two is skipped.
 */
#include "platform/fs_walk.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_home.hpp"

namespace quinvel {
namespace {

namespace fs = std::filesystem;

struct Visit {
  std::string rel;  // relative to the root, "." for the root
  int depth;
  bool is_dir;
};

// Each entry is recorded before the stop decision, so the entry that reaches stop_after is still
// returned: with stop_after 2, the second push makes the size 2 and the callback answers stop.
// lexically_relative works on the path text alone, so links are not resolved when the names are
// made relative.
std::vector<Visit> walk(const fs::path& root, int max_depth, std::size_t stop_after = SIZE_MAX)
{
  std::vector<Visit> out;
  walk_dir(root, max_depth, [&](const WalkEntry& e) {
    out.push_back({e.path.lexically_relative(root).string(), e.depth, e.is_dir});
    return out.size() >= stop_after ? WalkControl::stop : WalkControl::next;
  });
  return out;
}

TEST(FsWalk, FolderComesBeforeItsContentsInListingOrder)
{
  test::TempHome home;
  const fs::path root = home.root / "store";
  test::write_text(root / "p1" / "s1.jsonl", "");
  test::write_text(root / "p1" / "s1" / "side.jsonl", "");
  test::write_text(root / "p2" / "s2.jsonl", "");
  test::write_text(root / "top.txt", "");

  const auto visits = walk(root, 10);
  // The root, p1, p1/s1.jsonl, p1/s1, p1/s1/side.jsonl, p2, p2/s2.jsonl and top.txt make eight.
  ASSERT_EQ(visits.size(), 8U);
  EXPECT_EQ(visits[0].rel, ".");
  EXPECT_EQ(visits[0].depth, 0);
  EXPECT_TRUE(visits[0].is_dir);
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < visits.size(); ++i) {
    at[visits[i].rel] = i;
    // Depth is the number of slashes plus one: "p1/s1/side.jsonl" has two slashes and depth 3. The
    // root needs its own case, since "." has no slash and would come out as 1.
    EXPECT_EQ(visits[i].depth, visits[i].rel == "." ? 0 : static_cast<int>(std::count(
                                 visits[i].rel.begin(), visits[i].rel.end(), '/')) + 1);
  }
  // Depth first: each folder's whole subtree follows it directly.
  EXPECT_EQ(at["p1/s1"] + 1, at["p1/s1/side.jsonl"]);
  // Only "later than" can be asked here, as the file system may list the folder s1 and its
  // contents before s1.jsonl. Folders with a single child allow the exact "+ 1" check.
  EXPECT_LT(at["p1"], at["p1/s1.jsonl"]);
  EXPECT_EQ(at["p2"] + 1, at["p2/s2.jsonl"]);
  EXPECT_TRUE(visits[at["p1/s1"]].is_dir);
  EXPECT_FALSE(visits[at["top.txt"]].is_dir);

  // Siblings come in the order the file system lists them, not sorted.
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(root)) {
    listed.push_back(e.path().filename().string());
  }
  std::vector<std::string> walked;
  for (const Visit& v : visits) {
    if (v.depth == 1) {
      walked.push_back(v.rel);
    }
  }
  EXPECT_EQ(walked, listed);
}

TEST(FsWalk, DepthLimitAndEarlyStop)
{
  test::TempHome home;
  const fs::path root = home.root / "d";
  test::write_text(root / "a" / "b" / "c" / "deep.txt", "");
  struct Case {
    int max_depth;
    std::size_t expected;
  };
  // The tree is one chain of five entries, d, a, b, c and deep.txt, at depths 0 to 4. A limit of n
  // therefore gives n + 1 entries until the chain runs out at five.
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{9, 5}}) {
    const auto visits = walk(root, c.max_depth);
    EXPECT_EQ(visits.size(), c.expected) << c.max_depth;
    for (const Visit& v : visits) {
      EXPECT_LE(v.depth, c.max_depth);
    }
  }
  EXPECT_EQ(walk(root, 9, 2).size(), 2U);
  EXPECT_TRUE(walk(home.root / "missing", 3).empty());
}

TEST(FsWalk, LinksAreYieldedButNotEntered)
{
  test::TempHome home;
  const fs::path target = home.root / "target";
  test::write_text(target / "inside.txt", "");
  const fs::path root = home.root / "root";
  fs::create_directories(root);
  fs::create_directory_symlink(target, root / "linked");
  fs::create_directory_symlink(target, home.root / "root-link");

  const auto visits = walk(root, 5);
  ASSERT_EQ(visits.size(), 2U);
  EXPECT_EQ(visits[1].rel, "linked");
  // A link to a folder counts as a non-folder, and inside.txt would be a third entry if the walk
  // went through it.
  EXPECT_FALSE(visits[1].is_dir);

  // The root itself is followed when it is a link.
  const auto through_root = walk(home.root / "root-link", 5);
  ASSERT_EQ(through_root.size(), 2U);
  EXPECT_EQ(through_root[1].rel, "inside.txt");
}

TEST(FsWalk, UnreadableFolderIsSkipped)
{
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind root";
  }
  test::TempHome home;
  const fs::path root = home.root / "r";
  test::write_text(root / "locked" / "hidden.txt", "");
  test::write_text(root / "open" / "seen.txt", "");
  ::chmod((root / "locked").c_str(), 0);
  const auto visits = walk(root, 5);
  ::chmod((root / "locked").c_str(), 0755);
  std::vector<std::string> rels;
  for (const Visit& v : visits) {
    rels.push_back(v.rel);
  }
  // Only the contents are checked; whether the locked folder itself is yielded is left open.
  EXPECT_EQ(std::count(rels.begin(), rels.end(), "open/seen.txt"), 1);
  EXPECT_EQ(std::count(rels.begin(), rels.end(), "locked/hidden.txt"), 0);
}

// As root, permissions bind only once the walk runs as an ordinary user: drop to
// "nobody" in a child process and let its exit status carry the verdict.
TEST(FsWalk, UnreadableFolderIsSkippedWhenRunAsAnotherUser)
{
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to change user; the test above covers an ordinary user";
  }
  test::TempHome home;
  const fs::path root = home.root / "r";
  test::write_text(root / "locked" / "hidden.txt", "");
  test::write_text(root / "open" / "seen.txt", "");
  // The child needs search permission on these folders to reach the tree once it is no longer
  // root.
  for (const fs::path& dir : {home.root, root, root / "open"}) {
    ::chmod(dir.c_str(), 0755);
  }
  ::chmod((root / "locked").c_str(), 0);
  constexpr uid_t k_nobody = 65534;
  // The statement runs in a child process, so the change of user does not touch the test process.
  // The group must change first, because after setuid the process has no right to change it. Exit
  // status 3 means the user change failed, 1 a wrong walk and 0 success.
  EXPECT_EXIT(
    {
      if (::setgid(k_nobody) != 0 || ::setuid(k_nobody) != 0) {
        std::_Exit(3);
      }
      int seen = 0;
      int hidden = 0;
      for (const Visit& v : walk(root, 5)) {
        seen += v.rel == "open/seen.txt" ? 1 : 0;
        hidden += v.rel == "locked/hidden.txt" ? 1 : 0;
      }
      std::_Exit(seen == 1 && hidden == 0 ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
  ::chmod((root / "locked").c_str(), 0755);
}

} // namespace
} // namespace quinvel
