#include "format/quelt_writer.hpp"

#include "model/content_block_json.hpp"
#include "model/record_values.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"

namespace quinvel {

namespace {

std::string quelt_meta_line(const QuinvelSession& session)
{
  json::Value line = json::Value::object();
  line.set("type", "meta");
  line.set("_quinvel", meta_to_value(session.meta));
  line.set("session", session_info_to_value(session.session));
  return json::to_compact(line);
}

Result<std::string> quelt_message_line(const QuinvelMessage& message)
{
  json::Array blocks;
  blocks.reserve(message.content.size());
  for (const ContentBlock& block : message.content) {
    blocks.push_back(content_block_to_value(block));
  }
  json::Value line = json::Value::object();
  line.set("type", "message");
  line.set("id", message.id);
  line.set("role", role_name(message.role));
  line.set("content", json::Value(json::Object{{"blocks", json::Value(std::move(blocks))}}));
  line.set("timestamp", format_rfc3339(message.timestamp, UtcSuffix::plus_zero));
  json::Value metadata;
  if (message.metadata) {
    auto built = message_metadata_to_value(*message.metadata);
    if (!built) {
      return fail(std::move(built).error());
    }
    metadata = std::move(*built);
  }
  line.set("metadata", std::move(metadata));
  line.set("parent_id", message.parent_id ? json::Value(*message.parent_id) : json::Value());
  line.set("turn_index", message.turn_index ? json::Value(*message.turn_index) : json::Value());
  return json::to_compact(line);
}

} // namespace

Result<void> write_quelt_file(std::string_view path, const QuinvelSession& session)
{
  // The one unwritable case is found before any file is made.
  QV_TRY(check_metadata_writable(session.messages));
  auto file = AtomicFile::create(fs::path(path));
  if (!file) {
    return fail(Error::with_cause(std::move(file).error(), "Failed to create quelt file: {}", path));
  }
  QV_TRY(file->write(quelt_meta_line(session)));
  QV_TRY(file->write("\n"));
  for (const QuinvelMessage& message : session.messages) {
    QV_TRY_ASSIGN(std::string line, quelt_message_line(message));
    QV_TRY(file->write(line));
    QV_TRY(file->write("\n"));
  }
  return file->commit();
}

} // namespace quinvel
