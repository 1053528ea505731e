#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.hpp"

namespace quinvel {

// $HOME when set and not empty, else the password database's entry, else none.
std::optional<std::filesystem::path> user_home_dir();

// The process's current directory as the system reports it (never $PWD).
Result<std::filesystem::path> current_dir();

} // namespace quinvel
