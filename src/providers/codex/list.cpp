#include "providers/codex/operations.hpp"

#include "providers/codex/store.hpp"
#include "providers/codex/threads_db.hpp"
#include "json/lines.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/line_reader.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr int k_cwd_search_lines = 5;

} // namespace

std::optional<std::string> codex_rollout_cwd(const fs::path& rollout)
{
  Result<LineReader> reader = LineReader::open(rollout);
  if (!reader) {
    return std::nullopt;
  }
  for (int i = 0; i < k_cwd_search_lines; ++i) {
    Result<std::optional<std::string>> line = reader->next();
    if (!line || !*line) {
      return std::nullopt;
    }
    Result<json::Value> record = json::parse(**line);
    if (!record) {
      return std::nullopt;
    }
    const std::string* type = record->string_at("type");
    if (type != nullptr && *type == "session_meta") {
      if (const std::string* cwd = record->string_at_path({"payload", "cwd"})) {
        return *cwd;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<std::vector<SessionSummary>> codex_list_sessions(const fs::path& home)
{
  const fs::path index_path = home / k_codex_index_file;
  if (!path_exists(index_path)) {
    return std::vector<SessionSummary>{};
  }
  const std::unordered_map<std::string, std::string> cwds = codex_thread_cwds(home);

  Result<LineReader> reader = LineReader::open(index_path);
  if (!reader) {
    return fail(Error::with_cause(std::move(reader).error(), "Failed to open Codex session index: {}",
                                  path_to_text(index_path)));
  }
  std::vector<SessionSummary> summaries;
  QV_TRY(json::for_each_json_line(*reader, [&](const json::Value& line) {
    const std::string* id = line.string_at("id");
    if (id == nullptr) {
      return;
    }
    SessionSummary summary;
    summary.id = *id;
    if (const std::string* title = line.string_at("thread_name")) {
      summary.title = *title;
    }
    if (const std::string* updated = line.string_at("updated_at")) {
      if (Result<UtcTime> t = parse_rfc3339_lenient(*updated)) {
        summary.last_active_ms = unix_millis(*t);
      }
    }
    summaries.push_back(std::move(summary));
  }));
  if (summaries.empty()) {
    return summaries;
  }

  // One walk of the rollout folders answers every id of the index.
  const CodexRolloutIndex rollouts = CodexRolloutIndex::build(home);
  std::vector<std::string_view> ids;
  ids.reserve(summaries.size());
  for (const SessionSummary& s : summaries) {
    ids.push_back(s.id);
  }
  const std::vector<const fs::path*> found = rollouts.find_all(ids);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    SessionSummary& summary = summaries[i];
    if (found[i] != nullptr) {
      summary.source_path = path_to_bytes(*found[i]);
    }
    if (auto it = cwds.find(summary.id); it != cwds.end()) {
      summary.project_dir = it->second;
    } else if (found[i] != nullptr) {
      summary.project_dir = codex_rollout_cwd(*found[i]);
    }
  }
  return summaries;
}

} // namespace quinvel
