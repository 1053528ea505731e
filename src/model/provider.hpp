#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"

namespace quinvel {

// One entry of a provider's session list; lives only between list_sessions and the
// command that consumes it.
struct SessionSummary {
  std::optional<std::int64_t> last_active_ms; // Unix milliseconds
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> project_dir;
  std::optional<std::string> source_path; // opaque; handed back to read_session
  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

// What a provider may learn of the process: the user's home (none when unknown, then
// stores resolve relative to the current directory), the environment the assistants'
// own stores follow, and the stream for warnings.
struct ProviderEnv {
  std::optional<std::filesystem::path> home;
  std::ostream* err = nullptr;
  const Environment* environment = nullptr;

  // The variable's value when it is set and not empty.
  std::optional<std::string> variable(std::string_view name) const;
  // One "Warning: {message}" line on the error stream, for a problem a provider passes
  // over (a store it cannot read) so the rest of a listing can go on.
  void warn(std::string_view message) const;
};

// The one interface the commands use to reach a tool's store. Implementations are
// stateless; each operation opens and closes what it uses.
class Provider {
public:
  virtual ~Provider() = default;

  virtual std::string_view name() const = 0;
  virtual std::string_view display_name() const = 0;
  // A store that does not exist gives an empty list.
  virtual Result<std::vector<SessionSummary>> list_sessions(const ProviderEnv& env) const = 0;
  // `source` is a SessionSummary::source_path of this provider.
  virtual Result<QuinvelSession> read_session(const ProviderEnv& env,
                                              std::string_view source) const = 0;
  // Stores the session as a new one in `target_dir` (already resolved); returns its id.
  virtual Result<std::string> write_session(const ProviderEnv& env, const QuinvelSession& session,
                                            const std::filesystem::path& target_dir) const = 0;
  virtual Result<void> remove_session(const ProviderEnv& env, std::string_view id) const = 0;
  virtual Result<void> rename_session(const ProviderEnv& env, std::string_view id,
                                      std::string_view new_title) const = 0;
};

// The title, else the first Text block of the first user message, else none.
std::optional<std::string> session_title_or_first_prompt(
  std::optional<std::string> title, const std::vector<QuinvelMessage>& messages);

// The texts of the Text blocks, in order; views into `content`.
std::vector<std::string_view> collect_text_block_texts(const std::vector<ContentBlock>& content);

} // namespace quinvel
