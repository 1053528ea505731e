#include "providers/claude/branch.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <set>
#include <utility>

namespace quinvel {

namespace {

using Kind = ChainRecord::Kind;

// How far back Claude Code looks for a record to bridge a missing parent.
constexpr std::int64_t k_bridge_window_ms = 5000;

// Records by uuid; of a uuid written twice the later record counts. Keys and parents
// view the records' own texts; a relink only points a parent elsewhere.
class RecordIndex {
public:
  explicit RecordIndex(const std::vector<ChainRecord>& records)
    : m_records(records), m_parents(records.size(), nullptr), m_dropped(records.size(), false)
  {
    m_by_uuid.reserve(m_records.size());
    for (std::size_t i = 0; i < m_records.size(); ++i) {
      if (m_records[i].parent_uuid) {
        m_parents[i] = &*m_records[i].parent_uuid;
      }
      if (m_records[i].uuid) {
        auto [it, added] = m_by_uuid.try_emplace(*m_records[i].uuid, i);
        if (!added) {
          m_dropped[it->second] = true;
          it->second = i;
        }
      }
    }
  }

  const std::vector<ChainRecord>& records() const { return m_records; }
  bool live(std::size_t i) const { return m_records[i].uuid && !m_dropped[i]; }
  void drop(std::size_t i) { m_dropped[i] = true; }

  // The record's "parentUuid", after any relink; nullptr for none.
  const std::string* parent_uuid(std::size_t i) const { return m_parents[i]; }
  void relink(std::size_t i, const std::string* parent) { m_parents[i] = parent; }

  std::optional<std::size_t> find(const std::string* uuid) const
  {
    if (uuid == nullptr) {
      return std::nullopt;
    }
    const auto it = m_by_uuid.find(std::string_view(*uuid));
    if (it == m_by_uuid.end() || m_dropped[it->second]) {
      return std::nullopt;
    }
    return it->second;
  }
  std::optional<std::size_t> find(const std::string& uuid) const { return find(&uuid); }

  std::optional<std::size_t> parent(std::size_t i) const { return find(m_parents[i]); }

private:
  const std::vector<ChainRecord>& m_records;
  std::vector<const std::string*> m_parents;
  std::unordered_map<std::string_view, std::size_t> m_by_uuid;
  std::vector<bool> m_dropped;
};

// Which records are on the chain already.
class ChainSet {
public:
  explicit ChainSet(std::size_t size) : m_in(size, false) {}
  bool contains(std::size_t i) const { return m_in[i]; }
  // True when `i` was not on it before.
  bool insert(std::size_t i)
  {
    const bool added = !m_in[i];
    m_in[i] = true;
    return added;
  }

private:
  std::vector<bool> m_in;
};

// A boundary that kept its last turns relinks them after the summary; everything else
// before the newest boundary is then gone, as Claude Code drops it on loading.
void apply_preserved_segment(RecordIndex& index)
{
  std::optional<std::size_t> last_boundary;
  std::optional<std::size_t> last_with_segment;
  for (std::size_t i = 0; i < index.records().size(); ++i) {
    if (index.live(i) && index.records()[i].kind == Kind::compact_boundary) {
      last_boundary = i;
      if (index.records()[i].segment) {
        last_with_segment = i;
      }
    }
  }
  if (!last_with_segment) {
    return;
  }
  std::set<std::size_t> kept;
  if (last_with_segment == last_boundary) {
    const PreservedSegment& segment = *index.records()[*last_boundary].segment;
    std::optional<std::size_t> at = index.find(segment.tail);
    bool reached_head = false;
    while (at && !kept.contains(*at)) {
      kept.insert(*at);
      if (index.records()[*at].uuid == segment.head) {
        reached_head = true;
        break;
      }
      at = index.parent(*at);
    }
    if (!reached_head) {
      return;
    }
    for (std::size_t i = 0; i < index.records().size(); ++i) {
      const std::string* parent = index.parent_uuid(i);
      if (index.records()[i].uuid == segment.head) {
        index.relink(i, &segment.anchor);
      } else if (parent != nullptr && *parent == segment.anchor) {
        index.relink(i, &segment.tail);
      }
    }
  }
  for (std::size_t i = 0; i < *last_boundary; ++i) {
    if (!kept.contains(i)) {
      index.drop(i);
    }
  }
}

// The first user or assistant record on the way back from `start`.
std::optional<std::size_t> turn_at_or_before(const RecordIndex& index, std::size_t start)
{
  std::set<std::size_t> seen;
  for (std::optional<std::size_t> at = start; at && seen.insert(*at).second;
       at = index.parent(*at)) {
    if (index.records()[*at].is_turn_kind()) {
      return at;
    }
  }
  return std::nullopt;
}

// The newest turn of the main conversation: the one behind the last record written,
// else, of the turns behind every record nothing follows, the one written last.
std::optional<std::size_t> leaf_turn(const RecordIndex& index)
{
  const std::vector<ChainRecord>& records = index.records();
  for (std::size_t i = records.size(); i-- > 0;) {
    if (index.live(i) && !records[i].sidechain) {
      if (std::optional<std::size_t> turn = turn_at_or_before(index, i)) {
        return turn;
      }
      break;
    }
  }
  std::set<std::size_t> parents;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (index.live(i)) {
      if (std::optional<std::size_t> p = index.parent(i)) {
        parents.insert(*p);
      }
    }
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!index.live(i) || parents.contains(i)) {
      continue;
    }
    const std::optional<std::size_t> turn = turn_at_or_before(index, i);
    if (!turn || records[*turn].sidechain) {
      continue;
    }
    const auto time = [&](std::size_t t) {
      return records[t].timestamp_ms.value_or(std::numeric_limits<std::int64_t>::min());
    };
    if (!best || time(*turn) > time(*best)) {
      best = turn;
    }
  }
  return best;
}

