#pragma once

#include "model/provider.hpp"

namespace quinvel {

// The Claude Code store behind the Provider interface.
const Provider& claude_provider();

} // namespace quinvel
