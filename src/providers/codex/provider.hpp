#pragma once

#include "model/provider.hpp"

namespace quinvel {

// The Codex (OpenAI) store behind the Provider interface.
const Provider& codex_provider();

} // namespace quinvel
