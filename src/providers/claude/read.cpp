/*
 * Reads one transcript into a session in two passes. The first takes the lines in file order: each
 * one that parses updates the session fields and, if its type belongs in the conversation chain,
 * adds a chain record and a turn slot at the same index. The second asks claude_live_branch for
 * the indexes of the live branch, moves those turns out and joins them into messages. File order
 * matters in the first pass, because the timestamps, the title and the progress parents all depend
 * on what was read before.
 */
#include "providers/claude/operations.hpp"

#include <deque>
#include <map>
#include <memory>

#include "providers/claude/branch.hpp"
#include "providers/claude/store.hpp"
#include "json/reader.hpp"
#include "platform/line_reader.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

// The id, the working directory and created_ms keep the first value found, while last_active_ms
// and the title follow the last one.
struct SessionFields {
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::int64_t> created_ms;
  std::optional<std::int64_t> last_active_ms;
  std::optional<std::string> title;
};

// Every record that may stand in the conversation chain, and the turn it gives.
struct Transcript {
  // `chain` and `turns` run in parallel: turns[i] belongs to chain[i]. A record without a turn
  // still takes an empty slot, or the indexes from claude_live_branch would point at the wrong
  // turns.
  std::vector<ChainRecord> chain;
  // A deque: it grows without moving what it holds, so a long transcript never needs
  // room for two copies.
  std::deque<std::optional<ClaudeTurn>> turns;
  // Progress records are left out of the chain; a record naming one as its parent
  // hangs on that record's own parent instead, as Claude Code reads it.
  std::map<std::string, std::optional<std::string>, std::less<>> progress_parents;
};

// Only a JSON boolean counts; a missing member or a value of another kind is false.
bool is_true(const json::Value* v) { return v != nullptr && v->if_bool() != nullptr && *v->if_bool(); }

bool type_is(const std::string* type, std::string_view expected)
{
  return type != nullptr && *type == expected;
}

std::optional<std::string> string_member(const json::Value& v, std::string_view key)
{
  const std::string* s = v.string_at(key);
  return s != nullptr ? std::optional<std::string>(*s) : std::nullopt;
}

std::optional<std::int64_t> record_millis(const json::Value& record)
{
  const json::Value* v = record.find("timestamp");
  return v != nullptr ? json_timestamp_to_millis(*v) : std::nullopt;
}

void take_session_fields(const json::Value& record, std::optional<std::int64_t> ts,
                         SessionFields& fields)
{
  if (!fields.session_id) {
    fields.session_id = string_member(record, "sessionId");
  }
  if (!fields.cwd) {
    fields.cwd = string_member(record, "cwd");
  }
  if (ts) {
    if (!fields.created_ms) {
      fields.created_ms = ts;
    }
    // Position in the file decides, not the larger value: records stamped 10:00, 10:05 and 10:02
    // give 10:00 as created and 10:02 as last active.
    fields.last_active_ms = ts;
  }
  if (type_is(record.string_at("type"), "custom-title")) {
    if (const std::string* title = record.string_at("customTitle")) {
      // A later title replaces an earlier one, and the text is kept as written, without trimming.
      fields.title = *title;
    }
  }
}

std::optional<ChainRecord::Kind> chain_kind(const json::Value& record)
{
  const std::string* type = record.string_at("type");
  if (type_is(type, "user")) {
    return ChainRecord::Kind::user;
  }
  if (type_is(type, "assistant")) {
    return ChainRecord::Kind::assistant;
  }
  // Must come before the general "system" test below, which would take a compact boundary as
  // `other`.
  if (type_is(type, "system") && type_is(record.string_at("subtype"), "compact_boundary")) {
    return ChainRecord::Kind::compact_boundary;
  }
  if (type_is(type, "system") || type_is(type, "attachment")) {
    return ChainRecord::Kind::other;
  }
  return std::nullopt;
}

