/*
 * Copies the process environment into a map, so later lookups read that copy and not the live
 * variables.
 */
#include "platform/environment.hpp"

#include <cstring>

extern char** environ;

namespace quinvel {

std::optional<std::string> Environment::non_empty(std::string_view name) const
{
  const auto it = vars.find(name);
  if (it == vars.end() || it->second.empty()) {
    return std::nullopt;
  }
  return it->second;
}

Environment process_environment()
{
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq == nullptr) {
      continue;
    }
    // The split is at the first '=', so "A=b=c" gives A the value "b=c"; for a repeated name
    // emplace keeps the first entry.
    env.vars.emplace(std::string(*entry, static_cast<std::size_t>(eq - *entry)), std::string(eq + 1));
  }
  return env;
}

} // namespace quinvel
