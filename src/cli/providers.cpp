#include "cli/providers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "providers/claude/provider.hpp"
#include "providers/codex/provider.hpp"
#include "providers/opencode/provider.hpp"

namespace quinvel {

ProviderTable default_provider_table()
{
  static const std::array table{
    ProviderEntry{"claude", &claude_provider()},
    ProviderEntry{"codex", &codex_provider()},
    ProviderEntry{"opencode", &opencode_provider()},
  };
  return table;
}

const Provider* provider_by_name(ProviderTable table, std::string_view id)
{
  const auto it = std::ranges::find(table, id, &ProviderEntry::id);
  return it == table.end() ? nullptr : it->provider;
}

std::optional<std::string> resume_command(std::string_view id, std::string_view session_id)
{
  if (id == "claude") {
    return fmt::format("claude --resume {}", session_id);
  }
  if (id == "codex") {
    return fmt::format("codex resume {}", session_id);
  }
  if (id == "opencode") {
    return fmt::format("opencode --session {}", session_id);
  }
  return std::nullopt;
}

} // namespace quinvel
