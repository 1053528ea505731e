#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"

namespace quinvel {

// The operations behind CodexProvider, each over the Codex home `home`.
Result<std::vector<SessionSummary>> codex_list_sessions(const std::filesystem::path& home);
Result<QuinvelSession> codex_read_session(std::string_view source);
Result<std::string> codex_write_session(const std::filesystem::path& home,
                                        const QuinvelSession& session,
                                        const std::filesystem::path& target_dir);
Result<void> codex_remove_session(const std::filesystem::path& home, std::string_view id);
Result<void> codex_rename_session(const std::filesystem::path& home, std::string_view id,
                                  std::string_view new_title);

// The working directory in the "session_meta" record among the first five lines of a
// rollout file; none when the file or a line before it cannot be read or parsed.
std::optional<std::string> codex_rollout_cwd(const std::filesystem::path& rollout);

// A user message holding context that the tool injected itself, not a prompt.
bool codex_is_injected_context(std::string_view joined_text);

// The text of the first Text item of a "response_item" user message that is a prompt
// (not injected context): what Codex shows for a thread that has no name.
std::optional<std::string> codex_user_prompt(const json::Value& record);

struct CodexGitInfo {
  std::optional<std::string> branch;
  std::optional<std::string> commit_hash;
};
// Branch and commit of `dir`; none when git cannot be started.
std::optional<CodexGitInfo> codex_git_info(std::string_view dir);

inline constexpr std::string_view k_codex_default_import_title = "Imported session";
inline std::string_view codex_default_import_title() { return k_codex_default_import_title; }

struct CodexHeader {
  std::string thread_id;
  UtcTime written_at;
  std::string cwd;
  std::optional<std::string> base_instructions;
  std::optional<CodexGitInfo> git;
  std::string cli_version;
  std::string model_provider;
};
// The "session_meta" record that opens a rollout file.
json::Value codex_header_record(const CodexHeader& header);

// Appends {"id", "thread_name", "updated_at"} to the session index, first ending an
// unterminated last line so the two never run together.
Result<void> codex_append_index_line(const std::filesystem::path& home, std::string_view thread_id,
                                     std::string_view thread_name, UtcTime written_at);

std::string codex_remove_session_file_context(const std::filesystem::path& rollout);

} // namespace quinvel
