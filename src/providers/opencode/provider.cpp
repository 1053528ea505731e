#include "providers/opencode/provider.hpp"

namespace quinvel {

namespace {

// Placeholder until the store operations land.
class OpenCodeProvider final : public Provider {
public:
  std::string_view name() const override { return "opencode"; }
  std::string_view display_name() const override { return "OpenCode"; }
  Result<std::vector<SessionSummary>> list_sessions(const ProviderEnv&) const override
  {
    return std::vector<SessionSummary>{};
  }
  Result<QuinvelSession> read_session(const ProviderEnv&, std::string_view) const override
  {
    return fail("not implemented");
  }
  Result<std::string> write_session(const ProviderEnv&, const QuinvelSession&,
                                    const std::filesystem::path&) const override
  {
    return fail("not implemented");
  }
  Result<void> remove_session(const ProviderEnv&, std::string_view) const override
  {
    return fail("not implemented");
  }
  Result<void> rename_session(const ProviderEnv&, std::string_view,
                              std::string_view) const override
  {
    return fail("not implemented");
  }
};

} // namespace

const Provider& opencode_provider()
{
  static const OpenCodeProvider instance;
  return instance;
}

} // namespace quinvel
