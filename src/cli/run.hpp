#pragma once

#include <ostream>

#include "cli/cli.hpp"
#include "cli/context.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Parses ctx.args and runs the one command; returns the exit status: 0 on success (and
// for help and version), 1 after the "Error: " report (also when the command's report
// could not be written to ctx.out), 2 for a usage error.
int run(Context& ctx);

// Executes the parsed command.
Result<void> run_command(const Cli& cli, Context& ctx);

// "Error: message: cause: cause\n".
void report_error(std::ostream& err, const Error& error);

} // namespace quinvel