// One tool_result item is enough here, whereas turn_of wants every item to be one before it gives
// the tool role. String content gives false.
bool has_tool_result_item(const json::Value* content)
{
  const json::Array* items = content != nullptr ? content->if_array() : nullptr;
  if (items == nullptr) {
    return false;
  }
  for (const json::Value& item : *items) {
    if (type_is(item.string_at("type"), "tool_result")) {
      return true;
    }
  }
  return false;
}

// All three uuids are needed; if one is missing, the boundary is kept in the chain without a
// segment.
std::shared_ptr<const PreservedSegment> preserved_segment(const json::Value& record)
{
  const json::Value* segment = record.find_path({"compactMetadata", "preservedSegment"});
  if (segment == nullptr) {
    return nullptr;
  }
  const std::string* head = segment->string_at("headUuid");
  const std::string* anchor = segment->string_at("anchorUuid");
  const std::string* tail = segment->string_at("tailUuid");
  if (head == nullptr || anchor == nullptr || tail == nullptr) {
    return nullptr;
  }
  return std::make_shared<const PreservedSegment>(PreservedSegment{*head, *anchor, *tail});
}

std::optional<std::vector<ContentBlock>> message_content(const json::Value& message)
{
  const json::Value* content = message.find("content");
  if (content == nullptr) {
    return std::nullopt;
  }
  if (const std::string* text = content->if_string()) {
    return std::vector<ContentBlock>{TextBlock{*text}};
  }
  const json::Array* items = content->if_array();
  if (items == nullptr) {
    return std::nullopt;
  }
  std::vector<ContentBlock> blocks;
  for (const json::Value& item : *items) {
    for (ContentBlock& block : claude_blocks_from_json(item)) {
      blocks.push_back(std::move(block));
    }
  }
  // An array in which no item gives a block counts as no content. The record then has no turn but
  // keeps its place in the chain, so records that name it as parent stay linked.
  if (blocks.empty()) {
    return std::nullopt;
  }
  return blocks;
}

// The turn of a user or assistant record; none for a meta record or one without
// usable content.
std::optional<ClaudeTurn> turn_of(const json::Value& record, const ChainRecord& link)
{
  const json::Value* message = record.find("message");
  if (message == nullptr || is_true(record.find("isMeta"))) {
    return std::nullopt;
  }
  std::optional<std::vector<ContentBlock>> content = message_content(*message);
  if (!content) {
    return std::nullopt;
  }
  ClaudeTurn turn;
  turn.role = Role::assistant;
  if (link.kind == ChainRecord::Kind::user) {
    const json::Array* items =
      message->find("content") ? message->find("content")->if_array() : nullptr;
    // Two tool_result items give Role::tool; a tool_result beside a text item gives Role::user, as
    // does string content.
    turn.role = items != nullptr && !items->empty() && all_tool_results(*items) ? Role::tool
                                                                                 : Role::user;
  } else {
    turn.model = string_member(*message, "model");
  }
  turn.content = std::move(*content);
  turn.timestamp_ms = link.timestamp_ms;
  // The uuids and message_id are not filled in here: they stay in the chain record until the live
  // branch is known, and read_claude_session moves them over.
  return turn;
}

