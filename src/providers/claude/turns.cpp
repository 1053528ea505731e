#include "providers/claude/operations.hpp"

#include <algorithm>

#include "providers/claude/store.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

QuinvelMessage message_of(ClaudeTurn&& turn)
{
  QuinvelMessage m;
  m.id = turn.uuid ? std::move(*turn.uuid) : new_uuid_v4();
  m.role = turn.role;
  m.content = std::move(turn.content);
  m.timestamp = turn.timestamp_ms ? datetime_from_millis_or_now(*turn.timestamp_ms) : utc_now();
  m.parent_id = std::move(turn.parent_uuid);
  if (turn.model) {
    m.metadata = MessageMetadata{std::nullopt, std::move(turn.model), std::nullopt,
                                 json::Value::object()};
  }
  return m;
}

// Claude Code stores a reply as one record per block, all with the reply's id, and
// each tool result as a record of its own.
bool continues(const QuinvelMessage& last, const std::string& last_message_id,
               const ClaudeTurn& turn)
{
  if (turn.role == Role::assistant) {
    return last.role == Role::assistant && !turn.message_id.empty() &&
           turn.message_id == last_message_id;
  }
  return turn.role == Role::tool && last.role == Role::tool;
}

// The results of a tool message in the order of the calls they answer, each with the
// images that follow it; results for calls not in `calls` keep their order after them.
void order_results(const QuinvelMessage& calls, QuinvelMessage& results)
{
  std::vector<std::string_view> ids;
  for (const ContentBlock& b : calls.content) {
    if (const auto* use = std::get_if<ToolUseBlock>(&b)) {
      ids.push_back(use->id);
    }
  }
  struct Unit {
    std::size_t call;
    std::vector<ContentBlock> blocks;
  };
  std::vector<Unit> units;
  for (ContentBlock& b : results.content) {
    if (const auto* result = std::get_if<ToolResultBlock>(&b); result || units.empty()) {
      const auto at = result ? std::find(ids.begin(), ids.end(), result->tool_use_id) : ids.end();
      units.push_back(Unit{static_cast<std::size_t>(at - ids.begin()), {}});
    }
    units.back().blocks.push_back(std::move(b));
  }
  std::stable_sort(units.begin(), units.end(),
                   [](const Unit& a, const Unit& b) { return a.call < b.call; });
  results.content.clear();
  for (Unit& unit : units) {
    std::move(unit.blocks.begin(), unit.blocks.end(), std::back_inserter(results.content));
  }
}

} // namespace

std::vector<QuinvelMessage> claude_messages_from_turns(std::vector<ClaudeTurn> turns)
{
  std::vector<QuinvelMessage> messages;
  messages.reserve(turns.size());
  std::string last_message_id;
  for (ClaudeTurn& turn : turns) {
    if (!messages.empty() && continues(messages.back(), last_message_id, turn)) {
      std::move(turn.content.begin(), turn.content.end(),
                std::back_inserter(messages.back().content));
      continue;
    }
    last_message_id = turn.message_id;
    messages.push_back(message_of(std::move(turn)));
  }
  for (std::size_t i = 1; i < messages.size(); ++i) {
    if (messages[i].role == Role::tool && messages[i - 1].role == Role::assistant) {
      order_results(messages[i - 1], messages[i]);
    }
  }
  return messages;
}

} // namespace quinvel
