/*
 * Turns the program's arguments into a filled-in Cli, or prints help, the version or a usage error
 * and gives back an exit status. The raw arguments first go through prepare, which rejects some
 * forms and rewrites others, then through a CLI11 app that build_cli_command makes from the
 * command_defs table. What CLI11 matched stays in the app's options; BoundCommand ties them to
 * their ArgDef, so that check_command and to_cli can work from the definition. The order matters:
 * help is looked at before check_command, and to_cli counts on check_command having passed.
 */
#include "cli/parse.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/definition.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// Neither pointer owns anything: def points into the command_defs table, option into the CLI11
// app.
struct Bound {
  const ArgDef* def;
  CLI::Option* option;
};

// A subcommand together with its CLI11 handles. It must not outlive the CliDefinition whose app
// owns them.
struct BoundCommand {
  const CommandDef* def;
  CLI::App* app;
  CLI::Option* help;
  std::vector<Bound> args;

  // Null for an id the subcommand does not define. The accessors below dereference the result
  // unchecked, so the ids in to_cli must match those in the definition.
  const Bound* find(std::string_view id) const
  {
    const auto it = std::ranges::find_if(args, [&](const Bound& b) { return b.def->id == id; });
    return it == args.end() ? nullptr : &*it;
  }
  bool flag(std::string_view id) const { return find(id)->option->count() > 0; }
  // Tells an option that was not given (nullopt) from one given with an empty value (an empty
  // string).
  std::optional<std::string> value(std::string_view id) const
  {
    const auto& results = find(id)->option->results();
    if (results.empty()) {
      return std::nullopt;
    }
    // For a Repeat::no argument this is the sole value, since check_command has refused a second
    // one.
    return results.front();
  }
  std::vector<std::string> values(std::string_view id) const { return find(id)->option->results(); }
  std::string text(std::string_view id) const { return value(id).value_or(std::string()); }
};

// A usage error as the user sees it: diagnostic, usage line, pointer to the help.
ParseExit usage_error(std::ostream& err, std::string_view message, std::string_view usage)
{
  err << fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage);
  return ParseExit{2};
}

std::string program_name(const std::vector<std::string>& args)
{
  if (!args.empty()) {
    // "/usr/bin/quinvel" gives "quinvel"; a path that ends in a slash has no file name and falls
    // back to k_command_name.
    std::string name = path_to_text(std::filesystem::path(args.front()).filename());
    if (!name.empty()) {
      return name;
    }
  }
  return std::string(k_command_name);
}

const ArgDef* find_flag(const CommandDef& command, std::string_view long_name)
{
  const auto it = std::ranges::find_if(
    command.args, [&](const ArgDef& a) { return a.kind == ArgKind::flag && a.long_name == long_name; });
  return it == command.args.end() ? nullptr : &*it;
}

const ArgDef* find_short_option(const CommandDef& command, char short_name)
{
  const auto it = std::ranges::find_if(command.args, [&](const ArgDef& a) {
    // An option without a short name has an empty short_name, which never equals a one-letter
    // view.
    return a.kind == ArgKind::option && a.short_name == std::string_view(&short_name, 1);
  });
  return it == command.args.end() ? nullptr : &*it;
}

// The option that `arg` names in its separate form ("-o", "--output"), which takes the
// next argument as its value.
const ArgDef* option_awaiting_value(const CommandDef& command, std::string_view arg)
{
  if (arg.starts_with("--")) {
    // "--output=x" finds nothing here, because the name compared is "output=x"; it already carries
    // its value.
    const std::string_view name = arg.substr(2);
    const auto it = std::ranges::find_if(
      command.args, [&](const ArgDef& a) { return a.kind == ArgKind::option && a.long_name == name; });
    return it == command.args.end() ? nullptr : &*it;
  }
  return arg.size() == 2 && arg[0] == '-' ? find_short_option(command, arg[1]) : nullptr;
}

