#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quinvel {

// The conversation Claude Code resumes from a transcript: it starts at the newest
// record, follows "parentUuid" back to a root (a compaction boundary is one), and puts
// back the records of a reply that parallel tool calls left on a side branch.

// What a compaction boundary kept of the turns before it: the records from `head` to
// `tail` now follow `anchor` (the summary).
struct PreservedSegment {
  std::string head;
  std::string anchor;
  std::string tail;
};

// One record that can stand in the chain, in file order.
struct ChainRecord {
  enum class Kind { user, assistant, other, compact_boundary };

  Kind kind = Kind::other;
  std::optional<std::string> uuid;
  std::optional<std::string> parent_uuid;
  bool sidechain = false;
  std::optional<std::int64_t> timestamp_ms;
  std::string message_id;    // an assistant record's "message"."id"
  bool tool_results = false; // a user record that answers tool calls
  // A boundary's preserved turns; rare, so held apart to keep every record small.
  std::shared_ptr<const PreservedSegment> segment;

  bool is_turn_kind() const { return kind == Kind::user || kind == Kind::assistant; }
};

// The indices of `records` that make the live conversation, in its order. Without any
// "parentUuid" link between user and assistant records (a hand-made or old file) that
// is every user and assistant record of the main conversation in file order.
std::vector<std::size_t> claude_live_branch(const std::vector<ChainRecord>& records);

} // namespace quinvel
