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
constexpr std::string_view k_model_provider_key = "model_provider";
constexpr std::string_view k_rollout_prefix = "rollout-";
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
  if (env.home) {
    return *env.home / ".codex";
  }
  return fs::path(".codex");
}

std::optional<fs::path> find_codex_rollout_file(const fs::path& home, std::string_view id)
{
  std::optional<fs::path> found;
  walk_rollout_candidates(home, [&](const fs::path& p, const std::string& name) {
    if (name.find(id) == std::string::npos) {
      return WalkControl::next;
    }
    found = p;
    return WalkControl::stop;
  });
  return found;
}

std::optional<fs::path> find_codex_rollout_file_exact(const fs::path& home, std::string_view id)
{
  if (id.empty()) {
    return std::nullopt;
  }
  // "rollout-" + the 19-character writing time + "-" + id + ".jsonl": the whole id
  // follows the time, so the tail of a hyphenated id never names the thread either.
  const std::string suffix = fmt::format("-{}.jsonl", id);
  const std::size_t expected_size = k_rollout_prefix.size() + k_rollout_time_size + suffix.size();
  std::optional<fs::path> found;
  walk_rollout_candidates(home, [&](const fs::path& p, const std::string& name) {
    if (name.size() != expected_size || !name.starts_with(k_rollout_prefix) ||
        !name.ends_with(suffix)) {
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
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].empty()) {
      found[i] = &m_candidates.front().path;
    } else if (ids[i].size() <= m_longest_name) {
      wanted[ids[i].size()][ids[i]].push_back(i);
    }
  }
  for (auto& [length, by_id] : wanted) {
    std::size_t open = by_id.size();
    for (std::size_t c = 0; c < m_candidates.size() && open > 0; ++c) {
      const std::string_view name = m_candidates[c].name;
      for (std::size_t pos = 0; pos + length <= name.size(); ++pos) {
        auto it = by_id.find(name.substr(pos, length));
        if (it == by_id.end() || it->second.empty()) {
          continue;
        }
        for (std::size_t i : it->second) {
          found[i] = &m_candidates[c].path;
        }
        it->second.clear(); // answered by the first candidate in walk order
        --open;
      }
    }
  }
  return found;
}

std::string codex_cli_version(const fs::path& home)
{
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

std::vector<std::string_view> codex_config_lines(std::string_view text)
{
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(trim_unicode(line));
  }
  return lines;
}

std::optional<std::string> codex_config_line_value(std::string_view trimmed_line)
{
  const std::size_t eq = trimmed_line.find('=');
  if (eq == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view value = trimmed_line.substr(eq + 1);
  value = value.substr(0, value.find('='));
  value = trim_unicode(value);
  while (value.starts_with('"')) {
    value.remove_prefix(1);
  }
  while (value.ends_with('"')) {
    value.remove_suffix(1);
  }
  return std::string(value);
}

std::string codex_model_provider_from_config(std::string_view config_text)
{
  for (std::string_view line : codex_config_lines(config_text)) {
    // "model_providers" (any suffix) is a table of providers, not the chosen one.
    const bool key_line = line.starts_with(k_model_provider_key) &&
                          !line.substr(k_model_provider_key.size()).starts_with('s');
    if (!key_line) {
      continue;
    }
    if (std::optional<std::string> value = codex_config_line_value(line)) {
      return *value;
    }
  }
  return std::string(k_codex_default_model_provider);
}

std::string codex_config_model_provider(const fs::path& home)
{
  Result<std::string> text = read_text_file(home / "config.toml");
  if (!text) {
    return std::string(k_codex_default_model_provider);
  }
  return codex_model_provider_from_config(*text);
}

} // namespace quinvel