// Whether `arg` is the separator or names an argument of the subcommand, and so cannot
// be the value of the option before it.
bool names_an_argument(const CommandDef& command, std::string_view arg)
{
  if (arg == "--") {
    return true;
  }
  if (arg.starts_with("--")) {
    // For "--format=json" the sign is at 8, so 6 characters are taken: "format". Without a sign
    // the count is huge and substr stops at the end of the text.
    const std::string_view name = arg.substr(2, arg.find('=') - 2);
    return name == "help" || std::ranges::any_of(command.args, [&](const ArgDef& a) {
             return a.kind != ArgKind::positional && a.long_name == name;
           });
  }
  // Just the letter after the dash counts, so "-ofile" names an argument as much as "-o" does. The
  // help flag is tested by hand because it is not in the definition's list.
  return arg.size() >= 2 && arg[0] == '-' && (arg[1] == 'h' || find_short_option(command, arg[1]) != nullptr);
}

struct Prepared {
  std::vector<std::string> args;        // without the program path
  const CommandDef* command = nullptr; // the subcommand the arguments name
  std::optional<std::string> error;     // a diagnostic found before parsing
};

// Checks CLI11 does not make: valid text, no value given to a flag, no dash-led value
// after an option in its separate form (CLI11 would take "-o --format" as the prefix
// "--format"; a value that starts with a dash is given as "-o=-x"). Also splits an
// attached value off where CLI11 reads it differently: "--format=" (CLI11: a missing
// value) and "-f=json" (CLI11: the value "=json").
Prepared prepare(const std::vector<std::string>& argv)
{
  Prepared p;
  // True until the first argument without a leading dash, which is taken as the subcommand name.
  // The top level has flags but no options with values, so that argument cannot be a value.
  bool at_top = true;
  bool after_separator = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // The first error is kept, but the scan goes on: a subcommand found later still decides which
    // usage line the error is shown with.
    if (!is_valid_utf8(arg) && !p.error) {
      p.error = "invalid UTF-8 was detected in one or more arguments";
    }
    // Everything from the separator on is copied untouched, so "--format=" after it stays one
    // argument.
    if (after_separator || arg == "--") {
      after_separator = true;
      p.args.push_back(arg);
      continue;
    }
    if (at_top && !arg.starts_with('-')) {
      at_top = false;
      // Null for "help" and for unknown names; the subcommand checks below are then skipped.
      p.command = find_command_def(arg);
    }
    // An option that ends the command line passes through here; CLI11 reports its missing value
    // and parse_command_line rewords that.
    if (!at_top && p.command != nullptr && i + 1 < argv.size() && !p.error) {
      const std::string& next = argv[i + 1];
      const ArgDef* awaiting = option_awaiting_value(*p.command, arg);
      // A lone "-" is accepted as a value.
      if (awaiting != nullptr && next.starts_with('-') && next != "-") {
        // "--output --format" is reported as a missing value for --output, while "--output
        // --nonsense" is reported as the unexpected argument '--nonsense'.
        p.error = names_an_argument(*p.command, next)
                    ? fmt::format("a value is required for '{}' but none was supplied",
                                  arg_display_name(*awaiting))
                    : fmt::format("unexpected argument '{}' found", next);
      }
    }
    // "-o=x": the value is what follows the sign, as clap-style parsers take it (CLI11
    // would keep the "=").
    if (!at_top && p.command != nullptr && arg.size() >= 3 && arg[0] == '-' && arg[1] != '-' &&
        arg[2] == '=') {
      if (arg[1] == 'h') {
        if (!p.error) {
          p.error = fmt::format("unexpected value '{}' for '-h' found; no more were expected", arg.substr(3));
        }
      } else if (find_short_option(*p.command, arg[1]) != nullptr) {
        // "-o=x" becomes "-o" and "x", and "-o=" becomes "-o" and an empty value. The pushed value
        // is not scanned again, so one that starts with a dash gets past the check above.
        p.args.push_back(arg.substr(0, 2));
        p.args.push_back(arg.substr(3));
        continue;
      }
    }
    const std::size_t eq = arg.find('=');
    if (arg.starts_with("--") && eq != std::string::npos) {
      const std::string_view name = std::string_view(arg).substr(2, eq - 2);
      // Which names count as flags depends on the position: "version" before the subcommand, the
      // subcommand's own flags after it, "help" in both places.
      const bool is_flag = name == "help" || (at_top && name == "version") ||
                           (!at_top && p.command != nullptr && find_flag(*p.command, name) != nullptr);
      if (is_flag && !p.error) {
        p.error = fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                              arg.substr(eq + 1), name);
      }
      // "--format=" becomes "--format" and an empty string, so CLI11 sees a value that is present
      // but empty.
      if (eq + 1 == arg.size()) {
        p.args.push_back(arg.substr(0, eq));
        p.args.emplace_back();
        continue;
      }
    }
    p.args.push_back(arg);
  }
  return p;
}

