#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/context.hpp"
#include "model/provider.hpp"

namespace quinvel::test {

// An in-memory store: summaries to list, sessions keyed by source path, scripted
// failures, and a record of every call the commands made.
class TestProvider final : public Provider {
public:
  TestProvider(std::string name, std::string display_name);

  std::string_view name() const override { return m_name; }
  std::string_view display_name() const override { return m_display_name; }
  Result<std::vector<SessionSummary>> list_sessions(const ProviderEnv& env) const override;
  Result<QuinvelSession> read_session(const ProviderEnv& env, std::string_view source) const override;
  Result<std::string> write_session(const ProviderEnv& env, const QuinvelSession& session,
                                    const std::filesystem::path& target_dir) const override;
  Result<void> remove_session(const ProviderEnv& env, std::string_view id) const override;
  Result<void> rename_session(const ProviderEnv& env, std::string_view id,
                              std::string_view new_title) const override;

  // Adds a summary with source path "src:{id}" and a readable session behind it.
  SessionSummary& add(std::string id, std::optional<std::string> project_dir,
                      std::optional<std::int64_t> last_active_ms = std::nullopt,
                      std::optional<std::string> title = std::nullopt);

  std::vector<SessionSummary> summaries;
  std::map<std::string, QuinvelSession, std::less<>> sessions; // by source path
  std::optional<Error> list_error;
  std::optional<Error> write_error;
  std::optional<Error> remove_error;
  std::optional<Error> rename_error;
  std::string next_id = "new-session";

  struct Written {
    QuinvelSession session;
    std::filesystem::path target_dir;
  };
  mutable std::vector<std::string> calls; // "list", "read src:x", "write", "remove x", "rename x|t"
  mutable std::vector<Written> written;

private:
  std::string m_name;
  std::string m_display_name;
};

// A session as a provider's read_session returns it.
QuinvelSession make_session(std::string_view provider, std::string id,
                            std::optional<std::string> title = std::nullopt);

// The three test providers under the real identifiers, and a way to run the whole
// command line in-process.
struct Harness {
  TestProvider claude{"claude", "Claude Code"};
  TestProvider codex{"codex", "Codex (OpenAI)"};
  TestProvider opencode{"opencode", "OpenCode"};
  std::array<ProviderEntry, 3> table{ProviderEntry{"claude", &claude}, ProviderEntry{"codex", &codex},
                                     ProviderEntry{"opencode", &opencode}};
  Result<std::filesystem::path> cwd = std::filesystem::path("/work/project");
  std::optional<std::filesystem::path> home = std::filesystem::path("/home/user");
  Environment environment;

  std::string out;
  std::string err;
  int status = -1;

  // Runs `quinvel args...`; returns the exit status and keeps both streams.
  int run(std::vector<std::string> args);
};

} // namespace quinvel::test
