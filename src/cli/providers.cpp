/*
 * Maps the tool identifiers to their providers and to the commands that resume a session.
 * resume_hint builds on resume_command: it adds a quoted change of directory where one is needed
 * and escapes the finished line for the terminal.
 */
#include "cli/providers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cli/shell_quote.hpp"
#include "platform/terminal_text.hpp"
#include "platform/utf8.hpp"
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

std::string resume_hint(std::string_view id, std::string_view session_id,
                        const std::filesystem::path& session_dir,
                        const std::filesystem::path& current_dir)
{
  // An unknown tool leaves the command empty.
  std::string command = resume_command(id, session_id).value_or("");
  std::error_code ec;
  // Two spellings of one directory, such as a symbolic link and its target, count as the same. If
  // the file system cannot answer, say because a directory is gone, equivalent returns false and
  // the plain path comparison decides.
  if (!std::filesystem::equivalent(session_dir, current_dir, ec) && session_dir != current_dir) {
    command = fmt::format("cd {} && {}", posix_shell_quote(path_to_text(session_dir)), command);
  }
  return terminal_text(command);
}

} // namespace quinvel
