/*
 * Turns Codex's config text into the model provider, model and reasoning effort in force, by a
 * line rule and not a full TOML parse. The text is cut into trimmed lines; a table header chooses
 * which set of keys the lines after it fill, and lines before the first header fill the top-level
 * set. Only when the whole text is read is the selected profile looked up, and each setting then
 * comes from it or from the top level.
 */
#include "providers/codex/config.hpp"

#include <map>

#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr std::string_view k_model_provider_key = "model_provider";
constexpr std::string_view k_model_key = "model "; // "model=" glued is not taken
constexpr std::string_view k_effort_key = "model_reasoning_effort";
constexpr std::string_view k_profile_key = "profile";
constexpr std::string_view k_profiles_table = "profiles.";

// What the line rule finds in one table.
struct TableKeys {
  std::optional<std::string> model_provider;
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> profile;
};

// The first non-empty value fills the slot and later lines change nothing. An empty value leaves
// the slot open, so `model = ""` followed by `model = "a"` gives a.
void take_non_empty(std::optional<std::string>& slot, std::string_view line)
{
  if (slot) {
    return;
  }
  std::optional<std::string> value = codex_config_line_value(line);
  if (value && !value->empty()) {
    slot = std::move(value);
  }
}

void read_key_line(TableKeys& keys, std::string_view line)
{
  // "model_providers" (any suffix) is a table of providers, not the chosen one.
  if (line.starts_with(k_model_provider_key) &&
      !line.substr(k_model_provider_key.size()).starts_with('s')) {
    // Unlike the other keys, an empty value fills this slot too and shuts out later lines; a line
    // with no "=" gives none and leaves it open.
    if (!keys.model_provider) {
      keys.model_provider = codex_config_line_value(line);
    }
  }
  if (line.starts_with(k_model_key)) {
    take_non_empty(keys.model, line);
  }
  if (line.starts_with(k_effort_key)) {
    take_non_empty(keys.reasoning_effort, line);
  }
  // The whole text before "=" must match here, so `profiles` or `profile_x` is not taken, while
  // the tests above go by prefix.
  if (trim_unicode(line.substr(0, line.find('='))) == k_profile_key) {
    take_non_empty(keys.profile, line);
  }
}

// The name of the table a header line opens ("profiles.work" for [profiles.work]); none
// for a line that opens no table. An array of tables ([[x]]) is no profile, so it keeps
// its brackets.
std::optional<std::string_view> table_header(std::string_view line)
{
  if (!line.starts_with('[')) {
    return std::nullopt;
  }
  if (line.starts_with("[[")) {
    return line;
  }
  line.remove_prefix(1);
  return trim_unicode(line.substr(0, line.find(']')));
}

// "work" for the table profiles.work or profiles."work"; none for any other table.
std::optional<std::string> profile_of_table(std::string_view table)
{
  if (!table.starts_with(k_profiles_table)) {
    return std::nullopt;
  }
  std::string_view name = trim_unicode(table.substr(k_profiles_table.size()));
  // The length test keeps a lone quote from counting as both ends, which would make size() - 2
  // wrap around.
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
    name = name.substr(1, name.size() - 2);
  }
  return std::string(name);
}

} // namespace

// The lines are views into text, so text must outlive them.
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

CodexConfig codex_config_from_text(std::string_view config_text)
{
  TableKeys top;
  std::map<std::string, TableKeys, std::less<>> profiles;
  TableKeys* current = &top; // nullptr inside a table that holds none of our keys
  for (std::string_view line : codex_config_lines(config_text)) {
    if (std::optional<std::string_view> table = table_header(line)) {
      std::optional<std::string> profile = profile_of_table(*table);
      // A header seen again goes on filling the same entry, where values already found stay. After
      // the first header no line reaches the top-level keys again.
      current = profile ? &profiles[*profile] : nullptr;
      continue;
    }
    if (current != nullptr) {
      read_key_line(*current, line);
    }
  }

  const TableKeys* active = nullptr;
  if (top.profile) {
    if (auto it = profiles.find(*top.profile); it != profiles.end()) {
      active = &it->second;
    }
  }
  // Chosen key by key: a profile that sets only model still takes the other two from the top
  // level. A profile name with no table leaves active null, so all three come from there.
  auto pick = [&](std::optional<std::string> TableKeys::*key) {
    return active != nullptr && active->*key ? active->*key : top.*key;
  };
  CodexConfig config;
  if (std::optional<std::string> provider = pick(&TableKeys::model_provider)) {
    config.model_provider = std::move(*provider);
  }
  config.model = pick(&TableKeys::model);
  config.reasoning_effort = pick(&TableKeys::reasoning_effort);
  return config;
}

CodexConfig codex_read_config(const std::filesystem::path& home)
{
  Result<std::string> text = read_text_file(home / "config.toml");
  if (!text) {
    return CodexConfig{};
  }
  return codex_config_from_text(*text);
}

} // namespace quinvel
