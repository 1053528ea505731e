#include "providers/opencode/store.hpp"

#include <set>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/time.hpp"

namespace quinvel {

namespace {

json::Value time_span(std::int64_t start, std::int64_t end)
{
  json::Value t = json::Value::object();
  t.set("start", start);
  t.set("end", end);
  return t;
}

json::Value text_part(std::string text)
{
  json::Value part = json::Value::object();
  part.set("type", "text");
  part.set("text", std::move(text));
  return part;
}

// OpenCode keeps a tool's input as an object; anything else is wrapped so it stays one.
json::Value tool_input(const std::optional<json::Value>& input)
{
  if (!input || input->is_null()) {
    return json::Value::object();
  }
  if (input->is_object()) {
    return *input;
  }
  json::Value wrapped = json::Value::object();
  wrapped.set("input", *input);
  return wrapped;
}

// Where a result answering one of this message's calls sits, and when it came.
struct FoundResult {
  const ToolResultBlock* block = nullptr;
  std::int64_t time_ms = 0;
};

// A location of a content block: (message index, block index).
using BlockAt = std::pair<std::size_t, std::size_t>;

} // namespace

json::Value opencode_tool_part(const ToolUseBlock& use, const ToolResultBlock* result,
                               std::int64_t start_ms, std::int64_t end_ms)
{
  json::Value state = json::Value::object();
  state.set("input", tool_input(use.input));
  state.set("time", time_span(start_ms, std::max(start_ms, end_ms)));
  if (result != nullptr && !result->is_error.value_or(false)) {
    state.set("status", "completed");
    state.set("output", result->content);
    state.set("title", use.name);
    // OpenCode's interface shows a command's output from here.
    json::Value metadata = json::Value::object();
    metadata.set("output", result->content);
    state.set("metadata", std::move(metadata));
  } else {
    state.set("status", "error");
    state.set("error", result != nullptr ? result->content : std::string(k_opencode_interrupted_call));
  }
  json::Value part = json::Value::object();
  part.set("type", "tool");
  part.set("callID", use.id);
  part.set("tool", use.name);
  part.set("state", std::move(state));
  return part;
}

std::vector<json::Value> opencode_block_to_parts(const ContentBlock& block, std::int64_t part_time_ms,
                                                 std::string_view directory)
{
  std::vector<json::Value> out;
  if (const auto* text = std::get_if<TextBlock>(&block)) {
    out.push_back(text_part(text->text));
  } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
    json::Value part = json::Value::object();
    part.set("type", "reasoning");
    part.set("text", thinking->thinking);
    part.set("time", time_span(part_time_ms, part_time_ms));
    out.push_back(std::move(part));
  } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
    // Only an assistant message holds calls; elsewhere one is kept as text.
    out.push_back(text_part(fmt::format("[Tool Use: {} (id={})]\nInput: {}", use->name, use->id,
                                        use->input ? json::to_compact(*use->input) : std::string())));
  } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
    // A result whose call is not in the session.
    out.push_back(text_part(fmt::format("[Tool {} (id={})]\n{}",
                                        result->is_error.value_or(false) ? "Error" : "Result",
                                        result->tool_use_id, result->content)));
  } else if (const auto* image = std::get_if<ImageBlock>(&block)) {
    json::Value part = json::Value::object();
    part.set("type", "file");
    part.set("mime", image->mime_type);
    part.set("filename", "image.png");
    part.set("url", fmt::format("data:{};base64,{}", image->mime_type, image->data));
    out.push_back(std::move(part));
  } else if (const auto* file = std::get_if<FileBlock>(&block)) {
    opencode_add_file_parts(*file, directory, out);
  }
  return out;
}

