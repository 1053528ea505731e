/*
 * Implements the in-memory provider and the in-process command runner used by the command tests.
 * Each provider operation first logs its call, then returns its scripted error if one is set, and
 * otherwise answers from the seeded data. add() files a summary and a session under the same
 * source key, so a path taken from the listing can be read back. Harness::run passes the provider
 * table to quinvel::run in a Context and keeps the exit status and the text of both streams.
 */
#include "test_provider.hpp"

#include <fmt/format.h>

#include "cli/run.hpp"

namespace quinvel::test {

TestProvider::TestProvider(std::string name, std::string display_name)
  : m_name(std::move(name)),
    m_display_name(std::move(display_name))
{
}

Result<std::vector<SessionSummary>> TestProvider::list_sessions(const ProviderEnv&) const
{
  // Logged ahead of the error check, so a call that fails still shows up in calls.
  calls.push_back("list");
  if (list_error) {
    return fail(*list_error);
  }
  return summaries;
}

Result<QuinvelSession> TestProvider::read_session(const ProviderEnv&, std::string_view source) const
{
  calls.push_back(fmt::format("read {}", source));
  // The map's std::less<> comparator allows this lookup by string_view without building a string.
  const auto it = sessions.find(source);
  if (it == sessions.end()) {
    return fail("cannot read {}", source);
  }
  return it->second;
}

Result<std::string> TestProvider::write_session(const ProviderEnv&, const QuinvelSession& session,
                                                const std::filesystem::path& target_dir) const
{
  calls.push_back("write");
  if (write_error) {
    return fail(*write_error);
  }
  // The copy goes to written only, not to sessions or summaries, so it can't be listed or read
  // back. next_id stays as it is, and a second write returns the same id.
  written.push_back(Written{session, target_dir});
  return next_id;
}

Result<void> TestProvider::remove_session(const ProviderEnv&, std::string_view id) const
{
  calls.push_back(fmt::format("remove {}", id));
  if (remove_error) {
    return fail(*remove_error);
  }
  return {};
}

Result<void> TestProvider::rename_session(const ProviderEnv&, std::string_view id,
                                          std::string_view new_title) const
{
  calls.push_back(fmt::format("rename {}|{}", id, new_title));
  if (rename_error) {
    return fail(*rename_error);
  }
  return {};
}

SessionSummary& TestProvider::add(std::string id, std::optional<std::string> project_dir,
                                  std::optional<std::int64_t> last_active_ms,
                                  std::optional<std::string> title)
{
  // Built before id is moved into the summary below. Adding an id twice replaces the session but
  // leaves two summaries.
  const std::string source = "src:" + id;
  sessions[source] = make_session(m_name, id);
  summaries.push_back(
    SessionSummary{last_active_ms, std::move(id), std::move(title), std::move(project_dir), source});
  return summaries.back();
}

QuinvelSession make_session(std::string_view provider, std::string id, std::optional<std::string> title)
{
  QuinvelSession s;
  // Uses id before the next line moves it away, so these two lines can't change places.
  s.meta = make_read_meta(provider, id, UtcTime{1'700'000'000, 0});
  s.session.id = std::move(id);
  s.session.title = std::move(title);
  QuinvelMessage m;
  m.id = "m1";
  m.role = Role::user;
  m.content.push_back(TextBlock{"hello"});
  m.timestamp = UtcTime{1'700'000'000, 0};
  s.messages.push_back(std::move(m));
  return s;
}

int Harness::run(std::vector<std::string> args)
{
  // Stands in the place of argv[0], so tests pass only the arguments after the program name.
  args.insert(args.begin(), "/usr/bin/quinvel");
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  Context ctx{std::move(args), cwd, home, out_stream, err_stream, table, environment};
  status = quinvel::run(ctx);
  out = out_stream.str();
  err = err_stream.str();
  return status;
}

} // namespace quinvel::test
