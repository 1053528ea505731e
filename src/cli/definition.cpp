/*
 * Declares the command line as constant tables and renders usage and help texts from them. Small
 * constexpr builders fill one ArgDef each, the arrays group these by subcommand, and k_commands
 * ties each array to a name and a description. The help functions walk those tables and lay out
 * their rows through append_section, so a new argument shows up in the help once it is in its
 * array. The "help" subcommand and the -h and -V options are not in the tables and are added by
 * hand.
 */
#include "cli/definition.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quinvel {

namespace {

constexpr std::string_view k_help_about = "Print this message or the help of the given subcommand(s)";

// The id doubles as the long name, so a flag's id must be spelled just as the user types it:
// "claude2codex" gives --claude2codex.
constexpr ArgDef flag(std::string_view id, std::string_view help, std::string_view group = {})
{
  ArgDef a{};
  a.id = id;
  a.kind = ArgKind::flag;
  a.long_name = id;
  a.help = help;
  a.group = group;
  return a;
}

// Positionals are the only arguments here marked as required. Their order in an array is the order
// shown in the usage line.
constexpr ArgDef positional(std::string_view id, std::string_view value_name, std::string_view help)
{
  ArgDef a{};
  a.id = id;
  a.kind = ArgKind::positional;
  a.value_name = value_name;
  a.required = true;
  a.help = help;
  return a;
}

// Takes the long name apart from the id because the two can differ: the id to_dir is typed as
// --to-dir.
constexpr ArgDef option(std::string_view id, std::string_view long_name, std::string_view short_name,
                         std::string_view value_name, std::string_view help)
{
  ArgDef a{};
  a.id = id;
  a.kind = ArgKind::option;
  a.long_name = long_name;
  a.short_name = short_name;
  a.value_name = value_name;
  a.help = help;
  return a;
}

// Works on a copy and returns it, so it can wrap another builder inside a constexpr array.
// command_help appends the value to the argument's help text.
constexpr ArgDef with_default(ArgDef a, std::string_view default_value)
{
  a.default_value = default_value;
  return a;
}

// Marks an option whose repeated values are collected, as Find::provider needs.
constexpr ArgDef appending(ArgDef a)
{
  a.repeat = Repeat::append;
  return a;
}

constexpr std::string_view k_to_dir_help = "Target project directory (default: current directory)";

constexpr std::array k_list_args{
  flag("all", "Show all sessions across all workspaces"),
  flag("claude", "Filter to Claude Code sessions"),
  flag("codex", "Filter to Codex sessions"),
  flag("opencode", "Filter to OpenCode sessions"),
};

constexpr std::array k_export_args{
  positional("provider", "PROVIDER", "Source provider ID"),
  positional("session_id", "SESSION_ID", "Session ID"),
  option("output", "output", "o", "PREFIX", "Output filename prefix (default: SESSION_ID)"),
  with_default(option("format", "format", "f", "FORMAT", "Output format: json, quelt, both (default: both)"),
               "both"),
};

constexpr std::array k_import_args{
  positional("provider", "PROVIDER", "Target provider ID"),
  positional("file_or_id", "FILE_OR_ID", "Path to .quelt/.json file, or session ID for re-export"),
  option("to_dir", "to-dir", "t", "DIR", k_to_dir_help),
};

constexpr std::array k_remove_args{
  positional("provider", "PROVIDER", "Provider ID"),
  positional("session_id", "SESSION_ID", "Session ID to remove"),
};

constexpr std::array k_rename_args{
  positional("provider", "PROVIDER", "Provider ID"),
  positional("session_id", "SESSION_ID", "Session ID to rename"),
  positional("new_title", "NEW_TITLE", "New title"),
};

// The six flags share one group name. A new direction needs a flag here, a field in Switch and a
// row in k_directions.
constexpr std::array k_switch_args{
  flag("claude2codex", "Migrate from Claude Code to Codex", "direction"),
  flag("codex2claude", "Migrate from Codex to Claude Code", "direction"),
  flag("claude2opencode", "Migrate from Claude Code to OpenCode", "direction"),
  flag("codex2opencode", "Migrate from Codex to OpenCode", "direction"),
  flag("opencode2claude", "Migrate from OpenCode to Claude Code", "direction"),
  flag("opencode2codex", "Migrate from OpenCode to Codex", "direction"),
  option("session_id", "session-id", "s", "ID",
         "Source session ID (if omitted, uses the most recent session in current workspace)"),
  option("to_dir", "to-dir", "t", "DIR", k_to_dir_help),
};

constexpr std::array k_find_args{
  option("dir", "dir", "d", "DIR", "Filter by project directory path (fuzzy match)"),
  option("session", "session", "s", "PATTERN", "Filter by session ID or title pattern (fuzzy match)"),
  appending(
    option("provider", "provider", "p", "PROVIDER", "Restrict to provider (can be used multiple times)")),
};

// The order here is the order of the commands in the top-level help.
const std::array k_commands{
  CommandDef{"list", "List sessions (default: current workspace only)", k_list_args},
  CommandDef{"export", "Export a session to file(s)", k_export_args},
  CommandDef{"import", "Import a session into a target tool directory", k_import_args},
  CommandDef{"remove", "Remove a session", k_remove_args},
  CommandDef{"rename", "Rename a session", k_rename_args},
  CommandDef{"switch", "Switch a session from one provider to another (one-shot)", k_switch_args},
  CommandDef{"find", "Find sessions by directory, title, or ID pattern", k_find_args},
};

using Rows = std::vector<std::pair<std::string, std::string_view>>;

// A clap-style section: the help column starts two spaces after the widest left cell.
void append_section(std::string& out, std::string_view heading, const Rows& rows)
{
  // A first pass finds the widest left cell, then each cell is padded to it. With "export" as the
  // widest at 6 characters, the help text starts after 2 + 6 + 2 = 10 characters. The width counts
  // bytes, which fits cells of plain ASCII.
  std::size_t width = 0;
  for (const auto& [left, right] : rows) {
    width = std::max(width, left.size());
  }
  out += fmt::format("\n{}:\n", heading);
  for (const auto& [left, right] : rows) {
    out += fmt::format("  {:<{}}  {}\n", left, width, right);
  }
}

// Flags count as options too. The -h that every command help lists is not in the table and does
// not count.
bool has_options(const CommandDef& command)
{
  return std::ranges::any_of(command.args, [](const ArgDef& a) { return a.kind != ArgKind::positional; });
}

std::string positional_names(const CommandDef& command)
{
  std::string out;
  for (const ArgDef& a : command.args) {
    if (a.kind == ArgKind::positional) {
      out += fmt::format(" <{}>", a.value_name);
    }
  }
  return out;
}

std::string option_cell(const ArgDef& a)
{
  // The four spaces are as wide as "-o, ", so long names line up whether or not a short one
  // exists.
  std::string cell = a.short_name.empty() ? std::string("    ") : fmt::format("-{}, ", a.short_name);
  cell += fmt::format("--{}", a.long_name);
  if (a.kind == ArgKind::option) {
    cell += fmt::format(" <{}>", a.value_name);
  }
  return cell;
}

} // namespace

