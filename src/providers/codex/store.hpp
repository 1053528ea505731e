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
// Rollout files below "sessions" lie at depth 4; archived ones may sit anywhere up to 5.
inline constexpr int k_codex_rollout_max_depth = 5;

// Where Codex keeps its store: CODEX_HOME when it is set (Codex's own variable), else
// ".codex" in the user's home, else the relative ".codex" when no home is known.
std::filesystem::path codex_home_dir(const ProviderEnv& env);

// The first rollout file, in walk order ("sessions", then "archived_sessions"), whose
// extension is "jsonl" and whose file name contains `id` anywhere. Used by listing and
// reading; never by anything that deletes (see find_codex_rollout_file_exact).
std::optional<std::filesystem::path> find_codex_rollout_file(const std::filesystem::path& home,
                                                             std::string_view id);

// The thread id in a rollout file name "rollout-{time}-{id}.jsonl" (the time being the
// 19-character writing time); none for any other name.
std::optional<std::string_view> codex_rollout_name_id(std::string_view file_name);

// The first rollout file, in the same walk order, named "rollout-{time}-{id}.jsonl" for
// exactly this id (the time being the 19-character writing time). None for an empty id,
// so a fragment or an empty text never names another thread.
std::optional<std::filesystem::path>
find_codex_rollout_file_exact(const std::filesystem::path& home, std::string_view id);

// The rollout candidates of one walk, answering any number of ids with exactly the
// first-match rule of find_codex_rollout_file. Listing uses it so the folders are walked
// once per call instead of once per thread.
class CodexRolloutIndex {
public:
  struct Candidate {
    std::filesystem::path path;
    std::string name;
  };

  static CodexRolloutIndex build(const std::filesystem::path& home);

  // Every candidate, in walk order ("sessions" before "archived_sessions").
  const std::vector<Candidate>& candidates() const { return m_candidates; }

  // For each id, the first candidate whose file name contains it, or nullptr. The
  // pointers stay valid as long as the index.
  std::vector<const std::filesystem::path*> find_all(const std::vector<std::string_view>& ids) const;
  const std::filesystem::path* find(std::string_view id) const { return find_all({id}).front(); }

private:
  std::vector<Candidate> m_candidates;
  std::size_t m_longest_name = 0;
};

// "latest_version" of version.json, else "0.124.0".
std::string codex_cli_version(const std::filesystem::path& home);

} // namespace quinvel
