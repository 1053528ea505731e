#include <gtest/gtest.h>

#include "providers/opencode/store.hpp"
#include "support/claude_store.hpp"
#include "test_env.hpp"

namespace quinvel {
namespace {

using test::OpenCodeHome;

TEST(OpenCodeProject, MatchesAsOpenCodeFilesItsOwnSessions)
{
  const std::vector<OpenCodeProject> projects = {
    {"global", "/"},
    {"repo", "/code/repo"},
    {"inner", "/code/repo/packages/inner"},
    {"other", "/code/repository"},
  };
  struct Case {
    std::string directory;
    std::optional<std::string> toplevel; // what git says; nothing outside a repository
    std::optional<std::string> project;
  };
  const Case cases[] = {
    {"/code/repo", "/code/repo", "repo"},
    // A subfolder belongs to its repository's project.
    {"/code/repo/src/deep", "/code/repo", "repo"},
    // The repository's top level wins over a nearer project inside it.
    {"/code/repo/packages/inner/src", "/code/repo", "repo"},
    // Without a project at the top level, the nearest one above the folder.
    {"/code/repo/packages/inner/src", "/code", "inner"},
    {"/code/repo/src", "/elsewhere", "repo"},
    // Names that only share a prefix are no ancestors.
    {"/code/repo-two", "/code/repo-two", std::nullopt},
    // Outside a repository only the folder's own project counts.
    {"/code/repo/src", std::nullopt, std::nullopt},
    {"/code/repository", std::nullopt, "other"},
    {"/", std::nullopt, "global"},
    {"/tmp/x", "/tmp/x", std::nullopt},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const auto toplevel = [&] {
      asked = true;
      return c.toplevel;
    };
    EXPECT_EQ(opencode_match_project(projects, c.directory, toplevel), c.project) << c.directory;
    // A folder that is a project's own never runs git.
    if (c.directory == "/code/repo" || c.directory == "/code/repository" || c.directory == "/") {
      EXPECT_FALSE(asked) << c.directory;
    }
  }
}

// A store with a project OpenCode made for a git repository, and where a session
// written for a folder inside it lands, with and without a database.
TEST(OpenCodeProject, SessionOfAFolderInARepositoryGoesToItsProject)
{
  for (bool with_db : {true, false}) {
    OpenCodeHome h;
    const std::filesystem::path repo = h.temp.root / "repo";
    test::make_git_repo(repo, "main");
    std::filesystem::create_directories(repo / "src");
    const std::filesystem::path canonical = std::filesystem::canonical(repo);
    if (with_db) {
      test::create_opencode_db(h.temp.home);
      test::opencode_exec(h.temp.home, "INSERT INTO project (id, worktree, vcs, time_created, "
                                       "time_updated, sandboxes) VALUES ('prj_repo', '" +
                                         canonical.string() + "', 'git', 1, 1, '[]')");
    } else {
      test::write_text(h.storage() / "project" / "prj_repo.json",
                       R"({"id":"prj_repo","worktree":")" + canonical.string() + R"("})");
    }
    QuinvelSession s;
    s.session.title = "T";
    for (const std::filesystem::path& dir : {canonical / "src", h.temp.work}) {
      auto id = h.provider.write_session(h.env, s, dir);
      ASSERT_TRUE(id) << id.error().display();
      const std::string expected = dir == h.temp.work ? "global" : "prj_repo";
      if (with_db) {
        EXPECT_EQ(test::opencode_query(h.temp.home,
                                       "SELECT project_id FROM session WHERE id = '" + *id + "'"),
                  (std::vector<test::OpenCodeRow>{{expected}}))
          << dir;
      } else {
        EXPECT_TRUE(std::filesystem::exists(h.storage() / "session" / expected / (*id + ".json")))
          << dir;
      }
    }
    if (with_db) {
      EXPECT_EQ(test::opencode_query(h.temp.home, "SELECT id FROM project ORDER BY id"),
                (std::vector<test::OpenCodeRow>{{"global"}, {"prj_repo"}}));
    } else {
      // The repository's project file is OpenCode's; only the missing global one is added.
      EXPECT_EQ(test::snapshot_tree(h.storage() / "project").size(), 2u);
    }
  }
}

} // namespace
} // namespace quinvel
