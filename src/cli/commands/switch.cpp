/*
 * Copies one session from one provider to another in a single run. The first direction flag that
 * is set fixes source and target; the session is then chosen by id or as the newest of the
 * workspace, read from the source, stamped with its origin and written to the target. Nothing here
 * removes the source session. The direction and target directory are settled before the source is
 * listed, so a bad argument fails early.
 */
#include "cli/commands.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cli/providers.hpp"
#include "cli/summary_table.hpp"
#include "platform/terminal_text.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// Ties a flag of Switch, held as a pointer to member, to the provider ids it stands for, so one
// search over the table replaces a chain of tests.
struct Direction {
  bool Switch::*flag;
  std::string_view source;
  std::string_view target;
};

// Examined in this order; the first flag given decides.
constexpr std::array k_directions{
  Direction{&Switch::claude2codex, "claude", "codex"},
  Direction{&Switch::codex2claude, "codex", "claude"},
  Direction{&Switch::claude2opencode, "claude", "opencode"},
  Direction{&Switch::codex2opencode, "codex", "opencode"},
  Direction{&Switch::opencode2claude, "opencode", "claude"},
  Direction{&Switch::opencode2codex, "opencode", "codex"},
};

Result<const Provider*> lookup(ProviderTable table, std::string_view id)
{
  const Provider* provider = provider_by_name(table, id);
  if (provider == nullptr) {
    // The id is printed without terminal_text because cmd_switch passes only the literals of
    // k_directions.
    return fail("Unknown provider: {}", id);
  }
  return provider;
}

} // namespace

void sort_session_summaries_newest_first(std::vector<SessionSummary>& summaries)
{
  // Two summaries without a time compare as equal, which keeps the ordering consistent as
  // stable_sort requires. Times 5, none, 9 come out as 9, 5, none.
  std::ranges::stable_sort(summaries, [](const SessionSummary& a, const SessionSummary& b) {
    if (a.last_active_ms && b.last_active_ms) {
      return *a.last_active_ms > *b.last_active_ms;
    }
    return a.last_active_ms.has_value() && !b.last_active_ms.has_value();
  });
}

Result<void> cmd_switch(const Switch& args, Context& ctx)
{
  // Applies each row's member pointer to args, so with several flags set the earlier row wins.
  const auto direction = std::ranges::find_if(k_directions, [&](const Direction& d) { return args.*d.flag; });
  if (direction == k_directions.end()) {
    return fail("Specify one direction: --claude2codex, --codex2claude, --claude2opencode, --codex2opencode, "
                "--opencode2claude, or --opencode2codex");
  }
  if (!ctx.current_dir) {
    return fail(ctx.current_dir.error());
  }
  QV_TRY_ASSIGN(const std::filesystem::path target_dir, resolve_target_dir(args.to_dir, *ctx.current_dir));
  QV_TRY_ASSIGN(const Provider* source, lookup(ctx.providers, direction->source));
  QV_TRY_ASSIGN(std::vector<SessionSummary> summaries, source->list_sessions(ctx.provider_env()));
  // The workspace is the current directory even when --to-dir sends the copy elsewhere.
  const std::string workspace = path_to_text(*ctx.current_dir);

  SessionSummary chosen;
  if (args.session_id) {
    // An explicit id is searched among all listed sessions of the source, not only those of the
    // workspace.
    const SessionSummary* found = find_session_summary_by_id(summaries, *args.session_id);
    if (found == nullptr) {
      return fail("Session not found: {}", terminal_text(*args.session_id));
    }
    chosen = *found;
  } else {
    summaries = filter_session_summaries_by_workspace(std::move(summaries), workspace);
    sort_session_summaries_newest_first(summaries);
    if (summaries.empty()) {
      return fail("No {} session found in current workspace: {}\n"
                  "Use --session-id to specify one, or run from the project directory.",
                  source->display_name(), terminal_text(workspace));
    }
    // Moving out of the vector is fine because summaries is not used again.
    chosen = std::move(summaries.front());
  }

  QV_TRY_ASSIGN(const std::string source_path, require_source_path(chosen));
  QV_TRY_ASSIGN(QuinvelSession session, source->read_session(ctx.provider_env(), source_path));
  // Replaces any origin the reader set, so the copy handed to the target names the session it was
  // just taken from.
  session.meta.source_session_id = chosen.id;
  session.meta.source_provider = std::string(direction->source);
  if (!session.session.title) {
    session.session.title = chosen.title;
  }

  // The target is looked up before write_session runs, so an absent provider fails with nothing
  // written.
  QV_TRY_ASSIGN(const Provider* target, lookup(ctx.providers, direction->target));
  QV_TRY_ASSIGN(const std::string new_id, target->write_session(ctx.provider_env(), session, target_dir));
  ctx.out << fmt::format("Switched from {} to {}\n", source->display_name(), target->display_name());
  ctx.out << fmt::format("  Source: {}\n", terminal_text(chosen.id));
  ctx.out << fmt::format("  Target: {}\n", terminal_text(new_id));
  ctx.out << fmt::format("  Resume: {}\n", resume_hint(direction->target, new_id, target_dir, *ctx.current_dir));
  return {};
}

} // namespace quinvel
