/*
 * Maps JSON key and tag strings to enum values or field positions. Each matcher searches a table
 * of names through `match_key`, and the position found becomes the result, directly or cast to an
 * enum by `match_as`. Unknown field keys give nullopt, leaving the decision to the caller, while
 * unknown role names and block tags are errors.
 */
#include "model/key_matchers.hpp"

#include "model/record_errors.hpp"

namespace quinvel {

namespace {

// The position is cast unchecked, so the enumerators of `E` must be numbered from 0 in the order
// of `keys`. Adding a name to one means adding it to the other at the same place.
template <class E>
std::optional<E> match_as(std::span<const std::string_view> keys, std::string_view key)
{
  if (auto i = match_key(keys, key)) {
    return static_cast<E>(*i);
  }
  return std::nullopt;
}

// The order in these tables is a contract: block setters and required flags use the same
// positions, and array-form blocks list their elements in it.
constexpr std::array<std::string_view, 1> k_text_keys{"text"};
constexpr std::array<std::string_view, 2> k_thinking_keys{"thinking", "signature"};
constexpr std::array<std::string_view, 3> k_tool_use_keys{"id", "name", "input"};
constexpr std::array<std::string_view, 3> k_tool_result_keys{"tool_use_id", "content", "is_error"};
constexpr std::array<std::string_view, 2> k_image_keys{"mime_type", "data"};
constexpr std::array<std::string_view, 2> k_file_keys{"path", "content"};

} // namespace

// A linear search by exact bytes, so case matters; the first match wins.
std::optional<std::size_t> match_key(std::span<const std::string_view> keys, std::string_view key)
{
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<DocumentField> match_document_field(std::string_view key)
{
  return match_as<DocumentField>(k_document_keys, key);
}

std::optional<MetaField> match_meta_field(std::string_view key)
{
  return match_as<MetaField>(k_meta_keys, key);
}

std::optional<SessionInfoField> match_session_info_field(std::string_view key)
{
  return match_as<SessionInfoField>(k_session_info_keys, key);
}

std::optional<MessageField> match_message_field(std::string_view key)
{
  return match_as<MessageField>(k_message_keys, key);
}

std::optional<MessageMetadataKey> match_message_metadata_key(std::string_view key)
{
  return match_as<MessageMetadataKey>(k_message_metadata_keys, key);
}

std::optional<SourceMetadataField> match_source_metadata_field(std::string_view key)
{
  return match_as<SourceMetadataField>(k_source_metadata_keys, key);
}

std::optional<TokenUsageField> match_token_usage_field(std::string_view key)
{
  return match_as<TokenUsageField>(k_token_usage_keys, key);
}

Result<Role> match_role_name(std::string_view text)
{
  if (auto r = match_as<Role>(k_role_names, text)) {
    return *r;
  }
  // The error gets the whole name table along with the refused text.
  return fail(unknown_variant(text, k_role_names));
}

Result<BlockKind> match_content_block_tag(std::string_view text)
{
  if (auto k = match_as<BlockKind>(k_block_tags, text)) {
    return *k;
  }
  return fail(unknown_variant(text, k_block_tags));
}

std::optional<ThinkingField> match_thinking_field(std::string_view key)
{
  return match_as<ThinkingField>(k_thinking_keys, key);
}

std::optional<ToolResultField> match_tool_result_field(std::string_view key)
{
  return match_as<ToolResultField>(k_tool_result_keys, key);
}

// The spans view constant arrays that live as long as the program, so callers may keep them.
std::span<const std::string_view> block_field_keys(BlockKind kind)
{
  switch (kind) {
  case BlockKind::text: return k_text_keys;
  case BlockKind::thinking: return k_thinking_keys;
  case BlockKind::tool_use: return k_tool_use_keys;
  case BlockKind::tool_result: return k_tool_result_keys;
  case BlockKind::image: return k_image_keys;
  case BlockKind::file: return k_file_keys;
  }
  return k_text_keys;
}

// Gives a plain position, as its meaning depends on the kind: 1 is "signature" for thinking but
// "name" for tool_use.
std::optional<std::size_t> match_block_field(BlockKind kind, std::string_view key)
{
  return match_key(block_field_keys(kind), key);
}

} // namespace quinvel
