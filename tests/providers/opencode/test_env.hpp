#pragma once

#include <sstream>

#include "model/provider.hpp"
#include "providers/opencode/provider.hpp"
#include "support/opencode_store.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {

// A temporary home with the provider's environment pointing at it.
struct OpenCodeHome {
  TempHome temp;
  std::ostringstream err;
  ProviderEnv env{.home = temp.home, .err = &err};
  const Provider& provider = opencode_provider();

  fs::path data() const { return opencode_dir(temp.home); }
  fs::path storage() const { return opencode_storage(temp.home); }
};

} // namespace quinvel::test
