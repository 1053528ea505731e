#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/provider.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"

namespace quinvel {

// Layout of the Claude Code store and the small text helpers its operations share.
// None of the helpers fails; each falls back as its comment says.

inline constexpr std::string_view k_claude_transcript_extension = "jsonl";
inline constexpr std::string_view k_claude_agent_prefix = "agent-";
// The projects folder is depth 0, a sidecar's own entries depth 3.
inline constexpr int k_claude_walk_depth = 3;

// CLAUDE_CONFIG_DIR when it is set and not empty, else the home's ".claude", or the
// relative ".claude" when no home is known.
std::filesystem::path claude_home_dir(const ProviderEnv& env);
std::filesystem::path claude_projects_dir(const ProviderEnv& env);

// The project folder Claude Code itself uses for a working directory: trimmed, every
// UTF-16 code unit that is not an ASCII letter or digit turned into "-", and a name
// over 200 characters cut to 200 plus "-" and the base-36 hash of the trimmed text.
std::string claude_project_folder_name(std::string_view dir_text);

// A record's "timestamp" as Unix milliseconds: RFC 3339 text, or a number of seconds
// (up to 10^12) or milliseconds (above). Never overflows; none for other values.
std::optional<std::int64_t> json_timestamp_to_millis(const json::Value& v);
// The instant of `ms`, or now when it lies outside the representable years.
UtcTime datetime_from_millis_or_now(std::int64_t ms);

// Plain text of a message's "content": a string as it is, an array's preview parts
// joined by "\n", an object's string "text"; "" otherwise.
std::string claude_content_text(const json::Value& content);
// The text, "[Thinking: ...]" or "[Tool: ...]" of one content item; none when blank.
std::optional<std::string> next_claude_preview_part(const json::Value& item);

// The last component of a path text, trailing separators ignored; none when empty.
std::optional<std::string> last_path_component(std::string_view path);
// Trimmed, and cut to `max_chars` code points plus "..." when longer.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);
// The branch `git` reports for `dir` (may be empty); none when git is missing or fails.
std::optional<std::string> git_current_branch(const std::filesystem::path& dir);
std::string strip_dashes(std::string_view text);

// A walked entry whose extension is exactly "jsonl".
bool is_transcript_candidate(const std::filesystem::path& p);
// The file stem as text; none when it is empty or not valid UTF-8.
std::optional<std::string> path_stem_text(const std::filesystem::path& p);

// The first transcript of the projects walk whose stem is `id`. Fails with "Claude
// projects directory not found" or "Claude session not found: {id}".
Result<std::filesystem::path> find_claude_transcript(const ProviderEnv& env, std::string_view id);

} // namespace quinvel
