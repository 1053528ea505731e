#include "cli/run.hpp"

#include <variant>

#include "cli/commands.hpp"
#include "cli/parse.hpp"
#include "platform/terminal_text.hpp"

namespace quinvel {

Result<void> run_command(const Cli& cli, Context& ctx)
{
  return std::visit(
    [&](const auto& args) -> Result<void> {
      using T = std::decay_t<decltype(args)>;
      if constexpr (std::is_same_v<T, List>) {
        return cmd_list(args, ctx);
      } else if constexpr (std::is_same_v<T, Export>) {
        return cmd_export(args, ctx);
      } else if constexpr (std::is_same_v<T, Import>) {
        return cmd_import(args, ctx);
      } else if constexpr (std::is_same_v<T, Remove>) {
        return cmd_remove(args, ctx);
      } else if constexpr (std::is_same_v<T, Rename>) {
        return cmd_rename(args, ctx);
      } else if constexpr (std::is_same_v<T, Switch>) {
        return cmd_switch(args, ctx);
      } else {
        static_assert(std::is_same_v<T, Find>);
        return cmd_find(args, ctx);
      }
    },
    cli.command);
}

void report_error(std::ostream& err, const Error& error)
{
  // Outside values in messages are already escaped where they were placed; this catches
  // the rest, keeping the line break of the one two-line message.
  err << "Error: " << terminal_text_keeping_lines(error.display()) << "\n";
}

int run(Context& ctx)
{
  auto parsed = parse_command_line(ctx.args, ctx.out, ctx.err);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    ctx.out.flush();
    return exit->status;
  }
  const Result<void> result = run_command(std::get<Cli>(parsed), ctx);
  ctx.out.flush();
  if (!result) {
    report_error(ctx.err, result.error());
    return 1;
  }
  // A report that never reached its reader is no success: callers act on those lines.
  if (!ctx.out) {
    report_error(ctx.err, Error("Failed to write to standard output"));
    return 1;
  }
  return 0;
}

} // namespace quinvel
