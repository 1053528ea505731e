/*
 * Writes records to a PrettyWriter member by member, so the order of the calls is the order of the
 * keys in the text. Small helpers put out one key with its value, and leave an empty optional out
 * along with its key. A nested record follows a key() call and writes its own brackets at the
 * current depth, so each writer must leave its brackets balanced on success.
 */
#include "model/record_pretty.hpp"

#include "model/content_block_json.hpp"
#include "model/record_values.hpp"

namespace quinvel {

namespace {

void text_member(PrettyWriter& out, std::string_view key, std::string_view text)
{
  out.key(key);
  out.string(text);
}

// Tests presence, not content: an empty string is still written as `""`.
void optional_text_member(PrettyWriter& out, std::string_view key,
                          const std::optional<std::string>& text)
{
  if (text) {
    text_member(out, key, *text);
  }
}

void time_member(PrettyWriter& out, std::string_view key, UtcTime t)
{
  text_member(out, key, format_rfc3339(t, UtcSuffix::z));
}

// A count of 0 is present and written; an unset one is skipped.
void optional_count_member(PrettyWriter& out, std::string_view key,
                           const std::optional<std::uint64_t>& n)
{
  if (n) {
    out.key(key);
    out.uint(*n);
  }
}

} // namespace

void write_meta_pretty(PrettyWriter& out, const QuinvelMeta& meta)
{
  out.begin_object();
  text_member(out, "version", meta.version);
  text_member(out, "converted_from", meta.converted_from);
  time_member(out, "converted_at", meta.converted_at);
  text_member(out, "quinvel_version", meta.quinvel_version);
  text_member(out, "source_session_id", meta.source_session_id);
  text_member(out, "source_provider", meta.source_provider);
  optional_text_member(out, "converted_by", meta.converted_by);
  out.end_object();
}

void write_session_info_pretty(PrettyWriter& out, const SessionInfo& info)
{
  out.begin_object();
  text_member(out, "id", info.id);
  optional_text_member(out, "title", info.title);
  optional_text_member(out, "project_dir", info.project_dir);
  if (info.created_at) {
    time_member(out, "created_at", *info.created_at);
  }
  if (info.last_active_at) {
    time_member(out, "last_active_at", *info.last_active_at);
  }
  // An unset list leaves the key out, while a set but empty one gives `"tags": []`, so the two
  // stay apart in the text.
  if (info.tags) {
    out.key("tags");
    out.begin_array();
    for (const std::string& tag : *info.tags) {
      out.element();
      out.string(tag);
    }
    out.end_array();
  }
  out.end_object();
}

void write_role_pretty(PrettyWriter& out, Role role)
{
  out.string(role_name(role));
}

void write_source_metadata_pretty(PrettyWriter& out, const SourceMetadata& source)
{
  out.begin_object();
  text_member(out, "provider", source.provider);
  optional_text_member(out, "original_id", source.original_id);
  optional_text_member(out, "original_role", source.original_role);
  out.end_object();
}

void write_token_usage_pretty(PrettyWriter& out, const TokenUsage& usage)
{
  out.begin_object();
  optional_count_member(out, "input_tokens", usage.input_tokens);
  optional_count_member(out, "output_tokens", usage.output_tokens);
  optional_count_member(out, "total_tokens", usage.total_tokens);
  out.end_object();
}

Result<void> write_message_metadata_pretty(PrettyWriter& out, const MessageMetadata& metadata)
{
  // Refuse a bad extra before writing anything, the same way the value form does.
  if (!metadata.extra.is_null() && !metadata.extra.is_object()) {
    // Called for its error, not its value. Checking ahead of begin_object keeps a bad extra from
    // leaving an open brace in the writer's text.
    QV_TRY(message_metadata_to_value(metadata));
  }
  out.begin_object();
  if (metadata.source) {
    out.key("source");
    write_source_metadata_pretty(out, *metadata.source);
  }
  optional_text_member(out, "model", metadata.model);
  if (metadata.usage) {
    out.key("usage");
    write_token_usage_pretty(out, *metadata.usage);
  }
  // A null extra yields no object here and so adds no members. The entries sit beside the named
  // keys, not under a key of their own.
  if (const auto* extra = metadata.extra.if_object()) {
    for (const auto& [key, value] : *extra) {
      out.key(key);
      out.value(value);
    }
  }
  out.end_object();
  return {};
}

Result<void> write_message_pretty(PrettyWriter& out, const QuinvelMessage& message)
{
  out.begin_object();
  text_member(out, "id", message.id);
  out.key("role");
  write_role_pretty(out, message.role);
  out.key("content");
  out.begin_array();
  for (const ContentBlock& block : message.content) {
    out.element();
    write_content_block_pretty(out, block);
  }
  out.end_array();
  time_member(out, "timestamp", message.timestamp);
  if (message.metadata) {
    out.key("metadata");
    // A failure here returns with the message's brace open and its earlier members already in the
    // writer, so the text is of no use after an error.
    QV_TRY(write_message_metadata_pretty(out, *message.metadata));
  }
  optional_text_member(out, "parent_id", message.parent_id);
  if (message.turn_index) {
    out.key("turn_index");
    out.uint(*message.turn_index);
  }
  out.end_object();
  return {};
}

} // namespace quinvel
