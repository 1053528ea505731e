#include "providers/opencode/store.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"

namespace quinvel {

namespace {

// The files and folders one write creates, removed again unless the write completes:
// a session cut short would be imported by OpenCode as if it were whole.
class StorageWrite {
public:
  StorageWrite() = default;
  StorageWrite(const StorageWrite&) = delete;
  StorageWrite& operator=(const StorageWrite&) = delete;
  ~StorageWrite()
  {
    if (m_committed) {
      return;
    }
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) {
      (void)remove_file(*it);
    }
    for (auto it = m_dirs.rbegin(); it != m_dirs.rend(); ++it) {
      (void)remove_dir_tree(*it);
    }
  }

  // Creates the folder once; the topmost folder it had to make is this write's own.
  Result<void> make_dir(const std::filesystem::path& dir)
  {
    std::filesystem::path first_missing;
    for (std::filesystem::path p = dir; !p.empty() && !path_exists(p); p = p.parent_path()) {
      first_missing = p;
      if (p == p.parent_path()) {
        break;
      }
    }
    if (first_missing.empty()) {
      return {};
    }
    QV_TRY(create_dirs(dir));
    m_dirs.push_back(first_missing);
    return {};
  }

  // Whether a file goes with its folder (one named by an id of this write) or must be
  // removed on its own (in a folder others share).
  enum class Undo { with_folder, file };

  // A whole new file in a folder made before.
  Result<void> write_file(const std::filesystem::path& dir, std::string_view id,
                          const json::Value& object, Undo undo)
  {
    const std::filesystem::path file = dir / fmt::format("{}.json", id);
    QV_TRY(replace_file_atomically(file, opencode_storage_text(object)));
    if (undo == Undo::file) {
      m_files.push_back(file);
    }
    return {};
  }

  void commit() { m_committed = true; }

private:
  std::vector<std::filesystem::path> m_files;
  std::vector<std::filesystem::path> m_dirs;
  bool m_committed = false;
};

json::Value session_object(const OpenCodeWriteTarget& target, std::string_view project_id,
                           std::string_view title)
{
  json::Value s = json::Value::object();
  s.set("id", target.session_id);
  s.set("slug", opencode_new_slug());
  s.set("version", k_opencode_version);
  s.set("projectID", project_id);
  s.set("directory", target.directory);
  s.set("title", title);
  s["time"].set("created", target.now_ms);
  s["time"].set("updated", target.now_ms);
  return s;
}

// The project OpenCode files sessions of directories it has not opened under. Its first
// start drops sessions whose project it does not find as orphans.
json::Value global_project_object(std::int64_t now_ms)
{
  json::Value p = json::Value::object();
  p.set("id", k_opencode_global_project);
  p.set("worktree", "/");
  p.set("sandboxes", json::Value::array());
  p["time"].set("created", now_ms);
  p["time"].set("updated", now_ms);
  return p;
}

} // namespace

Result<void> opencode_write_storage_session(const std::filesystem::path& data_dir,
                                            const QuinvelSession& session,
                                            const OpenCodeWriteTarget& target,
                                            std::string_view title)
{
  const std::filesystem::path storage = opencode_storage_dir(data_dir);
  const std::optional<std::string> project =
    opencode_match_project(opencode_storage_projects(storage), target.directory,
                           [&] { return opencode_git_toplevel(target.directory); });
  const std::string project_id = project.value_or(std::string(k_opencode_global_project));

  StorageWrite write;
  const std::filesystem::path project_dir = storage / "project";
  if (!project && !path_exists(project_dir / fmt::format("{}.json", project_id))) {
    QV_TRY(write.make_dir(project_dir));
    QV_TRY(write.write_file(project_dir, project_id, global_project_object(target.now_ms),
                            StorageWrite::Undo::file));
  }
  const std::filesystem::path session_dir = storage / "session" / project_id;
  QV_TRY(write.make_dir(session_dir));
  QV_TRY(write.write_file(session_dir, target.session_id, session_object(target, project_id, title),
                          StorageWrite::Undo::file));

  const std::filesystem::path message_dir = storage / "message" / target.session_id;
  QV_TRY(write.make_dir(message_dir));
  const std::filesystem::path part_root = storage / "part";
  const auto store_message = [&](const OpenCodeMessageRecords& records) -> Result<void> {
    QV_TRY(write.write_file(message_dir, records.message.id, records.message.object,
                            StorageWrite::Undo::with_folder));
    if (records.parts.empty()) {
      return {};
    }
    const std::filesystem::path part_dir = part_root / records.message.id;
    QV_TRY(write.make_dir(part_dir));
    for (const OpenCodeRecord& p : records.parts) {
      QV_TRY(write.write_file(part_dir, p.id, p.object, StorageWrite::Undo::with_folder));
    }
    return {};
  };
  QV_TRY(opencode_for_each_message(session, target, store_message));
  write.commit();
  return {};
}

} // namespace quinvel
