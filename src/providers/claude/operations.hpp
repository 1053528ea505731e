#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/provider.hpp"
#include "model/session.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"
#include "providers/claude/line_windows.hpp"

namespace quinvel {

// The operations behind ClaudeProvider, one file each; internal to the provider and
// its tests.

inline constexpr std::size_t k_claude_head_lines = 20;
inline constexpr std::size_t k_claude_tail_lines = 30;
inline constexpr std::size_t k_claude_title_chars = 80;

// Listing never fails: an unusable transcript is left out, a missing store is empty.
std::vector<SessionSummary> list_claude_sessions(const ProviderEnv& env);
// The summary of one transcript from its head and tail windows (lines that do not parse
// are passed over); the newest title record is looked for between the windows too when
// the tail holds none. None leaves the transcript out.
std::optional<SessionSummary> claude_summary_from_windows(const LineWindows& windows,
                                                          const std::filesystem::path& path);

// The conversation Claude Code resumes from the transcript: the live branch of its
// records, a reply's records joined into one message, tool results in call order.
Result<QuinvelSession> read_claude_session(std::string_view path_text);
// The blocks of one content item; none for an item of another kind or without its
// required members. A tool result is followed by the images it returned.
std::vector<ContentBlock> claude_blocks_from_json(const json::Value& item);
// True when every item is an object whose "type" is "tool_result" (so also when empty).
bool all_tool_results(const json::Array& items);
// A string as it is, anything else as compact JSON.
std::string json_value_to_text(const json::Value& v);

// One user or assistant record of the live branch that holds content.
struct ClaudeTurn {
  Role role = Role::user;
  std::vector<ContentBlock> content;
  std::optional<std::string> uuid;
  std::optional<std::string> parent_uuid;
  std::optional<std::int64_t> timestamp_ms;
  std::string message_id; // an assistant record's "message"."id"
  std::optional<std::string> model;
};
// The messages of the turns in their order: the records of one reply (one message id)
// become one assistant message, consecutive tool results one tool message whose results
// follow the order of the calls before it.
std::vector<QuinvelMessage> claude_messages_from_turns(std::vector<ClaudeTurn> turns);

// A new transcript Claude Code resumes whole: a reply as one record per block sharing
// one message id, each result in a record of its own with the output Claude Code shows,
// instructions (system and developer messages) left out.
Result<std::string> write_claude_session(const ProviderEnv& env, const QuinvelSession& session,
                                         const std::filesystem::path& target_dir);

Result<void> remove_claude_session(const ProviderEnv& env, std::string_view id);
// Appends the title records to the transcript in one write, after a "\n" when its last
// line has none; no other byte changes.
Result<void> rename_claude_session(const ProviderEnv& env, std::string_view id,
                                   std::string_view new_title);
// What a rename appends: the title record and the agent-name record Claude Code shows in
// the prompt frame of a resumed session, each a compact line with its "\n".
std::string claude_title_records(std::string_view id, std::string_view title);

} // namespace quinvel
