#include "platform/fs_walk.hpp"

#include <cstring>
#include <optional>
#include <dirent.h>
#include <sys/stat.h>

namespace quinvel {

namespace {

struct DirCloser {
  explicit DirCloser(DIR* d) : dir(d) {}
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;
};

// The entry's type without following a link; nullopt when it cannot be read.
std::optional<bool> is_real_directory(const dirent& e, const std::filesystem::path& p)
{
  switch (e.d_type) {
  case DT_DIR:
    return true;
  case DT_UNKNOWN: {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      return std::nullopt;
    }
    return S_ISDIR(st.st_mode);
  }
  default:
    return false;
  }
}

// Visits the contents of `dir` (at `depth`); false when the visitor asked to stop.
bool walk_contents(const std::filesystem::path& dir, int depth, int max_depth,
                   const std::function<WalkControl(const WalkEntry&)>& visit)
{
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return true; // an unreadable folder is passed over
  }
  const DirCloser closer(d);
  // readdir's order is the file system's order; nothing here sorts it.
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
      continue;
    }
    WalkEntry entry;
    entry.path = dir / e->d_name;
    entry.depth = depth;
    const auto is_dir = is_real_directory(*e, entry.path);
    if (!is_dir) {
      continue;
    }
    entry.is_dir = *is_dir;
    if (visit(entry) == WalkControl::stop) {
      return false;
    }
    if (entry.is_dir && depth < max_depth && !walk_contents(entry.path, depth + 1, max_depth, visit)) {
      return false;
    }
  }
  return true;
}

} // namespace

void walk_dir(const std::filesystem::path& root, int max_depth,
              const std::function<WalkControl(const WalkEntry&)>& visit)
{
  if (max_depth < 0) {
    return;
  }
  // The root is followed when it is a link; only the entries below it are not.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    return;
  }
  const WalkEntry entry{root, 0, S_ISDIR(st.st_mode)};
  if (visit(entry) == WalkControl::stop) {
    return;
  }
  if (entry.is_dir && max_depth > 0) {
    walk_contents(root, 1, max_depth, visit);
  }
}

} // namespace quinvel
