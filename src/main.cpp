/*
 * Entry point: gathers the arguments, directories, output streams, provider table and environment
 * into one `Context`, passes it to `run` and returns that status as the exit code, after flushing
 * standard output.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/context.hpp"
#include "cli/providers.hpp"
#include "cli/run.hpp"
#include "platform/environment.hpp"
#include "platform/home_dir.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv)
{
  using namespace quinvel;
  Context ctx{
    .args = std::vector<std::string>(argv, argv + argc),
    .current_dir = current_dir(),
    .home = user_home_dir(),
    .out = std::cout,
    .err = std::cerr,
    .providers = default_provider_table(),
    .environment = process_environment(),
  };
  ignore_file_size_signal();
  const int status = run(ctx);
  std::cout.flush();
  return status;
}