void take_chain_record(const json::Value& record, std::optional<std::int64_t> ts,
                       Transcript& transcript)
{
  std::optional<std::string> uuid = string_member(record, "uuid");
  std::optional<std::string> parent = string_member(record, "parentUuid");
  if (parent) {
    // Resolved before the progress test below, so runs of progress records collapse. With P1 under
    // A and P2 under P1, P2 is stored with parent A, and a record under P2 hangs on A after a
    // single lookup. Only progress records read earlier are known here.
    if (const auto it = transcript.progress_parents.find(*parent);
        it != transcript.progress_parents.end()) {
      parent = it->second;
    }
  }
  if (type_is(record.string_at("type"), "progress")) {
    if (uuid) {
      // The parent may be none; a record naming this one then has no parent either.
      transcript.progress_parents[*uuid] = parent;
    }
    return;
  }
  const std::optional<ChainRecord::Kind> kind = chain_kind(record);
  if (!kind) {
    // Other types, title records among them, get no place in the chain; take_session_fields has
    // already taken what it needs from them.
    return;
  }
  ChainRecord link;
  link.kind = *kind;
  link.uuid = std::move(uuid);
  link.parent_uuid = std::move(parent);
  link.sidechain = is_true(record.find("isSidechain"));
  link.timestamp_ms = ts;
  if (const json::Value* message = record.find("message")) {
    if (*kind == ChainRecord::Kind::assistant) {
      link.message_id = string_member(*message, "id").value_or("");
    }
    link.tool_results = *kind == ChainRecord::Kind::user && has_tool_result_item(message->find("content"));
  }
  if (*kind == ChainRecord::Kind::compact_boundary) {
    link.segment = preserved_segment(record);
  }
  // turn_of reads the kind and the timestamp from `link`, so both must be set by now, and `link`
  // may only be moved away afterwards.
  transcript.turns.push_back(link.is_turn_kind() ? turn_of(record, link) : std::nullopt);
  transcript.chain.push_back(std::move(link));
}

} // namespace

Result<QuinvelSession> read_claude_session(std::string_view path_text)
{
  const std::filesystem::path path = path_from_bytes(path_text);
  Result<LineReader> reader = LineReader::open(path);
  if (!reader) {
    return fail(Error::with_cause(std::move(reader).error(), "Failed to open Claude session: {}",
                                  path_to_text(path)));
  }
  SessionFields fields;
  Transcript transcript;
  for (;;) {
    Result<std::optional<std::string>> line = reader->next();
    if (!line) {
      // A line that is not text is passed over like one that is not JSON; only a
      // failed read ends the session.
      if (reader->io_failed()) {
        return fail(std::move(line).error());
      }
      continue;
    }
    // A successful read without a line is the end of the file.
    if (!*line) {
      break;
    }
    if (is_blank(**line)) {
      continue;
    }
    if (const Result<json::Value> record = json::parse(**line)) {
      const std::optional<std::int64_t> ts = record_millis(*record);
      take_session_fields(*record, ts, fields);
      take_chain_record(*record, ts, transcript);
    }
  }

  std::vector<ClaudeTurn> turns;
  // The branch can only be chosen once the whole chain is known. Records without a turn and
  // sidechain records are dropped here, after they have served as links.
  for (const std::size_t i : claude_live_branch(transcript.chain)) {
    ChainRecord& link = transcript.chain[i];
    if (transcript.turns[i] && !link.sidechain) {
      ClaudeTurn& turn = *transcript.turns[i];
      // Moving the ids out is possible only now, as claude_live_branch has finished with the
      // chain.
      turn.uuid = std::move(link.uuid);
      turn.parent_uuid = std::move(link.parent_uuid);
      turn.message_id = std::move(link.message_id);
      turns.push_back(std::move(turn));
    }
  }
  // What the branch left out is not needed any more; free it before the messages grow.
  transcript = Transcript{};

  QuinvelSession session;
  session.meta = make_read_meta("claude", fields.session_id.value_or(""), utc_now());
  // A transcript without a sessionId gets a new uuid, so reading it twice gives two different ids.
  session.session.id = fields.session_id ? *fields.session_id : new_uuid_v4();
  session.session.title = fields.title;
  session.session.project_dir = fields.cwd;
  // Without a usable timestamp in the whole file, both times are left as the session was
  // constructed.
  if (fields.created_ms) {
    session.session.created_at = datetime_from_millis_or_now(*fields.created_ms);
  }
  if (fields.last_active_ms) {
    session.session.last_active_at = datetime_from_millis_or_now(*fields.last_active_ms);
  }
  session.messages = claude_messages_from_turns(std::move(turns));
  return session;
}

} // namespace quinvel
