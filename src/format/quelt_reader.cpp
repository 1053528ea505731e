/*
 * Turns a file of JSON lines into a session. The read loop parses each non-blank line by itself
 * and sends it by its "type" to the meta path, whose errors stop the read, or to the message path,
 * which falls back to defaults. Both look up fields through one helper that gives a shared null
 * for an absent key, so absent and null are treated alike. Messages are gathered in file order,
 * before or after the meta line, and whether a meta was found is checked at the end.
 */
#include "format/quelt_reader.hpp"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <utility>

#include "model/content_block_json.hpp"
#include "model/record_errors.hpp"
#include "model/record_values.hpp"
#include "json/describe.hpp"
#include "json/reader.hpp"
#include "platform/line_reader.hpp"
#include "platform/time.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// Stands at namespace scope because member() returns a reference to it for an absent key.
const json::Value k_null;

// A block's input stands four levels down a message line (line, content, blocks, block)
// and may nest as deep as a value of its own, as the session document reads it.
constexpr int k_line_depth_limit = json::k_max_depth + 4;

const json::Value& member(const json::Object& object, std::string_view key)
{
  auto it = object.find(key);
  return it == object.end() ? k_null : it->second;
}

Result<QuinvelMeta> meta_from_line(const json::Object& line)
{
  const json::Value& v = member(line, "_quinvel");
  if (const auto* o = v.if_object()) {
    return meta_from_value_object(*o);
  }
  if (const auto* a = v.if_array()) {
    return meta_from_value_array(*a);
  }
  // Reached for a scalar and also for an absent "_quinvel", which member() turned into null and
  // which is therefore reported as an invalid type.
  return fail(invalid_type(json::describe_unexpected(v), "struct QuinvelMeta"));
}

Result<SessionInfo> session_info_from_line(const json::Object& line)
{
  const json::Value& v = member(line, "session");
  if (const auto* o = v.if_object()) {
    return session_info_from_value_object(*o);
  }
  if (const auto* a = v.if_array()) {
    return session_info_from_value_array(*a);
  }
  return fail(invalid_type(json::describe_unexpected(v), "struct SessionInfo"));
}

// Three outcomes: nullopt for an absent or null field, the record when an object reads, and a
// default record for anything else, so faulty metadata still counts as present.
std::optional<MessageMetadata> metadata_from_line(const json::Object& line)
{
  const json::Value& v = member(line, "metadata");
  if (v.is_null()) {
    return std::nullopt;
  }
  if (const auto* o = v.if_object()) {
    if (auto m = message_metadata_from_value_object(*o)) {
      return std::move(*m);
    }
  }
  return MessageMetadata{};
}

// One message line, field by field; never fails. `now` stands in for a timestamp that
// does not read.
QuinvelMessage quelt_message_from_value(const json::Object& line, UtcTime now)
{
  QuinvelMessage m;
  if (const auto* id = member(line, "id").if_string()) {
    m.id = *id;
  }
  if (const auto* role = member(line, "role").if_string()) {
    // A role name that is not known becomes user; a role that is absent or not a string leaves the
    // message's default.
    m.role = role_from_name(*role).value_or(Role::user);
  }
  if (const auto* blocks = member(line, "content").find("blocks")) {
    if (const auto* items = blocks->if_array()) {
      for (const json::Value& item : *items) {
        // A block that does not read is dropped and the others keep their order, so the content
        // can be shorter than the array.
        if (auto block = try_content_block_from_value(item)) {
          m.content.push_back(std::move(*block));
        }
      }
    }
  }
  m.timestamp = now;
  if (const auto* ts = member(line, "timestamp").if_string()) {
    if (auto t = parse_rfc3339_strict(*ts)) {
      m.timestamp = *t;
    }
  }
  m.metadata = metadata_from_line(line);
  if (const auto* parent = member(line, "parent_id").if_string()) {
    m.parent_id = *parent;
  }
  const json::Value& turn = member(line, "turn_index");
  // Numbers of another kind leave the field alone, and so does 4294967296, one above the 32-bit
  // maximum, which the cast would turn into 0.
  if (auto n = turn.kind() == json::Kind::uint ? turn.if_uint() : std::nullopt;
      n && *n <= std::numeric_limits<std::uint32_t>::max()) {
    m.turn_index = static_cast<std::uint32_t>(*n);
  }
  return m;
}

} // namespace

std::optional<ContentBlock> try_content_block_from_value(const json::Value& v)
{
  auto block = content_block_from_value(v);
  if (!block) {
    return std::nullopt;
  }
  return std::move(*block);
}

Result<QuinvelSession> read_quelt_file(std::string_view path)
{
  auto reader = LineReader::open(std::filesystem::path(path));
  if (!reader) {
    return fail(Error::with_cause(std::move(reader).error(), "Failed to open quelt file: {}", path));
  }
  std::optional<std::pair<QuinvelMeta, SessionInfo>> meta;
  std::vector<QuinvelMessage> messages;
  std::size_t line_number = 0;
  while (true) {
    auto next = reader->next();
    // Success without a line is the end of the file; an error falls through to the checks below.
    if (next && !*next) {
      break;
    }
    // Counted before the blank test and the error returns, so the number in a message is the
    // line's place in the file from 1, blank lines included.
    ++line_number;
    if (!next && next.error().code() == EISDIR) {
      // A folder opens fine here and fails at its first read; it is still a file that
      // cannot be opened.
      return fail(Error::with_cause(std::move(next).error(), "Failed to open quelt file: {}", path));
    }
    if (!next) {
      return fail(Error::with_cause(std::move(next).error(), "Failed to read line {} from {}",
                                    line_number, path));
    }
    const std::string& text = **next;
    if (is_blank(text)) {
      continue;
    }
    auto value = json::parse(text, k_line_depth_limit);
    if (!value) {
      return fail(Error::with_cause(std::move(value).error(), "Failed to parse JSON at line {} in {}",
                                    line_number, path));
    }
    const json::Object* line = value->if_object();
    const std::string* type = line != nullptr ? value->string_at("type") : nullptr;
    if (type == nullptr) {
      continue;
    }
    if (*type == "meta") {
      QV_TRY_ASSIGN(QuinvelMeta m, meta_from_line(*line));
      QV_TRY_ASSIGN(SessionInfo s, session_info_from_line(*line));
      // Both records are read before the earlier pair is replaced, so meta and session info come
      // from the same line.
      meta.emplace(std::move(m), std::move(s));
    } else if (*type == "message") {
      // The clock is read for each message, so fallback timestamps within one file can differ.
      messages.push_back(quelt_message_from_value(*line, utc_now()));
    }
  }
  if (!meta) {
    return fail("Missing meta line in quelt file");
  }
  return QuinvelSession{std::move(meta->first), std::move(meta->second), std::move(messages)};
}

} // namespace quinvel
