#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quinvel {

struct ProcessOutput {
  int exit_code = -1; // -1 when killed by a signal
  std::string stdout_bytes;
  bool success() const { return exit_code == 0; }
};

// Runs `program` (looked up on PATH) with fixed arguments and no shell, standard
// output and standard error captured, and waits for it. nullopt when it cannot start.
std::optional<ProcessOutput> run_program(const std::string& program,
                                         const std::vector<std::string>& args);

// `git` with these arguments; nullopt when git is missing.
std::optional<ProcessOutput> run_git(const std::vector<std::string>& args);

// Convenience: stdout decoded lossily and trimmed, when git exits with 0.
std::optional<std::string> git_output_trimmed(const std::vector<std::string>& args);

} // namespace quinvel