// Registers one subcommand with CLI11 and records the handle of each argument. Positionals are
// matched in the order they are added, so the order of def.args must be kept.
BoundCommand bind_command(CLI::App& app, const CommandDef& def)
{
  CLI::App* sub = app.add_subcommand(std::string(def.name), std::string(def.about));
  sub->set_help_flag();
  sub->allow_extras();
  // Help stays out of args, so the lookups by id and the required check in check_command do not
  // see it.
  BoundCommand bound{&def, sub, sub->add_flag("-h,--help"), {}};
  for (const ArgDef& a : def.args) {
    CLI::Option* option = nullptr;
    switch (a.kind) {
    case ArgKind::flag:
      option = sub->add_flag(fmt::format("--{}", a.long_name));
      break;
    case ArgKind::option:
      // One value per occurrence and no extra ones, so that a positional after "--output x" is not
      // taken as a second value.
      option = sub->add_option(a.short_name.empty() ? fmt::format("--{}", a.long_name)
                                                    : fmt::format("-{},--{}", a.short_name, a.long_name));
      // Every occurrence is kept so a repeated single-value option can be refused.
      option->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      break;
    case ArgKind::positional:
      // A name without dashes is what makes CLI11 treat the option as a positional.
      option = sub->add_option(std::string(a.id))->expected(1);
      break;
    }
    // The loop variable is a reference, so this is the address of the table's entry and stays
    // valid after the loop.
    bound.args.push_back(Bound{&a, option});
  }
  return bound;
}

// Drops "--" from the arguments CLI11 left unmatched, so the separator itself is not reported as a
// stray argument.
std::vector<std::string> without_separators(std::vector<std::string> args)
{
  std::erase(args, "--");
  return args;
}

// Call it after check_command has returned nullopt. The structs are filled by position, so the
// order of the values here must follow the order of their fields.
Cli to_cli(const BoundCommand& c)
{
  const std::string_view name = c.def->name;
  if (name == "list") {
    return Cli{List{c.flag("all"), c.flag("claude"), c.flag("codex"), c.flag("opencode")}};
  }
  if (name == "export") {
    // CLI11 is not told about default values; the one for the format is read from the definition
    // here.
    return Cli{Export{c.text("provider"), c.text("session_id"), c.value("output"),
                      c.value("format").value_or(std::string(c.find("format")->def->default_value))}};
  }
  if (name == "import") {
    return Cli{Import{c.text("provider"), c.text("file_or_id"), c.value("to_dir")}};
  }
  if (name == "remove") {
    return Cli{Remove{c.text("provider"), c.text("session_id")}};
  }
  if (name == "rename") {
    return Cli{Rename{c.text("provider"), c.text("session_id"), c.text("new_title")}};
  }
  if (name == "switch") {
    return Cli{Switch{c.flag("claude2codex"), c.flag("codex2claude"), c.flag("claude2opencode"),
                      c.flag("codex2opencode"), c.flag("opencode2claude"), c.flag("opencode2codex"),
                      c.value("session_id"), c.value("to_dir")}};
  }
  // Every name not handled above ends up here, so a new subcommand needs its own branch before
  // this line.
  return Cli{Find{c.value("dir"), c.value("session"), c.values("provider")}};
}

