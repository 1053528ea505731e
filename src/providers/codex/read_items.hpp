#pragma once

#include <optional>
#include <vector>

#include "model/content_block.hpp"
#include "json/value.hpp"

namespace quinvel {

// The block of one item of a message's "content": Text for "input_text", "output_text"
// and "refusal" ("[refused]" without text), Image for an "input_image" holding a data
// URL; none for anything else.
std::optional<ContentBlock> codex_block_from_content_item(const json::Value& item);

// Thinking with a "reasoning" item's summary texts (else its reasoning texts), joined
// by line breaks; none when it holds only encrypted content, which is opaque.
std::optional<ContentBlock> codex_reasoning_block(const json::Value& payload);

// ToolUse of a "function_call", "custom_tool_call" or "local_shell_call": the call id,
// the tool name ("local_shell" for a shell call) and the input, parsed when it is JSON
// text and kept as a string when not. None without a call id.
std::optional<ContentBlock> codex_call_block(const json::Value& payload);

// The ToolResult of a "function_call_output" or "custom_tool_call_output", followed by
// an Image for each image the output returned; is_error when the output says it failed.
// Empty without a call id.
std::vector<ContentBlock> codex_output_blocks(const json::Value& payload);

} // namespace quinvel
