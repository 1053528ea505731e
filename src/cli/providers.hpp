#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/context.hpp"
#include "model/provider.hpp"

namespace quinvel {

// The three providers in their fixed order: claude, codex, opencode.
ProviderTable default_provider_table();

// Byte-for-byte match of the identifier ("Claude" and " claude" are unknown).
const Provider* provider_by_name(ProviderTable table, std::string_view id);

// The command that resumes `session_id` in the tool `id`; none for an unknown tool.
std::optional<std::string> resume_command(std::string_view id, std::string_view session_id);

// What import and switch print after "Resume with: " / "Resume: ": the resume command,
// preceded by "cd DIR && " when the session's directory is not the current one, so it
// works from where it is run; terminal-safe.
std::string resume_hint(std::string_view id, std::string_view session_id,
                        const std::filesystem::path& session_dir,
                        const std::filesystem::path& current_dir);

// The identifiers in the order list and find visit them.
inline constexpr std::string_view k_provider_ids[] = {"claude", "codex", "opencode"};

} // namespace quinvel
