#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider.hpp"
#include "platform/error.hpp"

namespace quinvel {

// One provider as the command line names it; the identifier, not Provider::name, is what
// user input is compared with.
struct ProviderEntry {
  std::string_view id;
  const Provider* provider = nullptr;
};

using ProviderTable = std::span<const ProviderEntry>;

// Everything one run sees of the process, so the commands can be driven in-process.
struct Context {
  std::vector<std::string> args; // argv, the program's own path first
  Result<std::filesystem::path> current_dir;
  std::optional<std::filesystem::path> home;
  std::ostream& out;
  std::ostream& err;
  ProviderTable providers;
  Environment environment;

  ProviderEnv provider_env() const { return ProviderEnv{home, &err, &environment}; }
};

} // namespace quinvel
