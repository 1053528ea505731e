/*
 * Narrows a list of session summaries and prints what is left as a short table for a terminal.
 * Both filters take the vector by value, erase in place and hand it back, so the order is kept and
 * a caller can move its list through them. Printing cuts titles and folders to the cell width
 * before making them fit to show, then counts the rows it left out.
 */
#include "cli/summary_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/terminal_text.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

std::vector<SessionSummary> filter_session_summaries_by_workspace(std::vector<SessionSummary> summaries,
                                                                  std::string_view workspace)
{
  // A summary without a project_dir compares unequal to any workspace text, even an empty one, and
  // is erased.
  std::erase_if(summaries, [&](const SessionSummary& s) { return s.project_dir != workspace; });
  return summaries;
}

std::vector<SessionSummary> filter_session_summaries_by_substrings(std::vector<SessionSummary> summaries,
                                                                   const std::optional<std::string>& dir,
                                                                   const std::optional<std::string>& session)
{
  auto keep = [&](const SessionSummary& s) {
    const bool dir_ok = !dir || (s.project_dir && s.project_dir->find(*dir) != std::string::npos);
    // The id is a plain string, so an empty session pattern passes a summary that has no title.
    const bool session_ok = !session || s.id.find(*session) != std::string::npos ||
                            (s.title && s.title->find(*session) != std::string::npos);
    return dir_ok && session_ok;
  };
  std::erase_if(summaries, [&](const SessionSummary& s) { return !keep(s); });
  return summaries;
}

void print_summary_rows(std::ostream& out, const std::vector<SessionSummary>& summaries)
{
  const std::size_t shown = std::min(summaries.size(), k_table_rows);
  for (std::size_t i = 0; i < shown; ++i) {
    const SessionSummary& s = summaries[i];
    // Cut first, so the 40 characters are the text's own; then made safe to show.
    out << fmt::format("  {} | {} | {}\n", terminal_text(s.id),
                       terminal_text(truncate_for_table(s.title.value_or("(untitled)"))),
                       terminal_text(truncate_for_table(s.project_dir.value_or("(no dir)"))));
  }
  if (summaries.size() > k_table_rows) {
    out << fmt::format("  ... and {} more\n", summaries.size() - k_table_rows);
  }
}

std::string truncate_for_table(std::string_view text)
{
  // Counting needs valid UTF-8; a provider's raw bytes are shown with U+FFFD instead of
  // being cut inside a sequence.
  std::string owned;
  if (!is_valid_utf8(text)) {
    owned = utf8_lossy(text);
    // `text` now views `owned`, so `owned` has to live outside this block.
    text = owned;
  }
  if (code_point_count(text) <= k_table_cell_chars) {
    return std::string(text);
  }
  // 37 code points and three dots fill the 40 exactly; a text of 41 loses its last four.
  return fmt::format("{}...", first_code_points(text, k_table_cell_chars - 3));
}

} // namespace quinvel