// Records off the chain by the time they were written, to bridge a lost parent with the
// closest record of the same conversation side written at most a few seconds before, as
// Claude Code does. Taken records leave, so a long broken chain costs no rescans.
class Bridges {
public:
  explicit Bridges(const RecordIndex& index) : m_index(index)
  {
    for (std::size_t i = 0; i < index.records().size(); ++i) {
      const ChainRecord& r = index.records()[i];
      if (index.live(i) && r.timestamp_ms) {
        side(r.sidechain).insert({*r.timestamp_ms, i});
      }
    }
  }

  void take(std::size_t i)
  {
    const ChainRecord& r = m_index.records()[i];
    if (r.timestamp_ms) {
      side(r.sidechain).erase({*r.timestamp_ms, i});
    }
  }

  std::optional<std::size_t> before(std::size_t from) const
  {
    const ChainRecord& r = m_index.records()[from];
    if (!r.timestamp_ms) {
      return std::nullopt;
    }
    const auto& candidates = m_sides[r.sidechain ? 1 : 0];
    auto it = candidates.upper_bound({*r.timestamp_ms, std::numeric_limits<std::size_t>::max()});
    if (it == candidates.begin()) {
      return std::nullopt;
    }
    const std::int64_t ts = std::prev(it)->first;
    if (*r.timestamp_ms - ts > k_bridge_window_ms) {
      return std::nullopt;
    }
    // Of records written at the same time, the first in the file.
    return candidates.lower_bound({ts, 0})->second;
  }

private:
  std::set<std::pair<std::int64_t, std::size_t>>& side(bool sidechain)
  {
    return m_sides[sidechain ? 1 : 0];
  }

  const RecordIndex& m_index;
  std::set<std::pair<std::int64_t, std::size_t>> m_sides[2];
};

