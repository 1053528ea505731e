/*
 * Turns OpenCode's JSON for sessions, messages and parts into quinvel's shared types. For a
 * message, the metadata is built first, then its parts go in order through a splitter: a tool part
 * yields a call and its result, another known part yields one content block, and texts claimed by
 * an attached file are skipped. One OpenCode message can therefore become several shared messages,
 * chained by parent id, or none at all. The part's index travels along because later pieces take
 * their id from a part.
 */
#include "providers/opencode/store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/time.hpp"

namespace quinvel {

namespace {

std::string string_or(const json::Value& v, std::string_view key, std::string_view fallback)
{
  const std::string* s = v.string_at(key);
  return s != nullptr ? *s : std::string(fallback);
}

std::optional<std::int64_t> int_at_path(const json::Value& v,
                                        std::initializer_list<std::string_view> keys)
{
  const json::Value* found = v.find_path(keys);
  return found != nullptr ? found->if_int64() : std::nullopt;
}

UtcTime now_whole_millis()
{
  // Integer division drops what is below a millisecond: 123'456'789 nanos become 123'000'000. That
  // is the same precision as the millisecond times read from OpenCode.
  const UtcTime now = utc_now();
  return UtcTime{.seconds = now.seconds, .nanos = now.nanos / 1'000'000 * 1'000'000};
}

// The top-level key when the object holds it (whatever its type), else the same key
// inside "model"; a string only.
const std::string* model_string(const json::Value& message, std::string_view key)
{
  if (const json::Value* top = message.find(key)) {
    return top->if_string();
  }
  return message.string_at_path({"model", key});
}

// The order of the cases matters: an image held in a data url becomes an image block, a file url
// becomes a path without content, and any other url that is not empty is kept as the content under
// the part's filename. An image that lies on the disk fails the first test and so becomes a file
// block.
std::optional<ContentBlock> file_part_to_block(const json::Value& part)
{
  const std::string mime = string_or(part, "mime", "application/octet-stream");
  const std::string filename = string_or(part, "filename", "file");
  const std::string url = string_or(part, "url", "");
  constexpr std::string_view k_data = "data:";
  constexpr std::string_view k_base64 = ";base64,";
  if (mime.starts_with("image/") && url.starts_with(k_data)) {
    const std::size_t marker = url.find(k_base64, k_data.size());
    if (marker == std::string::npos) {
      return std::nullopt;
    }
    // The type comes from the url, not from the part's mime field. In "data:image/png;base64,AAAA"
    // the marker is at 14, so the type is the 9 characters from 5, "image/png", and the data
    // starts at 22.
    return ImageBlock{.mime_type = url.substr(k_data.size(), marker - k_data.size()),
                      .data = url.substr(marker + k_base64.size())};
  }
  // A file on the disk is named by its path; the url is no content of it.
  if (auto path = opencode_path_from_file_url(url)) {
    return FileBlock{.path = std::move(*path), .content = std::nullopt};
  }
  if (!url.empty()) {
    return FileBlock{.path = filename, .content = url};
  }
  return std::nullopt;
}

// A usage whose counts are all zero is what quinvel writes only because OpenCode
// requires one, not a fact about the conversation.
bool is_zero_usage(const TokenUsage& usage)
{
  // Tells counts that are zero from counts that are absent. Input 0 and output 0 with no total
  // give true; input 0 and output 5 give false; no counts at all also give false, so such a usage
  // is kept with its fields unset.
  bool any = false;
  for (const std::optional<std::uint64_t>& count :
       {usage.input_tokens, usage.output_tokens, usage.total_tokens}) {
    if (count) {
      if (*count != 0) {
        return false;
      }
      any = true;
    }
  }
  return any;
}

// Holds only what the shared message has no field for, and leaves out values that say nothing,
// such as a cost of zero.
json::Value message_extra(const json::Value& message)
{
  json::Value extra = json::Value::object();
  if (const std::string* finish = message.string_at("finish")) {
    extra.set("finish", *finish);
  }
  // "build" is the agent and mode every session starts in.
  for (std::string_view key : {"agent", "mode"}) {
    if (const std::string* s = message.string_at(key); s != nullptr && *s != "build") {
      extra.set(key, *s);
    }
  }
  if (const json::Value* cost = message.find("cost")) {
    if (auto d = cost->if_number(); d && *d != 0) {
      extra.set("cost", *d);
    }
  }
  return extra;
}

MessageMetadata message_metadata(const json::Value& m, const std::string& role_text)
{
  MessageMetadata metadata;
  // The model name "unknown" counts as no model, so the field stays unset instead of carrying a
  // placeholder.
  if (const std::string* model = model_string(m, "modelID"); model != nullptr && *model != "unknown") {
    metadata.model = *model;
  }
  const std::string* provider = model_string(m, "providerID");
  metadata.source = SourceMetadata{.provider = provider != nullptr ? *provider : "opencode",
                                   .original_id = std::nullopt,
                                   .original_role = role_text};
  if (const json::Value* tokens = m.find("tokens")) {
    TokenUsage usage;
    if (const json::Value* v = tokens->find("input")) {
      usage.input_tokens = v->if_uint();
    }
    if (const json::Value* v = tokens->find("output")) {
      usage.output_tokens = v->if_uint();
    }
    if (const json::Value* v = tokens->find("total")) {
      usage.total_tokens = v->if_uint();
    }
    if (!is_zero_usage(usage)) {
      metadata.usage = usage;
    }
  }
  metadata.extra = message_extra(m);
  return metadata;
}

// Splits one message's blocks into the shared shape: calls stay in the message, their
// results follow in a tool message, and what the message holds after a result (the
// next step's text) opens a message of its own role.
class MessageSplitter {
public:
  // Keeps a reference to the parts, so they must outlive the splitter. The first message goes in
  // at once, which means m_done is never empty and front() and back() can be used without a check.
  MessageSplitter(QuinvelMessage first, const std::vector<json::Value>& parts)
    : m_parts(parts)
  {
    m_done.push_back(std::move(first));
  }

