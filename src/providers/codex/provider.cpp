#include "providers/codex/provider.hpp"

namespace quinvel {

namespace {

// Placeholder until the store operations land.
class CodexProvider final : public Provider {
public:
  std::string_view name() const override { return "codex"; }
  std::string_view display_name() const override { return "Codex (OpenAI)"; }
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

const Provider& codex_provider()
{
  static const CodexProvider instance;
  return instance;
}

} // namespace quinvel