// The checks after CLI11 has matched the arguments, in the order clap-style parsers
// report them: stray arguments, repeats, conflicts, missing positionals.
std::optional<ParseExit> check_command(const BoundCommand& c, const std::vector<std::string>& extras,
                                       std::string_view prog, std::ostream& err)
{
  const std::string usage = usage_line(prog, *c.def);
  if (!extras.empty()) {
    return usage_error(err, fmt::format("unexpected argument '{}' found", extras.front()), usage);
  }
  auto def_of = [&](const CLI::Option* option) -> const ArgDef* {
    const auto it = std::ranges::find(c.args, option, &Bound::option);
    return it == c.args.end() ? nullptr : it->def;
  };
  std::vector<const CLI::Option*> seen;
  std::vector<const ArgDef*> grouped;
  // An option appears here once per occurrence: with "--format a --format b" the second one is
  // found in seen and refused, unless the definition says Repeat::append.
  for (const CLI::Option* option : c.app->parse_order()) {
    const ArgDef* def = def_of(option);
    if (def == nullptr) {
      continue;
    }
    if (std::ranges::find(seen, option) != seen.end()) {
      if (def->repeat == Repeat::no) {
        return usage_error(
          err, fmt::format("the argument '{}' cannot be used multiple times", arg_display_name(*def)),
          usage);
      }
      continue;
    }
    seen.push_back(option);
    // Reached on the first occurrence only, so a repeated argument does not conflict with itself.
    if (!def->group.empty()) {
      grouped.push_back(def);
    }
  }
  // Compares each pair once, in command line order, so the message names the argument given first
  // before the one it clashes with.
  for (std::size_t i = 0; i < grouped.size(); ++i) {
    for (std::size_t j = i + 1; j < grouped.size(); ++j) {
      if (grouped[i]->group == grouped[j]->group) {
        return usage_error(err,
                           fmt::format("the argument '{}' cannot be used with '{}'",
                                       arg_display_name(*grouped[i]), arg_display_name(*grouped[j])),
                           usage);
      }
    }
  }
  // Missing positionals and options are gathered into one message, one per line, instead of
  // stopping at the first.
  std::string missing;
  for (const Bound& b : c.args) {
    if (b.def->required && b.option->count() == 0) {
      missing += fmt::format("\n  {}", arg_display_name(*b.def));
    }
  }
  if (!missing.empty()) {
    return usage_error(err, "the following required arguments were not provided:" + missing,
                       required_usage_line(prog, *c.def));
  }
  return std::nullopt;
}

// The CLI11 app of the definition, with a handle on every argument.
struct CliDefinition {
  // Owns the options and subcommands that the raw pointers in this struct refer to.
  CLI::App app{std::string(k_command_about), std::string(k_command_name)};
  CLI::Option* help = nullptr;
  CLI::Option* version = nullptr;
  std::vector<BoundCommand> commands;
  CLI::App* help_command = nullptr;
};

// Help and version are plain flags here: the screens and the order of the checks are ours.
void add_subcommands(CliDefinition& definition)
{
  for (const CommandDef& def : command_defs()) {
    definition.commands.push_back(bind_command(definition.app, def));
  }
  // "help" is not in command_defs, so it gets no BoundCommand and is recognised by this pointer.
  // The names after it are collected as extras.
  definition.help_command = definition.app.add_subcommand("help");
  definition.help_command->set_help_flag();
  definition.help_command->allow_extras();
}

std::unique_ptr<CliDefinition> build_cli_command()
{
  auto definition = std::make_unique<CliDefinition>();
  CLI::App& app = definition->app;
  // A new CLI11 app brings its own help flag; it must go before a plain flag with the same names
  // can be added.
  app.set_help_flag();
  // Stray arguments are collected and reported by check_command in clap's words.
  app.allow_extras();
  // At most one subcommand: once one is chosen, a later subcommand name is a plain value
  // (a title "list" stays a title).
  app.require_subcommand(0, 1);
  definition->help = app.add_flag("-h,--help");
  definition->version = app.add_flag("-V,--version");
  add_subcommands(*definition);
  return definition;
}

// "help export" prints that command's screen and "help help" its own; "help export list" is
// refused, naming 'list'.
std::variant<Cli, ParseExit> run_help_command(const std::vector<std::string>& names, std::string_view prog,
                                              std::ostream& out, std::ostream& err)
{
  if (names.empty()) {
    out << top_help(prog);
    return ParseExit{0};
  }
  auto unknown = [&](const std::string& name) {
    return usage_error(err,
                       name.starts_with('-') ? fmt::format("unexpected argument '{}' found", name)
                                             : fmt::format("unrecognized subcommand '{}'", name),
                       top_usage_line(prog));
  };
  const CommandDef* def = find_command_def(names.front());
  if (def == nullptr && names.front() != "help") {
    return unknown(names.front());
  }
  // The named subcommands have no subcommands of their own.
  if (names.size() > 1) {
    return unknown(names[1]);
  }
  if (def == nullptr) {
    out << help_command_help(prog);
    return ParseExit{0};
  }
  out << command_help(prog, *def);
  return ParseExit{0};
}

} // namespace

