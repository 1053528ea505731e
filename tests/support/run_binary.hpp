#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quinvel::test {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path cwd;               // where the binary runs
  std::optional<std::filesystem::path> home; // HOME; unset when absent
};

// Runs the built quinvel binary with `args` (argv[0] is added) in an emptied
// environment: only PATH and, when given, HOME are set.
RunResult run_quinvel(const std::vector<std::string>& args, const RunOptions& options);

} // namespace quinvel::test
