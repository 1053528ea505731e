/*
 * Checks which records of a Claude transcript belong to the conversation that is still live. Small
 * builders make records joined by uuid and parent uuid, and their place in the vector stands for
 * their place in the file. claude_live_branch returns indexes into that vector, oldest first, and
 * the table compares them by uuid. The cases cover abandoned branches, compaction, parallel tool
 * calls, lost parents, cycles and transcripts without links.
 */
#include "providers/claude/branch.hpp"

#include <gtest/gtest.h>

namespace quinvel {
namespace {

using Kind = ChainRecord::Kind;

ChainRecord rec(Kind kind, std::string uuid, std::optional<std::string> parent,
                std::optional<std::int64_t> ts = std::nullopt)
{
  ChainRecord r;
  r.kind = kind;
  r.uuid = std::move(uuid);
  r.parent_uuid = std::move(parent);
  r.timestamp_ms = ts;
  return r;
}

ChainRecord user(std::string uuid, std::optional<std::string> parent,
                 std::optional<std::int64_t> ts = std::nullopt)
{
  return rec(Kind::user, std::move(uuid), std::move(parent), ts);
}

// Replies with the same message id are parts of one answer, which is how a parallel call on a side
// branch is found again.
ChainRecord reply(std::string uuid, std::optional<std::string> parent, std::string message_id = "",
                  std::optional<std::int64_t> ts = std::nullopt)
{
  ChainRecord r = rec(Kind::assistant, std::move(uuid), std::move(parent), ts);
  r.message_id = std::move(message_id);
  return r;
}

// Tool results are stored as user records; the flag sets them apart from a typed prompt.
ChainRecord results(std::string uuid, std::string parent, std::int64_t ts)
{
  ChainRecord r = rec(Kind::user, std::move(uuid), std::move(parent), ts);
  r.tool_results = true;
  return r;
}

ChainRecord other(std::string uuid, std::optional<std::string> parent)
{
  return rec(Kind::other, std::move(uuid), std::move(parent));
}

// Has no parent, so the chain ends here by itself. The case of a boundary that does name a parent
// uses rec instead.
ChainRecord boundary(std::string uuid, std::optional<PreservedSegment> segment = std::nullopt)
{
  ChainRecord r = rec(Kind::compact_boundary, std::move(uuid), std::nullopt);
  if (segment) {
    r.segment = std::make_shared<const PreservedSegment>(std::move(*segment));
  }
  return r;
}

ChainRecord sidechain(ChainRecord r)
{
  r.sidechain = true;
  return r;
}

// Without a uuid or parent the record cannot join a chain. branch_uuids shows it as (none).
ChainRecord unlinked(Kind kind)
{
  ChainRecord r;
  r.kind = kind;
  return r;
}

std::vector<std::string> branch_uuids(const std::vector<ChainRecord>& records)
{
  std::vector<std::string> out;
  for (const std::size_t i : claude_live_branch(records)) {
    out.push_back(records[i].uuid.value_or("(none)"));
  }
  return out;
}

// The chain is walked from its newest end back through the parents, then given oldest first. In
// the first case a3, r, a2, a1, att and u are met in that order, although the prompt u stands
// third in the file. A trailing record that is no turn, such as s, leads to a1 but is left out
// itself, while att and t stay because turns follow them.
TEST(ClaudeLiveBranch, FollowsTheChainClaudeCodeResumes)
{
  struct Case {
    std::string name;
    std::vector<ChainRecord> records;
    std::vector<std::string> expected;
  };
  // The kept segment names its first record, the record it follows and its last: a1 to t go in
  // after sum, ahead of cmd. In the parallel case the chain f, ra, a2, a1, u misses a3 and its
  // result rb; a3 shares m1 with a1 and a2, so both come back before ra. A lost parent is bridged
  // over at most 5000 ms: 6000 - 1000 just fits, 6001 - 1000 does not. With a cycle the walk stops
  // at the first record it meets again.
  const Case cases[] = {
    {"a reply written before its prompt",
     {reply("a1", "att", "m1"), reply("a2", "a1", "m1"), user("u", std::nullopt), other("att", "u"),
      results("r", "a2", 5), reply("a3", "r", "m2")},
     {"u", "att", "a1", "a2", "r", "a3"}},
    {"an abandoned branch is left out",
     {user("u1", std::nullopt), reply("a1", "u1"), user("u2", "a1"), reply("a2", "u2"),
      user("u2b", "a1"), reply("a2b", "u2b")},
     {"u1", "a1", "u2b", "a2b"}},
    {"the last record leads back to its turn",
     {user("u1", std::nullopt), reply("a1", "u1"), other("s", "a1")},
     {"u1", "a1"}},
    {"a side chain never leads",
     {user("u1", std::nullopt), reply("a1", "u1"), sidechain(user("x", "a1"))},
     {"u1", "a1"}},
    {"a compaction boundary ends the chain",
     {user("u1", std::nullopt), reply("a1", "u1"), boundary("b"), user("sum", "b"),
      user("u2", "sum"), reply("a2", "u2")},
     {"b", "sum", "u2", "a2"}},
    {"a boundary that still names a parent cuts the history too",
     {user("u1", std::nullopt), reply("a1", "u1"), rec(Kind::compact_boundary, "b", "a1"),
      user("sum", "b"), reply("a2", "sum")},
     {"b", "sum", "a2"}},
    {"the turns a compaction kept follow its summary",
     {user("u1", std::nullopt), reply("a1", "u1"), other("t", "a1"),
      boundary("b", PreservedSegment{"a1", "sum", "t"}), user("sum", "b"), user("cmd", "sum"),
      user("u2", "cmd"), reply("a2", "u2")},
     {"b", "sum", "a1", "t", "cmd", "u2", "a2"}},
    {"a broken kept segment is not relinked",
     {user("u1", std::nullopt), reply("a1", "u1"), boundary("b", PreservedSegment{"a1", "sum", "gone"}),
      user("sum", "b"), reply("a2", "sum")},
     {"b", "sum", "a2"}},
    {"parallel calls and their results come back from the side branch",
     {user("u", std::nullopt), reply("a1", "u", "m1"), reply("a2", "a1", "m1"), reply("a3", "a2", "m1"),
      results("rb", "a3", 30), results("ra", "a2", 40), reply("f", "ra", "m2")},
     {"u", "a1", "a2", "a3", "rb", "ra", "f"}},
    {"a lost parent is bridged by a record at most five seconds older",
     {user("u1", std::nullopt, 1000), other("x", std::nullopt), reply("a1", "gone", "", 6000)},
     {"u1", "a1"}},
    {"the closest older record bridges, never a newer one",
     {user("u1", std::nullopt, 1000), user("u2", std::nullopt, 3000), rec(Kind::other, "late", std::nullopt, 4500),
      reply("a1", "gone", "", 4000)},
     {"u2", "a1"}},
    {"but not across more",
     {user("u1", std::nullopt, 1000), reply("a1", "gone", "", 6001)},
     {"a1"}},
    {"a cycle ends the chain",
     {user("u1", "a1"), reply("a1", "u1")},
     {"u1", "a1"}},
    {"without links: every turn of the main conversation in file order",
     {unlinked(Kind::user), user("a", std::nullopt), sidechain(unlinked(Kind::user)),
      unlinked(Kind::assistant), other("o", "a")},
     {"(none)", "a", "(none)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(branch_uuids(c.records), c.expected) << c.name;
  }
}

TEST(ClaudeLiveBranch, OfAUuidWrittenTwiceTheLaterRecordCounts)
{
  const std::vector<ChainRecord> records = {user("u", std::nullopt), reply("a", "u"),
                                            reply("a", "u")};
  // Compares indexes, because the uuid a could not tell record 1 from record 2.
  EXPECT_EQ(claude_live_branch(records), (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(claude_live_branch({}).empty());
}

} // namespace
} // namespace quinvel