  // Pending results are what marks the end of a step. Text 0, call 1, call 2, text 3 from an
  // assistant become three messages: the assistant's with text 0 and both calls, a tool message
  // with both results, named by part 1, and an assistant message with text 3, named by part 3.
  void add_block(ContentBlock block, std::size_t part_index)
  {
    if (!m_results.empty()) {
      flush_results();
      open_piece(m_done.front().role, part_index);
    }
    m_done.back().content.push_back(std::move(block));
  }

  void add_call(OpenCodeToolCall call, std::size_t part_index)
  {
    // Calls with no block between them share one tool message, which is named by the part of the
    // first call, so later calls must not overwrite the index.
    if (m_results.empty()) {
      m_results_part = part_index;
    }
    // The last message is never a tool message here, because add_block opens a new piece of the
    // first message's role right after it flushes.
    m_done.back().content.push_back(std::move(call.use));
    m_results.push_back(std::move(call.result));
  }

  // Call this once, after the last part: it writes the results still pending and moves the
  // messages out. Later pieces are filled as soon as they are opened, so only the first can be
  // empty, and then it is the sole one and the result is empty.
  std::vector<QuinvelMessage> finish()
  {
    flush_results();
    std::vector<QuinvelMessage> out;
    for (QuinvelMessage& m : m_done) {
      if (!m.content.empty()) {
        out.push_back(std::move(m));
      }
    }
    return out;
  }

private:
  // A piece after the first is named by the id of its first part, which is unique.
  void open_piece(Role role, std::size_t part_index)
  {
    // The first message must have metadata, since its source and model are copied into each piece.
    // Usage is left out of the pieces: the counts are for the whole OpenCode message, and a sum
    // over the pieces would count them again. The reference is last used before push_back, which
    // may move the elements.
    const QuinvelMessage& first = m_done.front();
    QuinvelMessage piece{
      .id = string_or(m_parts[part_index], "id", first.id),
      .role = role,
      .content = {},
      .timestamp = first.timestamp,
      .metadata = MessageMetadata{.source = first.metadata->source,
                                  .model = first.metadata->model,
                                  .usage = std::nullopt,
                                  .extra = json::Value::object()},
      .parent_id = m_done.back().id,
      .turn_index = std::nullopt,
    };
    m_done.push_back(std::move(piece));
  }

  void flush_results()
  {
    if (m_results.empty()) {
      return;
    }
    // The piece's parent is the message that was last until now, the one that holds the calls.
    open_piece(Role::tool, m_results_part);
    for (ToolResultBlock& r : m_results) {
      m_done.back().content.push_back(std::move(r));
    }
    m_results.clear();
  }

