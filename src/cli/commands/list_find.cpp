/*
 * Prints session tables, one per provider, for the list and find commands. Both walk a sequence of
 * provider ids, fetch each provider's summaries, narrow them with a filter and pass the rest to
 * print_table, which also adds to a Tally. After the loop the tally chooses between a total line
 * and a message that nothing was found.
 */
#include "cli/commands.hpp"

#include <fmt/format.h>

#include "cli/providers.hpp"
#include "cli/summary_table.hpp"
#include "platform/terminal_text.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// Counts only tables that were printed, and each of those has at least one row, so tables and
// total are zero together.
struct Tally {
  std::size_t tables = 0;
  std::size_t total = 0;
};

void print_table(Context& ctx, const Provider& provider, const std::vector<SessionSummary>& kept,
                 std::string_view noun, Tally& tally)
{
  // A provider with nothing left after filtering gets no heading.
  if (kept.empty()) {
    return;
  }
  ctx.out << fmt::format("\n{} ({} {}):\n", provider.display_name(), kept.size(), noun);
  print_summary_rows(ctx.out, kept);
  ++tally.tables;
  tally.total += kept.size();
}

} // namespace

Result<void> cmd_list(const List& args, Context& ctx)
{
  if (!ctx.current_dir) {
    return fail(ctx.current_dir.error());
  }
  const std::string workspace = path_to_text(*ctx.current_dir);
  const bool any_filter = args.claude || args.codex || args.opencode;
  // Read with the same index as k_provider_ids, so the order must match and each id there needs an
  // entry here.
  const bool wanted[] = {args.claude, args.codex, args.opencode};

  Tally tally;
  for (std::size_t i = 0; i < std::size(k_provider_ids); ++i) {
    const Provider* provider = provider_by_name(ctx.providers, k_provider_ids[i]);
    if (provider == nullptr || (any_filter && !wanted[i])) {
      continue;
    }
    QV_TRY_ASSIGN(std::vector<SessionSummary> summaries, provider->list_sessions(ctx.provider_env()));
    if (!args.all) {
      summaries = filter_session_summaries_by_workspace(std::move(summaries), workspace);
    }
    print_table(ctx, *provider, summaries, "sessions", tally);
  }

  if (tally.tables > 0) {
    ctx.out << fmt::format("\nTotal: {} sessions shown\n", tally.total);
  } else if (args.all) {
    ctx.out << "No sessions found.\n";
  } else {
    ctx.out << fmt::format("No sessions found in current workspace: {}\nUse --all to show all sessions.\n",
                           terminal_text(workspace));
  }
  return {};
}

Result<void> cmd_find(const Find& args, Context& ctx)
{
  if (!args.dir && !args.session && args.provider.empty()) {
    return fail("At least one filter is required: --dir, --session, or --provider");
  }
  // The ids are views into args.provider, which outlives them. A provider named twice is listed
  // twice, and its sessions count twice in the total.
  std::vector<std::string_view> ids(args.provider.begin(), args.provider.end());
  if (ids.empty()) {
    ids.assign(std::begin(k_provider_ids), std::end(k_provider_ids));
  }

  Tally tally;
  for (const std::string_view id : ids) {
    const Provider* provider = provider_by_name(ctx.providers, id);
    if (provider == nullptr) {
      // An id without a table entry is skipped, so naming only such ids ends in the "No sessions
      // found" message.
      continue;
    }
    QV_TRY_ASSIGN(std::vector<SessionSummary> summaries, provider->list_sessions(ctx.provider_env()));
    summaries = filter_session_summaries_by_substrings(std::move(summaries), args.dir, args.session);
    print_table(ctx, *provider, summaries, "matches", tally);
  }

  if (tally.total > 0) {
    ctx.out << fmt::format("\nTotal: {} sessions found\n", tally.total);
  } else {
    ctx.out << "No sessions found matching the criteria.\n";
  }
  return {};
}

} // namespace quinvel
