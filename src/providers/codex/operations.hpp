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
// Warnings for a store part the listing passes over go to `env`.
Result<std::vector<SessionSummary>> codex_list_sessions(const std::filesystem::path& home,
                                                        const ProviderEnv& env);
Result<QuinvelSession> codex_read_session(std::string_view source);
Result<std::string> codex_write_session(const std::filesystem::path& home,
                                        const QuinvelSession& session,
                                        const std::filesystem::path& target_dir);
Result<void> codex_remove_session(const std::filesystem::path& home, std::string_view id);
Result<void> codex_rename_session(const std::filesystem::path& home, std::string_view id,
                                  std::string_view new_title);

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

// The model a session was held on, when that is a model of OpenAI's (one read from
// Codex, or an OpenCode message of the "openai" provider): the newest one.
std::optional<std::string> codex_session_openai_model(const QuinvelSession& session);

std::string codex_remove_session_file_context(const std::filesystem::path& rollout);

} // namespace quinvel