  const std::vector<json::Value>& m_parts;
  std::vector<QuinvelMessage> m_done;
  std::vector<ToolResultBlock> m_results;
  std::size_t m_results_part = 0;
};

} // namespace

std::vector<std::string> collect_json_strings(const json::Array& array)
{
  std::vector<std::string> out;
  for (const json::Value& v : array) {
    if (const std::string* s = v.if_string()) {
      out.push_back(*s);
    }
  }
  return out;
}

// Returns both halves of a tool part, or nothing for a part of another type. The call and its
// result carry the same id, which is how they stay paired once they sit in different messages.
std::optional<OpenCodeToolCall> opencode_tool_call_from_part(const json::Value& part)
{
  const std::string* type = part.string_at("type");
  if (type == nullptr || *type != "tool") {
    return std::nullopt;
  }
  const std::string call_id = string_or(part, "callID", "");
  OpenCodeToolCall call{
    .use = ToolUseBlock{.id = call_id, .name = string_or(part, "tool", ""), .input = std::nullopt},
    .result = ToolResultBlock{.tool_use_id = call_id, .content = {}, .is_error = false},
  };
  const json::Value* state = part.find("state");
  if (const json::Value* input = state != nullptr ? state->find("input") : nullptr) {
    call.use.input = *input;
  }
  // A part without a status, or without a state, counts as completed, not as interrupted.
  const std::string status = state != nullptr ? string_or(*state, "status", "completed") : "completed";
  const std::string* output = part.string_at_path({"state", "output"});
  if (status == "completed") {
    call.result.content = output != nullptr ? *output : std::string();
  } else if (status == "error") {
    const std::string* error = part.string_at_path({"state", "error"});
    // The error text wins, then the output, and with neither the result is an empty text that is
    // still marked as an error.
    call.result.content = error != nullptr ? *error : output != nullptr ? *output : std::string();
    call.result.is_error = true;
  } else {
    // Pending or running: the call never came back.
    call.result.content = k_opencode_interrupted_call;
    call.result.is_error = true;
  }
  return call;
}

// A part of a type not handled here gives nothing, and the caller leaves it out. Tool parts are
// among these, so the caller has to try opencode_tool_call_from_part first.
std::optional<ContentBlock> opencode_part_to_block(const json::Value& part)
{
  const std::string* type = part.string_at("type");
  if (type == nullptr) {
    return std::nullopt;
  }
  if (*type == "text") {
    if (const std::string* text = part.string_at("text")) {
      return TextBlock{.text = *text};
    }
    return std::nullopt;
  }
  if (*type == "reasoning") {
    if (const std::string* text = part.string_at("text")) {
      return ThinkingBlock{.thinking = *text, .signature = std::nullopt};
    }
    return std::nullopt;
  }
  if (*type == "patch") {
    std::vector<std::string> files;
    if (const json::Value* f = part.find("files"); f != nullptr && f->is_array()) {
      files = collect_json_strings(*f->if_array());
    }
    // There is no shared block for a patch, so it becomes readable text, such as "[Patch: abc
    // (files: a.cpp, b.cpp)]".
    return TextBlock{.text = fmt::format("[Patch: {} (files: {})]", string_or(part, "hash", ""),
                                         fmt::join(files, ", "))};
  }
  if (*type == "file") {
    return file_part_to_block(part);
  }
  return std::nullopt;
}

// A missing role is read as user, while a role other than user or assistant makes the whole
// message yield nothing.
std::vector<QuinvelMessage> opencode_messages_from_json(const OpenCodeMessageEntry& entry)
{
  const json::Value& m = entry.message;
  const std::string role_text = string_or(m, "role", "user");
  Role role = Role::user;
  if (role_text == "assistant") {
    role = Role::assistant;
  } else if (role_text != "user") {
    return {};
  }

  std::optional<UtcTime> timestamp;
  if (auto created = int_at_path(m, {"time", "created"})) {
    timestamp = utc_from_unix_millis(*created);
  }
  const std::string* parent = m.string_at("parentID");
  MessageSplitter splitter(
    QuinvelMessage{
      .id = string_or(m, "id", ""),
      .role = role,
      .content = {},
      .timestamp = timestamp.value_or(now_whole_millis()),
      .metadata = message_metadata(m, role_text),
      .parent_id = parent != nullptr ? std::optional<std::string>(*parent) : std::nullopt,
      .turn_index = std::nullopt,
    },
    entry.parts);

  // The synthetic parts of an attached file are its content, not text of the message.
  OpenCodeAttachments attachments = opencode_find_attachments(entry.parts);
  for (std::size_t i = 0; i < entry.parts.size(); ++i) {
    const json::Value& part = entry.parts[i];
    if (attachments.taken[i]) {
      continue;
    }
    if (auto call = opencode_tool_call_from_part(part)) {
      splitter.add_call(std::move(*call), i);
    } else if (auto block = opencode_part_to_block(part)) {
      // The path came from the part's file url, which carries no content; the text found beside it
      // fills that gap before the block is handed over.
      if (auto* file = std::get_if<FileBlock>(&*block); file != nullptr && attachments.contents[i]) {
        file->content = std::move(attachments.contents[i]);
      }
      splitter.add_block(std::move(*block), i);
    }
  }
  return splitter.finish();
}

std::pair<SessionInfo, QuinvelMeta> opencode_session_info_from_json(const json::Value& session,
                                                                    std::string_view requested_id)
{
  SessionInfo info;
  info.id = string_or(session, "id", requested_id);
  if (const std::string* title = session.string_at("title")) {
    info.title = *title;
  }
  if (const std::string* dir = session.string_at("directory")) {
    info.project_dir = *dir;
  }
  if (auto created = int_at_path(session, {"time", "created"})) {
    info.created_at = utc_from_unix_millis(*created);
  }
  if (auto updated = int_at_path(session, {"time", "updated"})) {
    info.last_active_at = utc_from_unix_millis(*updated);
  }
  // Uses info.id, so it has to come before info is moved. The id is the session's own, or the
  // requested one when the JSON has none.
  QuinvelMeta meta = make_read_meta("opencode", info.id, utc_now());
  return {std::move(info), std::move(meta)};
}

} // namespace quinvel