OpenCodeRecord opencode_message_record(const QuinvelMessage& message,
                                       const OpenCodeWriteTarget& target, OpenCodeIdSequence& ids,
                                       OpenCodeMessageChain& chain)
{
  OpenCodeRecord out;
  out.id = ids.next("msg");
  out.time_ms = unix_millis(message.timestamp);

  const std::optional<MessageMetadata>& meta = message.metadata;
  const std::optional<std::string> model = meta ? meta->model : std::nullopt;
  const std::optional<std::string> provider =
    meta && meta->source ? std::optional<std::string>(meta->source->provider) : std::nullopt;
  const std::string model_id = model.value_or("unknown");
  const std::string provider_id = provider.value_or("opencode");

  json::Value& m = out.object;
  m.set("id", out.id);
  m.set("sessionID", target.session_id);
  m["time"].set("created", out.time_ms);
  m.set("agent", "build");
  if (message.role == Role::assistant) {
    m.set("role", "assistant");
    // OpenCode's interface reads these of every assistant message.
    m.set("mode", "build");
    m["path"].set("cwd", target.directory);
    m["path"].set("root", target.directory);
    m.set("cost", 0);
    json::Value& tokens = m["tokens"];
    for (std::string_view key : {"input", "output", "reasoning"}) {
      tokens.set(key, 0);
    }
    tokens["cache"].set("read", 0);
    tokens["cache"].set("write", 0);
    m["time"].set("completed", out.time_ms);
    m.set("modelID", model_id);
    m.set("providerID", provider_id);
    m.set("parentID", chain.anchor.value_or(chain.previous.value_or(out.id)));
  } else {
    m.set("role", "user");
    const OpenCodeModel own{.provider_id = provider_id, .model_id = model_id};
    const OpenCodeModel& runnable = target.runnable_model ? *target.runnable_model : own;
    m["model"].set("modelID", runnable.model_id);
    m["model"].set("providerID", runnable.provider_id);
    if (message.role == Role::tool && chain.anchor) {
      m.set("parentID", *chain.anchor);
    }
    // The message's own model stays beside a borrowed one, so reading back never takes
    // the borrowed one for it.
    const bool borrowed = runnable != own;
    if (model || borrowed) {
      m.set("modelID", model_id);
    }
    if (provider || borrowed) {
      m.set("providerID", provider_id);
    }
  }

  if (message.role == Role::user || message.role == Role::developer) {
    chain.anchor = out.id;
  }
  chain.previous = out.id;
  return out;
}

Result<void> opencode_for_each_message(
  const QuinvelSession& session, const OpenCodeWriteTarget& target,
  const std::function<Result<void>(const OpenCodeMessageRecords&)>& sink)
{
  const std::vector<QuinvelMessage>& messages = session.messages;
  OpenCodeIdSequence ids(target.now_ms);
  OpenCodeMessageChain chain;
  // Results already written inside the call they answer; their own message skips them.
  std::set<BlockAt> answered;
  OpenCodeMessageRecords records;

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const QuinvelMessage& message = messages[i];
    // A system message is another tool's instructions to its model, no user's words.
    if (message.role == Role::system) {
      continue;
    }
    // The results answering an assistant message's calls: in the messages after it (past
    // further assistant messages of the same turn, as when each call is a message of its
    // own) up to the next assistant message. The first result of an id wins.
    std::map<std::string, FoundResult, std::less<>> results;
    if (message.role == Role::assistant) {
      std::set<std::string, std::less<>> calls;
      for (const ContentBlock& b : message.content) {
        if (const auto* use = std::get_if<ToolUseBlock>(&b)) {
          calls.insert(use->id);
        }
      }
      std::size_t j = i + 1;
      while (!calls.empty() && j < messages.size() && messages[j].role == Role::assistant) {
        ++j;
      }
      for (; !calls.empty() && j < messages.size() && messages[j].role != Role::assistant; ++j) {
        for (std::size_t k = 0; k < messages[j].content.size(); ++k) {
          const auto* r = std::get_if<ToolResultBlock>(&messages[j].content[k]);
          if (r != nullptr && calls.contains(r->tool_use_id) && !results.contains(r->tool_use_id) &&
              answered.insert(BlockAt{j, k}).second) {
            results.emplace(r->tool_use_id, FoundResult{r, unix_millis(messages[j].timestamp)});
          }
        }
      }
    }

    // A message that held only results already written is no message of its own.
    bool all_answered = !message.content.empty();
    for (std::size_t k = 0; k < message.content.size() && all_answered; ++k) {
      all_answered = answered.contains(BlockAt{i, k});
    }
    if (all_answered) {
      for (std::size_t k = 0; k < message.content.size(); ++k) {
        answered.erase(BlockAt{i, k});
      }
      continue;
    }

    records.message = opencode_message_record(message, target, ids, chain);
    records.parts.clear();
    const std::int64_t part_time = records.message.time_ms + 1;
    for (std::size_t k = 0; k < message.content.size(); ++k) {
      const ContentBlock& block = message.content[k];
      if (answered.erase(BlockAt{i, k}) > 0) {
        continue;
      }
      std::vector<json::Value> parts;
      const auto* use = std::get_if<ToolUseBlock>(&block);
      if (use != nullptr && message.role == Role::assistant) {
        const auto found = results.find(use->id);
        const FoundResult result = found != results.end() ? found->second : FoundResult{};
        parts.push_back(opencode_tool_part(*use, result.block, part_time,
                                           result.block != nullptr ? result.time_ms : part_time));
        // The first result of an id answers only its first call.
        if (found != results.end()) {
          results.erase(found);
        }
      } else {
        parts = opencode_block_to_parts(block, part_time, target.directory);
      }
      for (json::Value& object : parts) {
        OpenCodeRecord part{.id = ids.next("prt"), .object = std::move(object), .time_ms = part_time};
        part.object.set("id", part.id);
        part.object.set("sessionID", target.session_id);
        part.object.set("messageID", records.message.id);
        records.parts.push_back(std::move(part));
      }
    }
    QV_TRY(sink(records));
  }
  return {};
}

} // namespace quinvel
