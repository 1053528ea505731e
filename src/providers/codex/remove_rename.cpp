#include "providers/codex/operations.hpp"

#include "providers/codex/store.hpp"
#include "providers/codex/threads_db.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// The index as text lines: "\n" breaks, a "\r" before it dropped, a non-empty tail kept.
std::vector<std::string_view> index_lines(std::string_view text)
{
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    text = text.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

bool has_id(const json::Value& v, std::string_view id)
{
  const std::string* line_id = v.string_at("id");
  return line_id != nullptr && *line_id == id;
}

// Every rewrite goes through a temporary file, so a failed write leaves the old index.
Result<void> write_index(const fs::path& index_path, const std::vector<std::string>& lines)
{
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      text += '\n';
    }
    text += lines[i];
  }
  text += '\n';
  return replace_file_atomically(index_path, text);
}

Result<void> drop_index_lines(const fs::path& index_path, std::string_view id)
{
  if (!path_exists(index_path)) {
    return {};
  }
  QV_TRY_ASSIGN(std::string text, read_text_file(index_path));
  std::vector<std::string> kept;
  for (std::string_view line : index_lines(text)) {
    if (is_blank(line)) {
      continue;
    }
    Result<json::Value> v = json::parse(line);
    if (v && has_id(*v, id)) {
      continue;
    }
    kept.emplace_back(line);
  }
  return write_index(index_path, kept);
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
    return fail("Codex session not found: {}", id);
  }
  if (Result<void> r = remove_file(*rollout); !r) {
    return fail(Error::with_cause_text(std::move(r).error(), codex_remove_session_file_context(*rollout)));
  }
  QV_TRY(drop_index_lines(home / k_codex_index_file, id));
  return codex_delete_thread_rows(home, id);
}

Result<void> codex_rename_session(const fs::path& home, std::string_view id,
                                  std::string_view new_title)
{
  const fs::path index_path = home / k_codex_index_file;
  if (!path_exists(index_path)) {
    return fail("Codex session index not found");
  }
  QV_TRY_ASSIGN(std::string text, read_text_file(index_path));
  std::vector<std::string> lines;
  bool matched = false;
  for (std::string_view line : index_lines(text)) {
    if (is_blank(line)) {
      continue;
    }
    QV_TRY_ASSIGN(json::Value v, json::parse(line));
    if (!has_id(v, id)) {
      lines.emplace_back(line);
      continue;
    }
    v.set("thread_name", new_title);
    lines.push_back(json::to_compact(v));
    matched = true;
  }
  if (!matched) {
    return fail("Codex session not found in index: {}", id);
  }
  return write_index(index_path, lines);
}

} // namespace quinvel
