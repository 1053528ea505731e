/*
 * Sets SIGXFSZ to ignored process-wide, which programs spawned afterwards inherit.
 */
#include "platform/signals.hpp"

#include <csignal>

namespace quinvel {

void ignore_file_size_signal()
{
  std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace quinvel
