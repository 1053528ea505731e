#include "providers/claude/operations.hpp"

#include "providers/claude/store.hpp"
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

} // namespace

std::string claude_title_records(std::string_view id, std::string_view title)
{
  const json::Value custom_title = json::Object{{"customTitle", json::Value(title)},
                                                {"sessionId", json::Value(id)},
                                                {"type", "custom-title"}};
  const json::Value agent_name = json::Object{
    {"agentName", json::Value(title)}, {"sessionId", json::Value(id)}, {"type", "agent-name"}};
  return fmt::format("{}\n{}\n", json::to_compact(custom_title), json::to_compact(agent_name));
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
  // Appended as Claude Code's own /rename does: a session open in Claude Code meanwhile
  // keeps everything it writes, and the newest title record is the one that counts.
  std::string bytes;
  {
    QV_TRY_ASSIGN(InputFile file, InputFile::open_regular(transcript));
    QV_TRY_ASSIGN(const std::uint64_t size, file.size());
    if (size > 0) {
      char last = '\n';
      QV_TRY(file.read_exact_at(size - 1, &last, 1));
      if (last != '\n') {
        bytes.push_back('\n');
      }
    }
  }
  bytes += claude_title_records(id, new_title);
  QV_TRY_ASSIGN(OutputFile out, OutputFile::open(transcript, OutputFile::Mode::append));
  // One write: the records reach the file whole, between the lines of other writers.
  return out.write(bytes);
}

} // namespace quinvel