std::vector<std::size_t> chain_to(const RecordIndex& index, std::size_t leaf, ChainSet& in_chain)
{
  // Made on the first lost parent only: most chains are whole.
  std::optional<Bridges> bridges;
  std::vector<std::size_t> chain;
  std::optional<std::size_t> at = leaf;
  while (at && !in_chain.contains(*at)) {
    in_chain.insert(*at);
    chain.push_back(*at);
    if (bridges) {
      bridges->take(*at);
    }
    if (index.parent_uuid(*at) == nullptr) {
      break;
    }
    std::optional<std::size_t> next = index.parent(*at);
    if (!next || in_chain.contains(*next)) {
      if (!bridges) {
        bridges.emplace(index);
        for (const std::size_t c : chain) {
          bridges->take(c);
        }
      }
      next = bridges->before(*at);
    }
    at = next;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Parallel tool calls leave the later calls of a reply, and their results, beside the
// chain: they go back in after the reply's last record on the chain, calls first, each
// part in the order it was written.
std::vector<std::size_t> with_side_records(const RecordIndex& index,
                                           const std::vector<std::size_t>& chain,
                                           ChainSet& in_chain)
{
  const std::vector<ChainRecord>& records = index.records();
  // Only records off the chain can come back; usually there are none or few.
  std::unordered_map<std::string_view, std::vector<std::size_t>> off_by_message;
  std::unordered_map<std::string_view, std::vector<std::size_t>> off_results_by_parent;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!index.live(i) || in_chain.contains(i)) {
      continue;
    }
    if (records[i].kind == Kind::assistant && !records[i].message_id.empty()) {
      off_by_message[records[i].message_id].push_back(i);
    } else if (records[i].kind == Kind::user && records[i].tool_results && index.parent_uuid(i)) {
      off_results_by_parent[*index.parent_uuid(i)].push_back(i);
    }
  }
  if (off_by_message.empty() && off_results_by_parent.empty()) {
    return chain;
  }
  const auto results_of = [&](std::size_t i, std::vector<std::size_t>& out) {
    if (const auto it = off_results_by_parent.find(*records[i].uuid); it != off_results_by_parent.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
  };
  struct Reply {
    std::size_t last_on_chain = 0;
    std::vector<std::size_t> results;
  };
  std::vector<std::string_view> order;
  std::unordered_map<std::string_view, Reply> replies;
  for (const std::size_t i : chain) {
    const std::string& id = records[i].message_id;
    if (records[i].kind != Kind::assistant || id.empty()) {
      continue;
    }
    auto [it, added] = replies.try_emplace(id);
    if (added) {
      order.push_back(id);
    }
    it->second.last_on_chain = i;
    results_of(i, it->second.results);
  }
  const auto by_time = [&](std::size_t a, std::size_t b) {
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();
    return records[a].timestamp_ms.value_or(none) < records[b].timestamp_ms.value_or(none);
  };
  std::unordered_map<std::size_t, std::vector<std::size_t>> insert_after;
  for (const std::string_view id : order) {
    Reply& reply = replies[id];
    std::vector<std::size_t> siblings;
    if (const auto it = off_by_message.find(id); it != off_by_message.end()) {
      siblings = it->second;
    }
    for (const std::size_t s : siblings) {
      results_of(s, reply.results);
    }
    std::stable_sort(siblings.begin(), siblings.end(), by_time);
    std::stable_sort(reply.results.begin(), reply.results.end(), by_time);
    std::vector<std::size_t>& extra = insert_after[reply.last_on_chain];
    for (const std::vector<std::size_t>* part : {&siblings, &reply.results}) {
      for (const std::size_t s : *part) {
        if (in_chain.insert(s)) {
          extra.push_back(s);
        }
      }
    }
  }
  std::vector<std::size_t> out;
  out.reserve(chain.size());
  for (const std::size_t i : chain) {
    out.push_back(i);
    if (const auto it = insert_after.find(i); it != insert_after.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
  }
  return out;
}

bool has_turn_links(const std::vector<ChainRecord>& records)
{
  return std::ranges::any_of(records, [](const ChainRecord& r) {
    return r.is_turn_kind() && r.uuid && r.parent_uuid;
  });
}

} // namespace

std::vector<std::size_t> claude_live_branch(const std::vector<ChainRecord>& records)
{
  std::vector<std::size_t> out;
  if (!has_turn_links(records)) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].is_turn_kind() && !records[i].sidechain) {
        out.push_back(i);
      }
    }
    return out;
  }
  RecordIndex index(records);
  apply_preserved_segment(index);
  const std::optional<std::size_t> leaf = leaf_turn(index);
  if (!leaf) {
    return out;
  }
  ChainSet in_chain(index.records().size());
  const std::vector<std::size_t> chain = chain_to(index, *leaf, in_chain);
  out = with_side_records(index, chain, in_chain);
  // What came before the newest compaction is summarised by the record after it.
  const auto boundary = std::find_if(out.rbegin(), out.rend(), [&](std::size_t i) {
    return index.records()[i].kind == Kind::compact_boundary;
  });
  if (boundary != out.rend()) {
    out.erase(out.begin(), boundary.base() - 1);
  }
  return out;
}

} // namespace quinvel
