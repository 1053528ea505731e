/*
 * Turns one JSON content item of a Claude message into typed content blocks. The item's "type"
 * picks the branch, and an item with an unknown type or without a required field yields no block
 * instead of an error. A tool result is the one case that can give several blocks, because its
 * images are lifted out to stand after it.
 */
#include "providers/claude/operations.hpp"

#include "json/writer.hpp"

namespace quinvel {

namespace {

bool type_is(const json::Value& item, std::string_view type)
{
  const std::string* t = item.string_at("type");
  return t != nullptr && *t == type;
}

// A base64 image item: {"type":"image","source":{"type":"base64","media_type","data"}}.
std::optional<ImageBlock> image_from_item(const json::Value& item)
{
  const json::Value* source = item.find("source");
  const std::string* kind = source != nullptr ? source->string_at("type") : nullptr;
  const std::string* media_type = source != nullptr ? source->string_at("media_type") : nullptr;
  const std::string* data = source != nullptr ? source->string_at("data") : nullptr;
  // `kind` is also null when there is no source at all, so this one test covers every missing
  // piece. Sources of another type, such as a link, are passed over.
  if (kind == nullptr || *kind != "base64" || media_type == nullptr || data == nullptr) {
    return std::nullopt;
  }
  return ImageBlock{*media_type, *data};
}

// A result given as items keeps their texts as its own text and its images beside it,
// so a screenshot stays an image instead of a page of base64.
void append_tool_result(const json::Value& item, const std::string& tool_use_id,
                        std::vector<ContentBlock>& out)
{
  ToolResultBlock result{tool_use_id, {}, std::nullopt};
  // Only a real boolean is taken; otherwise the flag stays unset, which keeps "not stated" apart
  // from false.
  if (const json::Value* is_error = item.find("is_error"); is_error && is_error->if_bool()) {
    result.is_error = *is_error->if_bool();
  }
  std::vector<ContentBlock> images;
  const json::Value* content = item.find("content");
  if (const json::Array* parts = content != nullptr ? content->if_array() : nullptr) {
    bool first = true;
    for (const json::Value& part : *parts) {
      if (const std::string* text = part.string_at("text"); text && type_is(part, "text")) {
        // Texts are joined by line breaks, with none at either end: "a" and "b" give "a\nb". An
        // empty first text still counts, so "" and "b" give "\nb".
        result.content.append(first ? "" : "\n").append(*text);
        first = false;
      } else if (type_is(part, "image")) {
        if (std::optional<ImageBlock> image = image_from_item(part)) {
          images.emplace_back(std::move(*image));
        }
      }
    }
  } else if (content != nullptr) {
    // Content that is not an array becomes text whole: a string as it is, an object as compact
    // JSON. Without any content the result is still added, with empty text.
    result.content = json_value_to_text(*content);
  }
  // The result goes in before its images, so a reader of the list can tie them to the result they
  // follow.
  out.emplace_back(std::move(result));
  out.insert(out.end(), std::make_move_iterator(images.begin()),
             std::make_move_iterator(images.end()));
}

} // namespace

std::string json_value_to_text(const json::Value& v)
{
  // A string is returned bare, as writing it as JSON would add quotes and escapes.
  if (const std::string* s = v.if_string()) {
    return *s;
  }
  return json::to_compact(v);
}

bool all_tool_results(const json::Array& items)
{
  // One item of another type, or with no type, settles the answer. An empty array gives true, so a
  // caller to whom that matters must test for it.
  for (const json::Value& item : items) {
    if (!type_is(item, "tool_result")) {
      return false;
    }
  }
  return true;
}

std::vector<ContentBlock> claude_blocks_from_json(const json::Value& item)
{
  std::vector<ContentBlock> out;
  const std::string* type = item.string_at("type");
  if (type == nullptr) {
    return out;
  }
  if (*type == "text") {
    if (const std::string* text = item.string_at("text")) {
      out.emplace_back(TextBlock{*text});
    }
  } else if (*type == "thinking") {
    if (const std::string* thinking = item.string_at("thinking")) {
      ThinkingBlock block{*thinking, std::nullopt};
      if (const std::string* signature = item.string_at("signature")) {
        block.signature = *signature;
      }
      out.emplace_back(std::move(block));
    }
  } else if (*type == "tool_use") {
    const std::string* id = item.string_at("id");
    const std::string* name = item.string_at("name");
    // Both fields are needed for a block, while "input" may be absent and then stays unset,
    // distinct from an empty object.
    if (id != nullptr && name != nullptr) {
      ToolUseBlock block{*id, *name, std::nullopt};
      if (const json::Value* input = item.find("input")) {
        block.input = *input;
      }
      out.emplace_back(std::move(block));
    }
  } else if (*type == "tool_result") {
    if (const std::string* id = item.string_at("tool_use_id")) {
      append_tool_result(item, *id, out);
    }
  } else if (*type == "image") {
    if (std::optional<ImageBlock> image = image_from_item(item)) {
      out.emplace_back(std::move(*image));
    }
  }
  return out;
}

} // namespace quinvel
