#pragma once

#include <optional>
#include <string>
#include <variant>

#include "json/value.hpp"

namespace quinvel {

struct TextBlock {
  std::string text;
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

struct ThinkingBlock {
  std::string thinking;
  std::optional<std::string> signature;
  friend bool operator==(const ThinkingBlock&, const ThinkingBlock&) = default;
};

struct ToolUseBlock {
  std::string id;
  std::string name;
  std::optional<json::Value> input; // present may still hold null
  friend bool operator==(const ToolUseBlock&, const ToolUseBlock&) = default;
};

struct ToolResultBlock {
  std::string tool_use_id;
  std::string content;
  std::optional<bool> is_error;
  friend bool operator==(const ToolResultBlock&, const ToolResultBlock&) = default;
};

struct ImageBlock {
  std::string mime_type;
  std::string data; // base64
  friend bool operator==(const ImageBlock&, const ImageBlock&) = default;
};

struct FileBlock {
  std::string path;
  std::optional<std::string> content;
  friend bool operator==(const FileBlock&, const FileBlock&) = default;
};

// One typed piece of a message body; the variant order is the declaration order of
// the six kinds, and their JSON tags are "text", "thinking", "tool_use",
// "tool_result", "image", "file".
using ContentBlock =
  std::variant<TextBlock, ThinkingBlock, ToolUseBlock, ToolResultBlock, ImageBlock, FileBlock>;

} // namespace quinvel
