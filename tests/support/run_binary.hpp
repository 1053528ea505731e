#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quinvel::test {

struct RunResult {
  int status = -1; // -1 when a signal ended the run
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  // Members left out of a designated initializer take these defaults (and give no
  // missing-initializer warning).
  std::filesystem::path cwd{};                 // where the binary runs
  std::optional<std::filesystem::path> home{}; // HOME; unset when absent
  std::map<std::string, std::string> env{};    // further variables
  std::optional<std::uint64_t> file_size_limit{}; // RLIMIT_FSIZE in bytes (ulimit -f)
};

// Runs the built quinvel binary with `args` (argv[0] is added) in an emptied
// environment: only PATH, HOME when given and `env` are set.
RunResult run_quinvel(const std::vector<std::string>& args, const RunOptions& options);

} // namespace quinvel::test
