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

// The first system message belongs to no turn (it gives the base instructions); a user
// prompt opens a turn; any other message joins the last turn (opening the first when
// there is none yet), a later system message as a developer message and a user message
// holding only tool calls and results like a tool message.
std::vector<CodexTurn> codex_group_turns(const std::vector<QuinvelMessage>& messages);

// What every "turn_context" of a written rollout carries besides its turn.
struct CodexTurnSettings {
  std::string cwd;
  std::string model; // empty when the model is left to Codex
};

// The RFC 3339 form of every time the rollout writer puts into the store ("+00:00").
std::string codex_time_text(UtcTime t);

// A rollout record: {"payload", "timestamp", "type"}.
json::Value codex_record(std::string_view type, UtcTime t, json::Value payload);

// Writes one record as compact text with sorted keys, followed by "\n".
Result<void> codex_write_record(AtomicFile& out, const json::Value& record);

// The records of one turn in written order, for a given turn id.
std::vector<json::Value> codex_turn_records(const CodexTurn& turn, std::string_view turn_id,
                                            const CodexTurnSettings& settings);

// Draws the turn id and writes the turn's records; stops at the first write error.
Result<void> codex_write_turn(AtomicFile& out, const CodexTurn& turn, const CodexTurnSettings& settings);

// The "message" response item of a message; none for an assistant message whose blocks
// give no content item. A system message in a turn is written as a developer message.
std::optional<json::Value> codex_message_to_response_item(const QuinvelMessage& message);

// The "output_text" item of an assistant block; none for images and files.
std::optional<json::Value> codex_content_item_from_block(const ContentBlock& block);

// The text forms of tool calls and results where Codex gets them as text:
// "[Tool Use: {name} (id={id})]\nInput: {input}" and "[Tool Result]\n{content}" (with
// "[Tool Result (error)]" for a failed call).
std::string codex_tool_use_text(const ToolUseBlock& use);
std::string codex_tool_result_text(const ToolResultBlock& result);

} // namespace quinvel