std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& argv, std::ostream& out,
                                                std::ostream& err)
{
  const std::string prog = program_name(argv);
  if (argv.size() <= 1) {
    err << top_help(prog);
    return ParseExit{2};
  }
  Prepared prepared = prepare(argv);
  // These errors come before any help: "list --all=x --help" reports the value given to --all.
  if (prepared.error) {
    return usage_error(err, *prepared.error,
                       prepared.command ? usage_line(prog, *prepared.command) : top_usage_line(prog));
  }

  const std::unique_ptr<CliDefinition> definition = build_cli_command();
  CLI::App& app = definition->app;
  const std::vector<BoundCommand>& commands = definition->commands;
  CLI::App* help_app = definition->help_command;

  // CLI11 takes a vector of arguments in reverse and reads it from the back: "list --all" is
  // passed as "--all", "list".
  std::vector<std::string> reversed(prepared.args.rbegin(), prepared.args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const auto parsed = app.get_subcommands();
    // If no subcommand was reached, or it was "help", the search ends at commands.end() and the
    // top usage line is used.
    const auto it =
      parsed.empty() ? commands.end() : std::ranges::find(commands, parsed.front(), &BoundCommand::app);
    const std::string usage = it == commands.end() ? top_usage_line(prog) : usage_line(prog, *it->def);
    // CLI11 names the option before a colon when a value is missing.
    const std::string what = e.what();
    const std::string name = what.substr(0, what.find(':'));
    if (it != commands.end() && dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
      for (const Bound& b : it->args) {
        // Turns CLI11's option name back into the definition's display name; other parse errors
        // keep CLI11's own text.
        if (b.option->get_name() == name) {
          return usage_error(
            err, fmt::format("a value is required for '{}' but none was supplied", arg_display_name(*b.def)),
            usage);
        }
      }
    }
    return usage_error(err, what, usage);
  }

  // Checked before the subcommand, so "--help list" prints the top screen; help also wins over
  // version.
  if (definition->help->count() > 0) {
    out << top_help(prog);
    return ParseExit{0};
  }
  if (definition->version->count() > 0) {
    out << fmt::format("{} {}\n", k_command_name, k_command_version);
    return ParseExit{0};
  }
  std::vector<std::string> top_extras = without_separators(app.remaining());
  const auto parsed = app.get_subcommands();
  if (parsed.empty()) {
    // Reached when nothing but "--" was given, for example.
    if (top_extras.empty()) {
      std::string names;
      for (const CommandDef& def : command_defs()) {
        names += fmt::format("{}, ", def.name);
      }
      return usage_error(
        err,
        fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}help]", prog,
                    names),
        top_usage_line(prog));
    }
    const std::string& first = top_extras.front();
    return usage_error(err,
                       first.starts_with('-') ? fmt::format("unexpected argument '{}' found", first)
                                              : fmt::format("unrecognized subcommand '{}'", first),
                       top_usage_line(prog));
  }
  if (parsed.front() == help_app) {
    std::vector<std::string> names = without_separators(help_app->remaining());
    names.insert(names.end(), top_extras.begin(), top_extras.end());
    return run_help_command(names, prog, out, err);
  }
  // The search cannot fail: the chosen subcommand is not "help", and all the others were added by
  // bind_command.
  const BoundCommand& command = *std::ranges::find(commands, parsed.front(), &BoundCommand::app);
  // Comes before check_command, so that "export --help" works without the positionals.
  if (command.help->count() > 0) {
    out << command_help(prog, *command.def);
    return ParseExit{0};
  }
  std::vector<std::string> extras = without_separators(command.app->remaining());
  extras.insert(extras.end(), top_extras.begin(), top_extras.end());
  if (auto exit = check_command(command, extras, prog, err)) {
    return *exit;
  }
  return to_cli(command);
}

} // namespace quinvel
