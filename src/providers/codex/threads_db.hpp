#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/error.hpp"
#include "platform/time.hpp"

namespace quinvel {

// Written into every new row as it stands; its member order is the tool's, not sorted.
inline constexpr std::string_view k_codex_sandbox_policy =
  R"({"type":"workspace-write","writable_roots":[],"network_access":false,)"
  R"("exclude_tmpdir_env_var":false,"exclude_slash_tmp":false})";
inline constexpr std::string_view k_codex_default_model = "gpt-5.3-codex";
inline constexpr std::string_view k_codex_default_reasoning_effort = "xhigh";

struct CodexModelSettings {
  std::string model;
  std::string reasoning_effort;
};

// The model and reasoning effort of a config text: for each key the first line whose
// value is not empty, else the defaults.
CodexModelSettings codex_model_settings_from_config(std::string_view config_text);

std::string codex_open_sqlite_context(const std::filesystem::path& db_path);

// Upserts the row of a thread just written. A missing database is a success with no
// row; an existing row only gets its two update times renewed.
Result<void> codex_register_thread(const std::filesystem::path& home, std::string_view thread_id,
                                   std::string_view rollout_path,
                                   const std::filesystem::path& target_dir,
                                   std::string_view thread_name, UtcTime written_at);

// Thread id to working directory from the database; empty when it is missing or
// unusable. Never fails: a bad row is left out and a failing step keeps what was read.
std::unordered_map<std::string, std::string> codex_thread_cwds(const std::filesystem::path& home);

// Deletes the rows of the thread; a missing database is a success. Errors are the
// database's own.
Result<void> codex_delete_thread_rows(const std::filesystem::path& home, std::string_view thread_id);

} // namespace quinvel
