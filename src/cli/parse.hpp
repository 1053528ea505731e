#pragma once

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"

namespace quinvel {

// The parser has already printed help, the version or a usage error; the run ends
// with this status.
struct ParseExit {
  int status = 0;
};

// Parses `args` (the program's path first). Help and version go to `out` (status 0);
// usage errors and the help of the bare command go to `err` (status 2).
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                                std::ostream& err);

} // namespace quinvel
