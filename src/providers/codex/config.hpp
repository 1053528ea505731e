#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quinvel {

inline constexpr std::string_view k_codex_default_model_provider = "openai";

// What quinvel takes from Codex's config.toml. Codex reads these keys at the top level,
// or from the [profiles.NAME] table that the top-level `profile = "NAME"` selects (the
// profile's value wins); a key in any other table, an inactive profile included, is
// not the user's setting.
struct CodexConfig {
  std::string model_provider = std::string(k_codex_default_model_provider);
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  friend bool operator==(const CodexConfig&, const CodexConfig&) = default;
};

// Keys and values follow the line rule below, table by table: model_provider is the
// first key line with a value (even an empty one); model and reasoning effort the first
// key line with a value that is not empty.
CodexConfig codex_config_from_text(std::string_view config_text);
// config.toml of the Codex home; the defaults when it cannot be read.
CodexConfig codex_read_config(const std::filesystem::path& home);

// The config line rule's value of one trimmed line: the text between the first "=" and
// the next one (or the end), trimmed, with every leading and trailing '"' removed. None
// when the line holds no "=".
std::optional<std::string> codex_config_line_value(std::string_view trimmed_line);

// Each line of a config text, "\r" removed and trimmed of white space.
std::vector<std::string_view> codex_config_lines(std::string_view text);

} // namespace quinvel
