#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "platform/time.hpp"

namespace quinvel {

// One turn of a rollout: references into the session's message list, in order.
struct CodexTurn {
  std::vector<const QuinvelMessage*> messages;
};

// System messages belong to no turn; a user message opens one; any other message joins
// the last turn (opening the first when there is none yet).
std::vector<CodexTurn> codex_group_turns(const std::vector<QuinvelMessage>& messages);

// The RFC 3339 form of every time the rollout writer puts into the store ("+00:00").
std::string codex_time_text(UtcTime t);

// A rollout record: {"payload", "timestamp", "type"}.
json::Value codex_record(std::string_view type, UtcTime t, json::Value payload);

// Writes one record as compact text with sorted keys, followed by "\n".
Result<void> codex_write_record(AtomicFile& out, const json::Value& record);

// The records of one turn in written order, for a given turn id and working directory.
std::vector<json::Value> codex_turn_records(const CodexTurn& turn, std::string_view turn_id,
                                            std::string_view cwd);

// Draws the turn id and writes the turn's records; stops at the first write error.
Result<void> codex_write_turn(AtomicFile& out, const CodexTurn& turn, std::string_view cwd);

// The "message" response item of a message; none for a system message and for an
// assistant message whose blocks give no content item.
std::optional<json::Value> codex_message_to_response_item(const QuinvelMessage& message);

// The "output_text" item of an assistant block; none for tool results, images, files.
std::optional<json::Value> codex_content_item_from_block(const ContentBlock& block);

// The texts of Text blocks and the contents of ToolResult blocks, in block order; views
// into `content`.
std::vector<std::string_view>
collect_text_and_tool_result_texts(const std::vector<ContentBlock>& content);

} // namespace quinvel
