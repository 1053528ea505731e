/*
 * Holds one parsed command line as plain values: Cli wraps a variant whose active alternative
 * tells which subcommand was given, and the matching cmd_ function takes that struct. The
 * defaulted comparisons go member by member, so two results are equal only when the same
 * subcommand carries the same values.
 */
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quinvel {

// The parsed command line: one record per subcommand, fields named by argument id.
// Values are the texts exactly as given; the commands check them.

struct List {
  bool all = false;
  // cmd_list reads these three together: with none set it filters no provider out, otherwise it
  // keeps just the ones set.
  bool claude = false;
  bool codex = false;
  bool opencode = false;
  friend bool operator==(const List&, const List&) = default;
};

struct Export {
  std::string provider;
  std::string session_id;
  std::optional<std::string> output;
  // Must agree with the default that k_export_args declares for this argument.
  std::string format = "both";
  friend bool operator==(const Export&, const Export&) = default;
};

struct Import {
  std::string provider;
  std::string file_or_id;
  std::optional<std::string> to_dir;
  friend bool operator==(const Import&, const Import&) = default;
};

struct Remove {
  std::string provider;
  std::string session_id;
  friend bool operator==(const Remove&, const Remove&) = default;
};

struct Rename {
  std::string provider;
  std::string session_id;
  std::string new_title;
  friend bool operator==(const Rename&, const Rename&) = default;
};

struct Switch {
  bool claude2codex = false;
  bool codex2claude = false;
  bool claude2opencode = false;
  bool codex2opencode = false;
  bool opencode2claude = false;
  bool opencode2codex = false;
  // Without an id, cmd_switch takes the newest session of the current workspace.
  std::optional<std::string> session_id;
  std::optional<std::string> to_dir;
  friend bool operator==(const Switch&, const Switch&) = default;
};

struct Find {
  std::optional<std::string> dir;
  std::optional<std::string> session;
  std::vector<std::string> provider; // command-line order, repeats kept
  friend bool operator==(const Find&, const Find&) = default;
};

using CliCommand = std::variant<List, Export, Import, Remove, Rename, Switch, Find>;

struct Cli {
  CliCommand command;
  friend bool operator==(const Cli&, const Cli&) = default;
};

} // namespace quinvel
