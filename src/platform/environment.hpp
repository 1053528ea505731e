#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quinvel {

// The process environment as the assistants' own stores follow it (CODEX_HOME,
// CLAUDE_CONFIG_DIR, XDG_DATA_HOME); a plain copy, so tests can hand in their own.
struct Environment {
  std::map<std::string, std::string, std::less<>> vars;

  // The value when the variable is set and not empty: the assistants treat an empty
  // value as unset.
  std::optional<std::string> non_empty(std::string_view name) const;
};

Environment process_environment();

} // namespace quinvel
