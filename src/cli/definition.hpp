#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quinvel {

inline constexpr std::string_view k_command_name = "quinvel";
inline constexpr std::string_view k_command_about = "Convert, import, and export AI coding sessions";
inline constexpr std::string_view k_command_version = "0.1.0";

enum class ArgKind { flag, option, positional };
enum class Repeat { no, append };

// One argument of a subcommand; the order in a subcommand's list is the order of the
// positionals and of the help screen.
struct ArgDef {
  std::string_view id;
  ArgKind kind = ArgKind::flag;
  std::string_view long_name;  // without dashes; empty for a positional
  std::string_view short_name; // one letter or empty
  std::string_view value_name; // shown in angle brackets
  bool required = false;
  std::string_view help;
  std::string_view default_value; // empty: none
  Repeat repeat = Repeat::no;
  std::string_view group; // at most one argument of a group may be given
};

struct CommandDef {
  std::string_view name;
  std::string_view about;
  std::span<const ArgDef> args;
};

// The seven subcommands in the order the help lists them ("help" is not among them).
std::span<const CommandDef> command_defs();
const CommandDef* find_command_def(std::string_view name);

// "--output <PREFIX>", "--all", "<PROVIDER>": how diagnostics name an argument.
std::string arg_display_name(const ArgDef& arg);

// "Usage: {prog} export [OPTIONS] <PROVIDER> <SESSION_ID>".
std::string usage_line(std::string_view prog, const CommandDef& command);
// The usage line with the required positionals only, as a missing-argument error shows it.
std::string required_usage_line(std::string_view prog, const CommandDef& command);
std::string top_usage_line(std::string_view prog);

// Whole help screens, each ending in one newline.
std::string top_help(std::string_view prog);
std::string command_help(std::string_view prog, const CommandDef& command);
std::string help_command_help(std::string_view prog);

} // namespace quinvel
