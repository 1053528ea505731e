#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider.hpp"

namespace quinvel {

inline constexpr std::size_t k_table_rows = 20;
inline constexpr std::size_t k_table_cell_chars = 40;

// The summaries whose project_dir equals the workspace text byte for byte, in order.
std::vector<SessionSummary> filter_session_summaries_by_workspace(std::vector<SessionSummary> summaries,
                                                                  std::string_view workspace);

// Case-sensitive substring tests: `dir` against project_dir; `session` against the id,
// else the title. An absent pattern passes everything; an empty one needs the field.
std::vector<SessionSummary> filter_session_summaries_by_substrings(std::vector<SessionSummary> summaries,
                                                                   const std::optional<std::string>& dir,
                                                                   const std::optional<std::string>& session);

// Up to 20 rows "  id | title | dir", then "  ... and N more" for the rest.
void print_summary_rows(std::ostream& out, const std::vector<SessionSummary>& summaries);

// The text when it has at most 40 code points, else its first 37 and "...".
std::string truncate_for_table(std::string_view text);

} // namespace quinvel
