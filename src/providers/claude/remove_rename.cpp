#include "providers/claude/operations.hpp"

#include "providers/claude/store.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace fs = std::filesystem;

namespace {

// The sidecar is the transcript's folder joined with the id, so an id that is not one
// plain name (".", "..", "", "a/b") would name that folder or one above it.
bool is_safe_session_id(std::string_view id)
{
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string_view::npos;
}

bool is_type(const json::Value& record, std::string_view type)
{
  const std::string* t = record.string_at("type");
  return t != nullptr && *t == type;
}

std::vector<std::string_view> split_lines(std::string_view text)
{
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

} // namespace

Result<std::string> retitle_claude_transcript(std::string_view text, std::string_view id,
                                              std::string_view new_title)
{
  std::vector<std::string> kept;
  bool title_found = false;
  for (const std::string_view line : split_lines(text)) {
    if (is_blank(line)) {
      continue;
    }
    QV_TRY_ASSIGN(json::Value record, json::parse(line));
    if (record.is_object() && is_type(record, "custom-title")) {
      record.set("customTitle", json::Value(new_title));
      kept.push_back(json::to_compact(record));
      title_found = true;
    } else {
      kept.emplace_back(line);
    }
  }
  if (!title_found) {
    std::size_t insert_at = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Result<json::Value> record = json::parse(kept[i]);
      if (record && is_type(*record, "permission-mode")) {
        insert_at = i + 1;
        break;
      }
    }
    const json::Value title = json::Object{{"customTitle", json::Value(new_title)},
                                           {"sessionId", json::Value(id)},
                                           {"type", "custom-title"}};
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insert_at), json::to_compact(title));
  }
  std::string out;
  for (const std::string& line : kept) {
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

Result<void> remove_claude_session(const ProviderEnv& env, std::string_view id)
{
  if (!is_safe_session_id(id)) {
    return fail("Claude session not found: {}", id);
  }
  QV_TRY_ASSIGN(const fs::path transcript, find_claude_transcript(env, id));
  if (Result<void> removed = remove_file(transcript); !removed) {
    return fail(Error::with_cause(std::move(removed).error(), "Failed to remove session file: {}",
                                  path_to_text(transcript)));
  }
  const fs::path sidecar = transcript.parent_path() / fs::path(std::string(id));
  if (!path_exists(sidecar)) {
    return {};
  }
  // remove_dir_tree checks without following links that this is a real directory and
  // removes a link as a link, so nothing outside the project folder is touched.
  if (Result<void> removed = remove_dir_tree(sidecar); !removed) {
    return fail(Error::with_cause(std::move(removed).error(),
                                  "Failed to remove sidecar directory: {}", path_to_text(sidecar)));
  }
  return {};
}

Result<void> rename_claude_session(const ProviderEnv& env, std::string_view id,
                                   std::string_view new_title)
{
  QV_TRY_ASSIGN(const fs::path transcript, find_claude_transcript(env, id));
  QV_TRY_ASSIGN(const std::string text, read_text_file(transcript));
  QV_TRY_ASSIGN(const std::string retitled, retitle_claude_transcript(text, id, new_title));
  // A temporary file and one rename: a failed write never leaves a cut transcript.
  return replace_file_atomically(transcript, retitled);
}

} // namespace quinvel
