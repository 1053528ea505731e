#include "providers/codex/operations.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "providers/codex/rollout_scan.hpp"
#include "providers/codex/store.hpp"
#include "providers/codex/threads_db.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/line_reader.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// What the session index says of one thread: Codex appends a line on every rename, so
// the last name is the one it shows.
struct IndexEntry {
  std::optional<std::string> name;
  std::optional<std::int64_t> updated_ms; // the newest of its lines
};

struct IndexView {
  std::unordered_map<std::string, IndexEntry> by_id;
  std::vector<std::string> order; // ids in the order of their first line
};

std::optional<std::int64_t> newest(std::initializer_list<std::optional<std::int64_t>> times)
{
  std::optional<std::int64_t> out;
  for (const std::optional<std::int64_t>& t : times) {
    if (t && (!out || *t > *out)) {
      out = t;
    }
  }
  return out;
}

void take_index_line(IndexView& index, const json::Value& line)
{
  const std::string* id = line.string_at("id");
  if (id == nullptr) {
    return;
  }
  auto [it, added] = index.by_id.try_emplace(*id);
  if (added) {
    index.order.push_back(*id);
  }
  if (const std::string* name = line.string_at("thread_name")) {
    it->second.name = *name;
  }
  if (const std::string* updated = line.string_at("updated_at")) {
    if (Result<UtcTime> t = parse_rfc3339_lenient(*updated)) {
      it->second.updated_ms = newest({it->second.updated_ms, unix_millis(*t)});
    }
  }
}

// A line that cannot be read (bad bytes) or parsed is passed over; an index that cannot
// be opened or read on gives one warning and the lines before it.
IndexView read_index(const fs::path& index_path, const ProviderEnv& env)
{
  IndexView index;
  if (!path_exists(index_path)) {
    return index;
  }
  auto warn = [&](const Error& e) {
    env.warn(fmt::format("failed to read {}: {}", path_to_text(index_path), e.display()));
  };
  Result<LineReader> reader = LineReader::open(index_path);
  if (!reader) {
    warn(reader.error());
    return index;
  }
  for (;;) {
    Result<std::optional<std::string>> line = reader->next();
    if (!line) {
      if (reader->io_failed()) {
        warn(line.error());
        return index;
      }
      continue; // not UTF-8: this line only
    }
    if (!*line) {
      return index;
    }
    if (is_blank(**line)) {
      continue;
    }
    if (Result<json::Value> v = json::parse(**line)) {
      take_index_line(index, *v);
    }
  }
}

// Codex's own order of names: the row's `name` (0.177), the index's last name, the
// row's `title`, then the first prompt of the rollout.
std::optional<std::string> shown_title(const CodexThreadRow* row, const IndexEntry* entry)
{
  if (row != nullptr && row->name && !row->name->empty()) {
    return row->name;
  }
  if (entry != nullptr && entry->name) {
    return entry->name;
  }
  if (row != nullptr && row->title && !row->title->empty()) {
    return row->title;
  }
  return std::nullopt;
}

class Listing {
public:
  Listing(const fs::path& home, const ProviderEnv& env)
    : m_rows(codex_thread_rows(home, env)),
      m_index(read_index(home / k_codex_index_file, env)),
      m_rollouts(CodexRolloutIndex::build(home))
  {
  }

  std::vector<SessionSummary> summaries()
  {
    for (const CodexRolloutIndex::Candidate& c : m_rollouts.candidates()) {
      add_rollout(c);
    }
    add_index_only();
    // Newest first, as Codex lists them; the id keeps the order of equal times fixed.
    std::ranges::sort(m_out, [](const SessionSummary& a, const SessionSummary& b) {
      if (a.last_active_ms != b.last_active_ms) {
        return a.last_active_ms > b.last_active_ms;
      }
      return a.id < b.id;
    });
    return std::move(m_out);
  }

private:
  const CodexThreadRow* row_of(const std::string& id) const
  {
    auto it = m_rows.find(id);
    return it != m_rows.end() ? &it->second : nullptr;
  }

  const IndexEntry* entry_of(const std::string& id) const
  {
    auto it = m_index.by_id.find(id);
    return it != m_index.by_id.end() ? &it->second : nullptr;
  }

  void add_rollout(const CodexRolloutIndex::Candidate& c)
  {
    // The header's id, else the one the file name holds.
    const std::optional<std::string_view> name_id = codex_rollout_name_id(c.name);
    auto thread_id = [&](const CodexRolloutFacts& f) {
      return f.id ? f.id : name_id ? std::optional<std::string>(*name_id) : std::nullopt;
    };
    const CodexRolloutFacts facts = codex_scan_rollout(c.path, [&](const CodexRolloutFacts& f) {
      // A thread that already has a name needs no prompt.
      const std::optional<std::string> id = thread_id(f);
      return id && !m_seen.contains(*id) && !shown_title(row_of(*id), entry_of(*id));
    });
    const std::optional<std::string> id = thread_id(facts);
    if (!id || !m_seen.insert(*id).second) {
      return; // not a thread, or a second file of one (sessions come before the archive)
    }
    const CodexThreadRow* row = row_of(*id);
    const IndexEntry* entry = entry_of(*id);
    SessionSummary s;
    s.id = *id;
    s.title = shown_title(row, entry);
    if (!s.title) {
      s.title = facts.first_prompt;
    }
    s.last_active_ms = newest({entry ? entry->updated_ms : std::nullopt,
                               row ? row->updated_ms : std::nullopt, facts.last_record_ms, facts.started_ms});
    s.project_dir = row && row->cwd ? row->cwd : facts.cwd;
    s.source_path = path_to_bytes(c.path);
    m_out.push_back(std::move(s));
  }

  // An id of the index with no rollout of its own is still listed; a file whose name
  // holds it stands in, as when the index was the whole list.
  void add_index_only()
  {
    std::vector<std::string_view> ids;
    for (const std::string& id : m_index.order) {
      if (!m_seen.contains(id)) {
        ids.push_back(id);
      }
    }
    const std::vector<const fs::path*> found = m_rollouts.find_all(ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string id(ids[i]);
      const CodexThreadRow* row = row_of(id);
      const IndexEntry* entry = entry_of(id);
      SessionSummary s;
      s.id = id;
      s.title = shown_title(row, entry);
      s.last_active_ms = newest({entry->updated_ms, row ? row->updated_ms : std::nullopt});
      s.project_dir = row ? row->cwd : std::nullopt;
      if (found[i] != nullptr) {
        s.source_path = path_to_bytes(*found[i]);
        if (!s.project_dir) {
          s.project_dir = codex_scan_rollout(*found[i], [](const CodexRolloutFacts&) { return false; }).cwd;
        }
      }
      m_out.push_back(std::move(s));
    }
  }

  std::unordered_map<std::string, CodexThreadRow> m_rows;
  IndexView m_index;
  CodexRolloutIndex m_rollouts;
  std::unordered_set<std::string> m_seen;
  std::vector<SessionSummary> m_out;
};

} // namespace

Result<std::vector<SessionSummary>> codex_list_sessions(const fs::path& home, const ProviderEnv& env)
{
  return Listing(home, env).summaries();
}

} // namespace quinvel
