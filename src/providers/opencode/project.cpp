/*
 * Finds which project a directory belongs to, working on a list of id and worktree pairs. The list
 * comes from the database or from the JSON files of the storage folder, and the matcher does not
 * need to know which. Paths are compared as text, and the git top level is asked for through a
 * callback, only once the exact comparison has failed.
 */
#include "providers/opencode/store.hpp"

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/sqlite.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// True when `worktree` is a folder above `directory`, compared as text by components.
bool is_ancestor(std::string_view worktree, std::string_view directory)
{
  // The length test rules out equal paths and keeps the index below in range. With worktree
  // "/a/b", "/a/b/c" passes because the character at index 4 is a slash, while "/a/bc" fails
  // there.
  if (worktree.empty() || worktree.size() >= directory.size() || !directory.starts_with(worktree)) {
    return false;
  }
  return worktree.back() == '/' || directory[worktree.size()] == '/';
}

const OpenCodeProject* with_worktree(const std::vector<OpenCodeProject>& projects,
                                     std::string_view worktree)
{
  for (const OpenCodeProject& p : projects) {
    if (p.worktree == worktree) {
      return &p;
    }
  }
  return nullptr;
}

} // namespace

std::optional<std::string> opencode_match_project(
  const std::vector<OpenCodeProject>& projects, std::string_view directory,
  const std::function<std::optional<std::string>()>& git_toplevel)
{
  if (const OpenCodeProject* exact = with_worktree(projects, directory)) {
    return exact->id;
  }
  // OpenCode files a session of a folder inside a repository under the repository's
  // project, so it is listed there and in every folder of it.
  const std::optional<std::string> top = git_toplevel();
  // Outside a repository the search for an ancestor is skipped too, so only an exact worktree can
  // match.
  if (!top) {
    return std::nullopt;
  }
  if (const OpenCodeProject* repo = with_worktree(projects, *top)) {
    return repo->id;
  }
  const OpenCodeProject* nearest = nullptr;
  for (const OpenCodeProject& p : projects) {
    // The longest worktree wins: for "/w/app/src", "/w/app" beats "/w". The global project is left
    // out here, though the two exact lookups above can still return it.
    if (p.id != k_opencode_global_project && is_ancestor(p.worktree, directory) &&
        (nearest == nullptr || p.worktree.size() > nearest->worktree.size())) {
      nearest = &p;
    }
  }
  return nearest != nullptr ? std::optional<std::string>(nearest->id) : std::nullopt;
}

std::optional<std::string> opencode_git_toplevel(std::string_view directory)
{
  return git_output_trimmed({"-C", std::string(directory), "rev-parse", "--show-toplevel"});
}

Result<std::vector<OpenCodeProject>> opencode_db_projects(SqliteDb& db)
{
  QV_TRY_ASSIGN(SqliteStatement stmt, SqliteStatement::prepare(db, "SELECT id, worktree FROM project"));
  std::vector<OpenCodeProject> out;
  for (;;) {
    QV_TRY_ASSIGN(const bool row, stmt.step());
    if (!row) {
      return out;
    }
    auto id = stmt.column_text(0);
    auto worktree = stmt.column_text(1);
    if (id && worktree) {
      out.push_back(OpenCodeProject{.id = std::move(*id), .worktree = std::move(*worktree)});
    }
  }
}

std::vector<OpenCodeProject> opencode_storage_projects(const std::filesystem::path& storage)
{
  std::vector<OpenCodeProject> out;
  // A folder that cannot be listed gives an empty list, not an error.
  auto entries = list_dir(storage / "project");
  if (!entries) {
    return out;
  }
  for (const std::filesystem::path& entry : *entries) {
    if (!opencode_has_json_extension(entry)) {
      continue;
    }
    auto text = read_text_file(entry);
    // A read failure is carried over into value, so the one test below skips unreadable and
    // malformed files alike.
    auto value = text ? json::parse(*text) : fail(text.error());
    if (!value) {
      continue;
    }
    const std::string* id = value->string_at("id");
    const std::string* worktree = value->string_at("worktree");
    // The id names the folder the session file goes to.
    if (id != nullptr && worktree != nullptr && is_plain_component(*id)) {
      out.push_back(OpenCodeProject{.id = *id, .worktree = *worktree});
    }
  }
  return out;
}

} // namespace quinvel
