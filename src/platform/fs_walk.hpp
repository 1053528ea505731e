#pragma once

#include <filesystem>
#include <functional>

namespace quinvel {

struct WalkEntry {
  std::filesystem::path path;
  int depth = 0;        // the root is depth 0
  bool is_dir = false;  // a real directory (links are never followed)
};

enum class WalkControl { next, stop };

// Walks `root` depth first: the root itself first (followed when it is a link), then
// each folder before its contents, entries in the order the file system lists them,
// never sorted. Entries deeper than `max_depth` are not visited; links are not
// followed into directories; entries that cannot be read are skipped. Nothing is
// visited when the root's metadata cannot be read; a root folder that cannot be
// listed is visited alone. `max_depth` 0 visits only the root.
void walk_dir(const std::filesystem::path& root, int max_depth,
              const std::function<WalkControl(const WalkEntry&)>& visit);

} // namespace quinvel
