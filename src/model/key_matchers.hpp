#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "model/session.hpp"
#include "platform/error.hpp"

namespace quinvel {

// Each record's keys in declaration order; a matcher maps a key (compared exactly) to
// its field, or nullopt when the key names none.

enum class DocumentField { meta, session, messages };
inline constexpr std::array<std::string_view, 3> k_document_keys{"meta", "session", "messages"};
std::optional<DocumentField> match_document_field(std::string_view key);

enum class MetaField {
  version,
  converted_from,
  converted_at,
  quinvel_version,
  source_session_id,
  source_provider,
  converted_by
};
inline constexpr std::array<std::string_view, 7> k_meta_keys{
  "version",           "converted_from",  "converted_at", "quinvel_version",
  "source_session_id", "source_provider", "converted_by"};
std::optional<MetaField> match_meta_field(std::string_view key);

enum class SessionInfoField { id, title, project_dir, created_at, last_active_at, tags };
inline constexpr std::array<std::string_view, 6> k_session_info_keys{
  "id", "title", "project_dir", "created_at", "last_active_at", "tags"};
std::optional<SessionInfoField> match_session_info_field(std::string_view key);

enum class MessageField { id, role, content, timestamp, metadata, parent_id, turn_index };
inline constexpr std::array<std::string_view, 7> k_message_keys{
  "id", "role", "content", "timestamp", "metadata", "parent_id", "turn_index"};
std::optional<MessageField> match_message_field(std::string_view key);

// Keys other than these three go to MessageMetadata::extra.
enum class MessageMetadataKey { source, model, usage };
inline constexpr std::array<std::string_view, 3> k_message_metadata_keys{"source", "model",
                                                                         "usage"};
std::optional<MessageMetadataKey> match_message_metadata_key(std::string_view key);

enum class SourceMetadataField { provider, original_id, original_role };
inline constexpr std::array<std::string_view, 3> k_source_metadata_keys{"provider", "original_id",
                                                                        "original_role"};
std::optional<SourceMetadataField> match_source_metadata_field(std::string_view key);

enum class TokenUsageField { input_tokens, output_tokens, total_tokens };
inline constexpr std::array<std::string_view, 3> k_token_usage_keys{"input_tokens", "output_tokens",
                                                                    "total_tokens"};
std::optional<TokenUsageField> match_token_usage_field(std::string_view key);

inline constexpr std::array<std::string_view, 5> k_role_names{"user", "assistant", "tool",
                                                              "system", "developer"};
// Fails with "unknown variant `{}`, expected one of `user`, ...".
Result<Role> match_role_name(std::string_view text);

// The content block kinds in the variant's order, with their tags and fields.
enum class BlockKind { text, thinking, tool_use, tool_result, image, file };
inline constexpr std::array<std::string_view, 6> k_block_tags{"text",        "thinking", "tool_use",
                                                              "tool_result", "image",    "file"};
// Fails with "unknown variant `{}`, expected one of `text`, ...".
Result<BlockKind> match_content_block_tag(std::string_view text);

enum class ThinkingField { thinking, signature };
std::optional<ThinkingField> match_thinking_field(std::string_view key);
enum class ToolResultField { tool_use_id, content, is_error };
std::optional<ToolResultField> match_tool_result_field(std::string_view key);

// The field keys of a block kind in declaration order ("type" not included).
std::span<const std::string_view> block_field_keys(BlockKind kind);
// The field index of `key` within `kind`, or nullopt.
std::optional<std::size_t> match_block_field(BlockKind kind, std::string_view key);

// Index of `key` in `keys` (compared exactly), or nullopt.
std::optional<std::size_t> match_key(std::span<const std::string_view> keys, std::string_view key);

} // namespace quinvel
