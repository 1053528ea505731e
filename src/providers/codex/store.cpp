/*
 * Locates the Codex store on disk and finds the rollout files in it by thread id. All searches
 * share one walk, which hands each candidate's path and name to a callback until that asks to
 * stop, so they agree on what a candidate is and on the order. Single look-ups stop at the first
 * match, by fragment or by exact id; CodexRolloutIndex instead keeps the candidates of one full
 * walk and answers many ids from memory. Files that appear after build() are not seen by that
 * index.
 */
#include "providers/codex/store.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr std::array<std::string_view, 2> k_rollout_folders = {"sessions", "archived_sessions"};
constexpr std::string_view k_rollout_prefix = "rollout-";
constexpr std::string_view k_rollout_suffix = ".jsonl";
constexpr std::size_t k_rollout_time_size = 19; // "%Y-%m-%dT%H-%M-%S"

// The file name of a rollout candidate: extension exactly "jsonl" and a name that is
// valid text; none otherwise.
std::optional<std::string> rollout_candidate_name(const fs::path& p)
{
  if (p.extension().native() != ".jsonl") {
    return std::nullopt;
  }
  std::string name = p.filename().native();
  if (!is_valid_utf8(name)) {
    return std::nullopt;
  }
  return name;
}

// Walks both rollout folders in order until `visit` returns stop.
void walk_rollout_candidates(const fs::path& home,
                             const std::function<WalkControl(const fs::path&, const std::string&)>& visit)
{
  // Stopping ends only the walk of the current folder, so the flag carries the decision over to
  // the loop; otherwise a match in "sessions" could be replaced by one in "archived_sessions".
  bool stopped = false;
  for (std::string_view folder : k_rollout_folders) {
    if (stopped) {
      return;
    }
    const fs::path root = home / folder;
    if (!path_exists(root)) {
      continue;
    }
    walk_dir(root, k_codex_rollout_max_depth, [&](const WalkEntry& entry) {
      const std::optional<std::string> name = rollout_candidate_name(entry.path);
      if (!name) {
        return WalkControl::next;
      }
      if (visit(entry.path, *name) == WalkControl::stop) {
        stopped = true;
        return WalkControl::stop;
      }
      return WalkControl::next;
    });
  }
}

} // namespace

fs::path codex_home_dir(const ProviderEnv& env)
{
  if (std::optional<std::string> custom = env.variable("CODEX_HOME")) {
    return path_from_bytes(*custom);
  }
  if (env.home) {
    return *env.home / ".codex";
  }
  return fs::path(".codex");
}

std::optional<fs::path> find_codex_rollout_file(const fs::path& home, std::string_view id)
{
  std::optional<fs::path> found;
  walk_rollout_candidates(home, [&](const fs::path& p, const std::string& name) {
    // An empty id is contained in every name and so matches the first candidate; find_all handles
    // empty ids specially to give the same answer.
    if (name.find(id) == std::string::npos) {
      return WalkControl::next;
    }
    found = p;
    return WalkControl::stop;
  });
  return found;
}

std::optional<std::string_view> codex_rollout_name_id(std::string_view file_name)
{
  // "rollout-" + the 19-character writing time + "-" + id + ".jsonl": the whole id
  // follows the time, so the tail of a hyphenated id never names the thread.
  const std::size_t id_start = k_rollout_prefix.size() + k_rollout_time_size + 1;
  // The id starts at 8 + 19 + 1 = 28 and the suffix takes 6, so a name needs at least 35
  // characters to leave an id of one. The size test comes before the character at 27 is read. The
  // 19 time characters themselves are not checked, only the "-" after them.
  if (!file_name.starts_with(k_rollout_prefix) || !file_name.ends_with(k_rollout_suffix) ||
      file_name.size() <= id_start + k_rollout_suffix.size() || file_name[id_start - 1] != '-') {
    return std::nullopt;
  }
  return file_name.substr(id_start, file_name.size() - id_start - k_rollout_suffix.size());
}

std::optional<fs::path> find_codex_rollout_file_exact(const fs::path& home, std::string_view id)
{
  if (id.empty()) {
    return std::nullopt;
  }
  std::optional<fs::path> found;
  walk_rollout_candidates(home, [&](const fs::path& p, const std::string& name) {
    // A name that does not have the rollout form gives no id, and an empty optional never equals a
    // text, so such files are passed over.
    if (codex_rollout_name_id(name) != id) {
      return WalkControl::next;
    }
    found = p;
    return WalkControl::stop;
  });
  return found;
}

CodexRolloutIndex CodexRolloutIndex::build(const fs::path& home)
{
  CodexRolloutIndex index;
  walk_rollout_candidates(home, [&](const fs::path& p, const std::string& name) {
    // Kept so that find_all can drop ids longer than any name without scanning.
    index.m_longest_name = std::max(index.m_longest_name, name.size());
    index.m_candidates.push_back(Candidate{p, name});
    return WalkControl::next;
  });
  return index;
}

std::vector<const fs::path*>
CodexRolloutIndex::find_all(const std::vector<std::string_view>& ids) const
{
  std::vector<const fs::path*> found(ids.size(), nullptr);
  if (m_candidates.empty()) {
    return found;
  }
  // Positions in `ids` of every distinct wanted id, grouped by length, so each name is
  // scanned once per length with one look-up per window.
  std::unordered_map<std::size_t, std::unordered_map<std::string_view, std::vector<std::size_t>>>
    wanted;
  // Ids that are too long for every name get no entry and keep their nullptr. An id asked for
  // twice shares one entry that holds both positions, so both are answered together. The map keys
  // are views of the caller's ids, which is enough because the map ends with this call.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].empty()) {
      found[i] = &m_candidates.front().path;
    } else if (ids[i].size() <= m_longest_name) {
      wanted[ids[i].size()][ids[i]].push_back(i);
    }
  }
  for (auto& [length, by_id] : wanted) {
    // Counts the distinct ids of this length still without an answer; at zero the remaining
    // candidates are skipped.
    std::size_t open = by_id.size();
    for (std::size_t c = 0; c < m_candidates.size() && open > 0; ++c) {
      const std::string_view name = m_candidates[c].name;
      // Slides a window of the id's length over the name: for length 3 and the name "abcd" it
      // looks up "abc", then "bcd". This finds an id anywhere in the name, as a substring search
      // would.
      for (std::size_t pos = 0; pos + length <= name.size(); ++pos) {
        auto it = by_id.find(name.substr(pos, length));
        if (it == by_id.end() || it->second.empty()) {
          continue;
        }
        for (std::size_t i : it->second) {
          found[i] = &m_candidates[c].path;
        }
        // The emptied entry stays in the map, and the test above skips it, so a later candidate
        // cannot replace the path and `open` is not lowered twice for one id.
        it->second.clear(); // answered by the first candidate in walk order
        --open;
      }
    }
  }
  return found;
}

std::string codex_cli_version(const fs::path& home)
{
  // An unreadable file, text that is not JSON and a missing version all end in the same default,
  // so callers cannot tell a real version from the fallback.
  Result<std::string> text = read_text_file(home / "version.json");
  if (!text) {
    return std::string(k_codex_default_cli_version);
  }
  Result<json::Value> doc = json::parse(*text);
  if (!doc) {
    return std::string(k_codex_default_cli_version);
  }
  if (const std::string* v = doc->string_at("latest_version")) {
    return *v;
  }
  return std::string(k_codex_default_cli_version);
}

} // namespace quinvel
