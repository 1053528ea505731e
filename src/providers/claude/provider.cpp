/*
 * Puts the Claude operations behind the Provider interface: a class without state forwards each
 * session call to the matching free function, and claude_provider() hands out its one instance.
 */
#include "providers/claude/provider.hpp"

#include "providers/claude/operations.hpp"

namespace quinvel {

namespace {

// Stateless: every operation finds the store from `env` and opens what it needs.
class ClaudeProvider final : public Provider {
public:
  std::string_view name() const override { return "claude"; }
  std::string_view display_name() const override { return "Claude Code"; }
  Result<std::vector<SessionSummary>> list_sessions(const ProviderEnv& env) const override
  {
    // The plain vector becomes a success value, so a missing store shows as an empty list and not
    // as an error.
    return list_claude_sessions(env);
  }
  Result<QuinvelSession> read_session(const ProviderEnv&, std::string_view source) const override
  {
    // `source` is the transcript's path itself, so `env` is not needed.
    return read_claude_session(source);
  }
  Result<std::string> write_session(const ProviderEnv& env, const QuinvelSession& session,
                                    const std::filesystem::path& target_dir) const override
  {
    return write_claude_session(env, session, target_dir);
  }
  Result<void> remove_session(const ProviderEnv& env, std::string_view id) const override
  {
    return remove_claude_session(env, id);
  }
  Result<void> rename_session(const ProviderEnv& env, std::string_view id,
                              std::string_view new_title) const override
  {
    return rename_claude_session(env, id, new_title);
  }
};

} // namespace

const Provider& claude_provider()
{
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const ClaudeProvider instance;
  return instance;
}

} // namespace quinvel
