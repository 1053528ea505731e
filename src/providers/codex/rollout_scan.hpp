#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quinvel {

// What a listing learns from one rollout file without reading it whole.
struct CodexRolloutFacts {
  std::optional<std::string> id;  // of the "session_meta" header
  std::optional<std::string> cwd; // likewise
  std::optional<std::int64_t> started_ms; // likewise, else the header record's own time
  std::optional<std::string> first_prompt;
  std::optional<std::int64_t> last_record_ms; // the newest record time near the end
};

// The header comes from a "session_meta" record among the first five lines (a line that
// is not JSON before it ends that search); once the header is known, `wants_prompt`
// decides whether to go on to the first prompt, looked for within the first 64 lines.
// The last record time comes from a window at the end of the file. Lines that are not
// valid UTF-8 are read with U+FFFD; a file that cannot be read gives what was read.
CodexRolloutFacts codex_scan_rollout(const std::filesystem::path& rollout,
                                     const std::function<bool(const CodexRolloutFacts&)>& wants_prompt);

} // namespace quinvel