std::span<const CommandDef> command_defs()
{
  return k_commands;
}

// The result points into k_commands and stays valid for the whole run. An unknown name gives
// nullptr, and so does "help", which has no entry.
const CommandDef* find_command_def(std::string_view name)
{
  const auto it = std::ranges::find(k_commands, name, &CommandDef::name);
  return it == k_commands.end() ? nullptr : &*it;
}

std::string arg_display_name(const ArgDef& arg)
{
  switch (arg.kind) {
  case ArgKind::positional:
    return fmt::format("<{}>", arg.value_name);
  case ArgKind::option:
    return fmt::format("--{} <{}>", arg.long_name, arg.value_name);
  case ArgKind::flag:
    // Flags leave the switch for the return below it, which also gives the function a value on
    // every path. The three forms look like "<PROVIDER>", "--to-dir <DIR>" and "--all".
    break;
  }
  return fmt::format("--{}", arg.long_name);
}

// For export this gives "export [OPTIONS] <PROVIDER> <SESSION_ID>" after the program name; remove
// has only positionals and shows no "[OPTIONS]".
std::string usage_line(std::string_view prog, const CommandDef& command)
{
  return fmt::format("Usage: {} {}{}{}", prog, command.name, has_options(command) ? " [OPTIONS]" : "",
                     positional_names(command));
}

// Same as usage_line but without the "[OPTIONS]" marker, leaving only what must be given.
std::string required_usage_line(std::string_view prog, const CommandDef& command)
{
  return fmt::format("Usage: {} {}{}", prog, command.name, positional_names(command));
}

std::string top_usage_line(std::string_view prog)
{
  return fmt::format("Usage: {} <COMMAND>", prog);
}

std::string top_help(std::string_view prog)
{
  std::string out = fmt::format("{}\n\n{}\n", k_command_about, top_usage_line(prog));
  Rows commands;
  for (const CommandDef& c : k_commands) {
    // The row owns its left cell but only views the description, which lives in the static table.
    commands.emplace_back(std::string(c.name), c.about);
  }
  commands.emplace_back("help", k_help_about);
  append_section(out, "Commands", commands);
  append_section(out, "Options", {{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
  return out;
}

std::string command_help(std::string_view prog, const CommandDef& command)
{
  std::string out = fmt::format("{}\n\n{}\n", command.about, usage_line(prog, command));
  Rows positionals;
  Rows options;
  std::vector<std::string> helps; // keeps the "[default: …]" texts alive for the rows
  // Each argument adds at most one text, so this capacity rules out a reallocation. Without it,
  // growth could move the strings and leave the views taken from helps.back() dangling.
  helps.reserve(command.args.size());
  for (const ArgDef& a : command.args) {
    std::string_view help = a.help;
    if (!a.default_value.empty()) {
      helps.push_back(fmt::format("{} [default: {}]", a.help, a.default_value));
      help = helps.back();
    }
    if (a.kind == ArgKind::positional) {
      positionals.emplace_back(fmt::format("<{}>", a.value_name), help);
    } else {
      options.emplace_back(option_cell(a), help);
    }
  }
  // Added for each command, so the Options section is never empty, while Arguments is left out
  // when a command such as list has no positionals.
  options.emplace_back("-h, --help", "Print help");
  if (!positionals.empty()) {
    append_section(out, "Arguments", positionals);
  }
  append_section(out, "Options", options);
  return out;
}

std::string help_command_help(std::string_view prog)
{
  // Built by hand because "help" has no CommandDef to render from.
  std::string out = fmt::format("{}\n\nUsage: {} help [COMMAND]...\n", k_help_about, prog);
  append_section(out, "Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)"}});
  return out;
}

} // namespace quinvel
