/*
 * Forwards the operations of the Provider interface to the free functions of the OpenCode store
 * and adds no logic of its own. The class has no fields, so whatever a call needs comes in through
 * its ProviderEnv and arguments, and no call here prepares for another.
 */
#include "providers/opencode/provider.hpp"

#include "providers/opencode/store.hpp"

namespace quinvel {

namespace {

class OpenCodeProvider final : public Provider {
public:
  std::string_view name() const override { return "opencode"; }
  std::string_view display_name() const override { return "OpenCode"; }

  Result<std::vector<SessionSummary>> list_sessions(const ProviderEnv& env) const override
  {
    return opencode_list_sessions(env);
  }
  // The source path of an OpenCode summary is the session id.
  Result<QuinvelSession> read_session(const ProviderEnv& env,
                                      std::string_view source) const override
  {
    return opencode_read_session(env, source);
  }
  Result<std::string> write_session(const ProviderEnv& env, const QuinvelSession& session,
                                    const std::filesystem::path& target_dir) const override
  {
    return opencode_write_session(env, session, target_dir);
  }
  Result<void> remove_session(const ProviderEnv& env, std::string_view id) const override
  {
    return opencode_remove_session(env, id);
  }
  Result<void> rename_session(const ProviderEnv& env, std::string_view id,
                              std::string_view new_title) const override
  {
    return opencode_rename_session(env, id, new_title);
  }
};

} // namespace

const Provider& opencode_provider()
{
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference. The language makes this initialization safe across threads.
  static const OpenCodeProvider instance;
  return instance;
}

} // namespace quinvel
