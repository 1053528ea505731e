#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/context.hpp"
#include "model/provider.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Each command prints its report to ctx.out only after it has succeeded; a failure is
// returned for the one "Error: " report of run.

Result<void> cmd_list(const List& args, Context& ctx);
Result<void> cmd_find(const Find& args, Context& ctx);
Result<void> cmd_export(const Export& args, Context& ctx);
Result<void> cmd_import(const Import& args, Context& ctx);
Result<void> cmd_switch(const Switch& args, Context& ctx);
Result<void> cmd_remove(const Remove& args, Context& ctx);
Result<void> cmd_rename(const Rename& args, Context& ctx);

// The first summary whose id equals `id` byte for byte; none when there is no such one.
const SessionSummary* find_session_summary_by_id(const std::vector<SessionSummary>& summaries,
                                                 std::string_view id);
// The summary's source_path; "Session has no source path" when it has none.
Result<std::string> require_source_path(const SessionSummary& summary);

// Newest last_active_ms first, summaries without a time last; ties keep their order.
void sort_session_summaries_newest_first(std::vector<SessionSummary>& summaries);

// The file name prefix of an export without --output: the id with every path separator
// replaced by "_" and every ".." component by "__", so it names a file of the current
// directory.
std::string default_export_prefix(std::string_view session_id);

// The canonical form of a --to-dir value, else the current directory as reported.
Result<std::filesystem::path> resolve_target_dir(const std::optional<std::string>& to_dir,
                                                 const std::filesystem::path& current_dir);

} // namespace quinvel
