#include "providers/codex/operations.hpp"

#include "providers/codex/session_index.hpp"
#include "providers/codex/store.hpp"
#include "providers/codex/threads_db.hpp"
#include "providers/codex/turns.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/line_reader.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

Result<void> not_found(std::string_view id)
{
  return fail("Codex session not found: {}", id);
}

// Whether the session index holds a line of the thread; lines that cannot be read are
// nobody's.
bool index_has_thread(const fs::path& home, std::string_view id)
{
  Result<LineReader> reader = LineReader::open(home / k_codex_index_file);
  if (!reader) {
    return false;
  }
  for (;;) {
    Result<std::optional<std::string>> line = reader->next();
    if (!line) {
      if (reader->io_failed()) {
        return false;
      }
      continue;
    }
    if (!*line) {
      return false;
    }
    Result<json::Value> v = json::parse(**line);
    const std::string* line_id = v ? v->string_at("id") : nullptr;
    if (line_id != nullptr && *line_id == id) {
      return true;
    }
  }
}

} // namespace

std::string codex_remove_session_file_context(const fs::path& rollout)
{
  return fmt::format("Failed to remove session file: {}", path_to_text(rollout));
}

Result<void> codex_remove_session(const fs::path& home, std::string_view id)
{
  // Only the file that is exactly this thread's: a fragment of an id must never delete
  // another thread's rollout while its index line and row stay behind.
  const std::optional<fs::path> rollout = find_codex_rollout_file_exact(home, id);
  if (!rollout) {
    return not_found(id);
  }
  // Every step that can fail runs before the rollout goes; until then dropping the
  // changes leaves the thread whole.
  QV_TRY_ASSIGN(std::vector<CodexDbChange> rows, codex_delete_thread_rows(home, id));
  QV_TRY_ASSIGN(std::optional<CodexIndexRewrite> index, CodexIndexRewrite::prepare(home, id));
  if (Result<void> r = remove_file(*rollout); !r) {
    return fail(Error::with_cause_text(std::move(r).error(), codex_remove_session_file_context(*rollout)));
  }
  // The transcript is gone now: what follows is finished as far as it goes, and the
  // first failure reported.
  Result<void> outcome;
  if (index) {
    outcome = index->commit();
  }
  for (CodexDbChange& change : rows) {
    if (Result<void> r = change.commit(); !r && outcome) {
      outcome = std::move(r);
    }
  }
  return outcome;
}

Result<void> codex_rename_session(const fs::path& home, std::string_view id,
                                  std::string_view new_title)
{
  if (id.empty()) {
    return not_found(id);
  }
  QV_TRY_ASSIGN(CodexRowRename row, codex_rename_thread_row(home, id, new_title));
  const std::optional<fs::path> rollout = find_codex_rollout_file_exact(home, id);
  if (!row.found && !rollout && !index_has_thread(home, id)) {
    return not_found(id); // dropping the change leaves the database as it was
  }
  // As Codex renames: an event in the rollout (0.124 takes the name from there) and one
  // more index line, each winning over the earlier ones.
  const UtcTime now = utc_now();
  if (rollout) {
    json::Value event = json::Value::object();
    event.set("thread_id", id);
    event.set("thread_name", new_title);
    event.set("type", "thread_name_updated");
    QV_TRY(codex_append_line(*rollout, codex_record("event_msg", now, std::move(event))));
  }
  QV_TRY(codex_append_index_line(home, id, new_title, now));
  return row.change ? row.change->commit() : Result<void>{};
}

} // namespace quinvel
