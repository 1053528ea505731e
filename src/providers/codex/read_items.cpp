/*
 * Turns the JSON items of Codex records into content blocks: text, images, thinking, tool calls
 * and tool results. The functions share no state; each takes a JSON value and builds new blocks
 * from it. Message items and tool outputs go through the same data URL reader, while reasoning and
 * tool outputs both collect their texts with item_texts and put them together with join_lines. A
 * missing field never raises an error here: the block is left out, or built with an empty or
 * default value in that place.
 */
#include "providers/codex/read_items.hpp"

#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace quinvel {

namespace {

constexpr std::string_view k_data_url_prefix = "data:";
constexpr std::string_view k_base64_marker = ";base64,";

std::optional<ImageBlock> image_from_data_url(const json::Value& item)
{
  // Only base64 data URLs become images. A URL that points elsewhere, or data in another encoding,
  // gives none, and the callers then leave the image out.
  const std::string* url = item.string_at("image_url");
  if (url == nullptr || !url->starts_with(k_data_url_prefix)) {
    return std::nullopt;
  }
  const std::size_t marker = url->find(k_base64_marker);
  if (marker == std::string::npos) {
    return std::nullopt;
  }
  // For "data:image/png;base64,QUJD" the marker is at 14, so the type is the 9 characters from 5,
  // "image/png", and the data starts at 14 + 8 = 22, "QUJD". The subtraction cannot wrap: the
  // marker starts with ";", which the prefix does not contain, so it is never found before
  // position 5. The data is passed on without being decoded or checked.
  return ImageBlock{url->substr(k_data_url_prefix.size(), marker - k_data_url_prefix.size()),
                    url->substr(marker + k_base64_marker.size())};
}

std::string join_lines(const std::vector<std::string_view>& parts)
{
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The break goes before every part but the first, so there is none at the end; an empty part
    // still keeps its own line.
    out += i > 0 ? "\n" : "";
    out += parts[i];
  }
  return out;
}

// The "text" of every item of `items` whose "type" is one of `types`.
std::vector<std::string_view> item_texts(const json::Value* items,
                                         std::initializer_list<std::string_view> types)
{
  // The views point into the strings of `items`, so they must be used while that JSON value is
  // alive. A null pointer or a value that is not an array gives an empty list, which lets callers
  // pass the result of find() straight in.
  std::vector<std::string_view> out;
  const json::Array* array = items != nullptr ? items->if_array() : nullptr;
  if (array == nullptr) {
    return out;
  }
  for (const json::Value& item : *array) {
    const std::string* type = item.string_at("type");
    const std::string* text = item.string_at("text");
    if (type == nullptr || text == nullptr) {
      continue;
    }
    for (std::string_view t : types) {
      if (*type == t) {
        out.push_back(*text);
      }
    }
  }
  return out;
}

// A call's input: the parsed JSON of its text, or the text itself when it is not JSON.
json::Value input_from_text(const std::string& text)
{
  // The parsed value need not be an object: the text 42 becomes a number, while text such as "ls
  // -la" fails to parse and is kept as a string.
  if (Result<json::Value> parsed = json::parse(text)) {
    return std::move(*parsed);
  }
  return json::Value(text);
}

} // namespace

std::optional<ContentBlock> codex_block_from_content_item(const json::Value& item)
{
  const std::string* type = item.string_at("type");
  if (type == nullptr) {
    return std::nullopt;
  }
  const std::string* text = item.string_at("text");
  if (*type == "input_text" || *type == "output_text") {
    if (text == nullptr) {
      return std::nullopt;
    }
    return TextBlock{*text};
  }
  if (*type == "refusal") {
    // A refusal without text still gives a block, unlike the text items above, so the refusal
    // stays visible in the conversation.
    return TextBlock{text != nullptr ? *text : std::string("[refused]")};
  }
  if (*type == "input_image") {
    if (std::optional<ImageBlock> image = image_from_data_url(item)) {
      return *image;
    }
  }
  // Reached by unknown types and also by an "input_image" whose URL could not be read as base64
  // data.
  return std::nullopt;
}

std::optional<ContentBlock> codex_reasoning_block(const json::Value& payload)
{
  std::vector<std::string_view> texts = item_texts(payload.find("summary"), {"summary_text"});
  // The content is a fallback only: as soon as the summary has one text, even an empty one, the
  // content is not looked at.
  if (texts.empty()) {
    texts = item_texts(payload.find("content"), {"reasoning_text", "text"});
  }
  if (texts.empty()) {
    return std::nullopt;
  }
  return ThinkingBlock{join_lines(texts), std::nullopt};
}

std::optional<ContentBlock> codex_call_block(const json::Value& payload)
{
  const std::string* type = payload.string_at("type");
  const std::string* call_id = payload.string_at("call_id");
  if (type == nullptr) {
    return std::nullopt;
  }
  if (*type == "local_shell_call") {
    // Older shell calls may carry only "id"; their output answers that.
    if (call_id == nullptr) {
      call_id = payload.string_at("id");
    }
    if (call_id == nullptr) {
      return std::nullopt;
    }
    const json::Value* action = payload.find("action");
    return ToolUseBlock{*call_id, "local_shell",
                        action != nullptr ? std::optional<json::Value>(*action) : std::nullopt};
  }
  if (call_id == nullptr) {
    return std::nullopt;
  }
  const std::string* name = payload.string_at("name");
  // The type decides which key is read: "input" for a "custom_tool_call", "arguments" for every
  // other type that gets this far. The type is not checked further, so callers choose which
  // records to pass.
  const std::string* input = payload.string_at(*type == "custom_tool_call" ? "input" : "arguments");
  return ToolUseBlock{*call_id, name != nullptr ? *name : std::string(),
                      input != nullptr ? std::optional<json::Value>(input_from_text(*input))
                                       : std::nullopt};
}

std::vector<ContentBlock> codex_output_blocks(const json::Value& payload)
{
  std::vector<ContentBlock> blocks;
  const std::string* call_id = payload.string_at("call_id");
  if (call_id == nullptr) {
    return blocks;
  }
  const json::Value* output = payload.find("output");
  ToolResultBlock result{*call_id, std::string(), std::nullopt};
  // Older outputs wrap the content with a success flag.
  if (output != nullptr && output->is_object()) {
    const json::Value* success = output->find("success");
    // Only a "success" that is a boolean and false marks an error; a missing flag or one of
    // another type leaves is_error unset.
    if (success != nullptr && success->if_bool() != nullptr && !*success->if_bool()) {
      result.is_error = true;
    }
    // From here the wrapped form is handled like the plain one. Without "content" the pointer
    // becomes null and the result keeps its empty text.
    output = output->find("content");
  }
  std::vector<ImageBlock> images;
  if (output != nullptr) {
    if (const std::string* text = output->if_string()) {
      result.content = *text;
    } else if (const json::Array* items = output->if_array()) {
      // Texts are joined into the one result, while images are gathered separately, so the order
      // between texts and images in the output is not kept.
      result.content = join_lines(item_texts(output, {"input_text", "output_text"}));
      for (const json::Value& item : *items) {
        const std::string* type = item.string_at("type");
        if (type != nullptr && *type == "input_image") {
          if (std::optional<ImageBlock> image = image_from_data_url(item)) {
            images.push_back(std::move(*image));
          }
        }
      }
    }
  }
  // The result goes first and is added even when its text is empty, so a call with an id always
  // gets its answer.
  blocks.push_back(std::move(result));
  blocks.insert(blocks.end(), images.begin(), images.end());
  return blocks;
}

} // namespace quinvel
