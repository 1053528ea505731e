/*
 * Joins the Provider interface to the Codex operations: each session call passes its arguments on
 * and hands back the result unchanged. The Codex home is worked out from the environment on every
 * call that needs it, so the object holds no state.
 */
#include "providers/codex/provider.hpp"

#include "providers/codex/operations.hpp"
#include "providers/codex/store.hpp"

namespace quinvel {

namespace {

class CodexProvider final : public Provider {
public:
  std::string_view name() const override { return "codex"; }
  std::string_view display_name() const override { return "Codex (OpenAI)"; }

  Result<std::vector<SessionSummary>> list_sessions(const ProviderEnv& env) const override
  {
    return codex_list_sessions(codex_home_dir(env), env);
  }

  // The source alone says which rollout to open, so neither the environment nor the home is
  // needed.
  Result<QuinvelSession> read_session(const ProviderEnv&, std::string_view source) const override
  {
    return codex_read_session(source);
  }

  Result<std::string> write_session(const ProviderEnv& env, const QuinvelSession& session,
                                    const std::filesystem::path& target_dir) const override
  {
    return codex_write_session(codex_home_dir(env), session, target_dir);
  }

  Result<void> remove_session(const ProviderEnv& env, std::string_view id) const override
  {
    return codex_remove_session(codex_home_dir(env), id);
  }

  Result<void> rename_session(const ProviderEnv& env, std::string_view id,
                              std::string_view new_title) const override
  {
    return codex_rename_session(codex_home_dir(env), id, new_title);
  }
};

} // namespace

const Provider& codex_provider()
{
  // Built on the first call, once even if threads race here, and alive until the program ends.
  static const CodexProvider instance;
  return instance;
}

} // namespace quinvel
