#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider.hpp"

namespace quinvel {

inline constexpr std::string_view k_codex_index_file = "session_index.jsonl";
inline constexpr std::string_view k_codex_db_file = "state_5.sqlite";
inline constexpr std::string_view k_codex_default_cli_version = "0.124.0";
inline constexpr std::string_view k_codex_default_model_provider = "openai";
// Rollout files below "sessions" lie at depth 4; archived ones may sit anywhere up to 5.
inline constexpr int k_codex_rollout_max_depth = 5;

// ".codex" in the user's home; the relative ".codex" when no home is known.
std::filesystem::path codex_home_dir(const ProviderEnv& env);

// The first rollout file, in walk order ("sessions", then "archived_sessions"), whose
// extension is "jsonl" and whose file name contains `id` anywhere. Used by listing and
// reading; never by anything that deletes (see find_codex_rollout_file_exact).
std::optional<std::filesystem::path> find_codex_rollout_file(const std::filesystem::path& home,
                                                             std::string_view id);

// The first rollout file, in the same walk order, named "rollout-{time}-{id}.jsonl" for
// exactly this id (the time being the 19-character writing time). None for an empty id,
// so a fragment or an empty text never names another thread.
std::optional<std::filesystem::path>
find_codex_rollout_file_exact(const std::filesystem::path& home, std::string_view id);

// The rollout candidates of one walk, answering any number of ids with exactly the
// first-match rule of find_codex_rollout_file. Listing uses it so the folders are walked
// once per call instead of once per index line.
class CodexRolloutIndex {
public:
  static CodexRolloutIndex build(const std::filesystem::path& home);

  // For each id, the first candidate whose file name contains it, or nullptr. The
  // pointers stay valid as long as the index.
  std::vector<const std::filesystem::path*> find_all(const std::vector<std::string_view>& ids) const;
  const std::filesystem::path* find(std::string_view id) const { return find_all({id}).front(); }

private:
  struct Candidate {
    std::filesystem::path path;
    std::string name;
  };
  std::vector<Candidate> m_candidates;
  std::size_t m_longest_name = 0;
};

// "latest_version" of version.json, else "0.124.0".
std::string codex_cli_version(const std::filesystem::path& home);

// The config line rule's value of one trimmed line: the text between the first "=" and
// the next one (or the end), trimmed, with every leading and trailing '"' removed. None
// when the line holds no "=".
std::optional<std::string> codex_config_line_value(std::string_view trimmed_line);

// Each line of a config text, "\r" removed and trimmed of white space.
std::vector<std::string_view> codex_config_lines(std::string_view text);

std::string codex_model_provider_from_config(std::string_view config_text);
// The model provider of config.toml, else "openai".
std::string codex_config_model_provider(const std::filesystem::path& home);

} // namespace quinvel
