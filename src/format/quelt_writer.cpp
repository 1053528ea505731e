/*
 * Saves a session as lines of compact JSON, one for the meta and one for each message. The meta
 * line goes through a JSON value, while message lines are put together as text in a buffer reused
 * from message to message. All of it goes to an atomic file that takes effect at the final commit,
 * so an early return leaves the target as it was.
 */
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

// One message line, keys in ascending byte order as a value object would give them, built
// straight into `out` so a long text is copied once.
Result<void> append_quelt_message_line(std::string& out, const QuinvelMessage& message)
{
  // The key order is fixed by these literals, so a new field has to be placed by hand where its
  // name sorts.
  out += R"({"content":{"blocks":[)";
  for (std::size_t i = 0; i < message.content.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    append_content_block_compact(out, message.content[i]);
  }
  out += R"(]},"id":)";
  json::append_quoted(out, message.id);
  out += R"(,"metadata":)";
  if (message.metadata) {
    // When this fails, `out` is left with half a line, which the caller must not write.
    QV_TRY_ASSIGN(const json::Value metadata, message_metadata_to_value(*message.metadata));
    json::append_compact(out, metadata);
  } else {
    out += "null";
  }
  out += R"(,"parent_id":)";
  if (message.parent_id) {
    json::append_quoted(out, *message.parent_id);
  } else {
    out += "null";
  }
  out += R"(,"role":)";
  json::append_quoted(out, role_name(message.role));
  out += R"(,"timestamp":)";
  json::append_quoted(out, format_rfc3339(message.timestamp, UtcSuffix::plus_zero));
  out += R"(,"turn_index":)";
  out += message.turn_index ? std::to_string(*message.turn_index) : std::string("null");
  out += R"(,"type":"message"})";
  out += '\n';
  return {};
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
  // The meta line comes without its line feed, unlike the message lines, which bring their own.
  QV_TRY(file->write(quelt_meta_line(session)));
  QV_TRY(file->write("\n"));
  std::string line;
  for (const QuinvelMessage& message : session.messages) {
    // The line builder only appends, so without this each message would be written again with the
    // next.
    line.clear();
    QV_TRY(append_quelt_message_line(line, message));
    QV_TRY(file->write(line));
  }
  return file->commit();
}

} // namespace quinvel
