#pragma once

#include "model/provider.hpp"

namespace quinvel {

// The OpenCode store behind the Provider interface.
const Provider& opencode_provider();

} // namespace quinvel
