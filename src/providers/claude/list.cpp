/*
 * Builds the session list by walking the projects directory and making one summary from the head
 * and tail windows of each candidate transcript. The head gives the id, the working directory and
 * the first prompt, and the tail gives the time of last activity. The title comes from the newest
 * title record, looked for in the tail, then between the windows, then in the head. A transcript
 * that cannot be read or has no usable id is left out and the walk goes on.
 */
#include "providers/claude/operations.hpp"

#include "providers/claude/store.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace fs = std::filesystem;

namespace {

// Marks every title record's line, so the middle of a transcript is searched for it
// without being split into lines.
constexpr std::string_view k_title_marker = "\"custom-title\"";

// Each field keeps the first value found. When one of the four is missing from the head,
// complete() stays false and every head line is parsed.
struct HeadFindings {
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  bool timestamp_seen = false;
  std::optional<std::string> first_prompt;
  bool complete() const { return session_id && cwd && timestamp_seen && first_prompt; }
};

// The newest title record decides: a blank title there means no title.
using TitleRecord = std::optional<std::string>;

bool type_is(const json::Value& record, std::string_view type)
{
  const std::string* t = record.string_at("type");
  return t != nullptr && *t == type;
}

// Expects trimmed text: empty then means blank, and the command tag is only tested at the very
// start. The caveat tag rules a text out wherever it stands, while "see <command-name>" still
// counts as a prompt.
bool is_prompt_text(std::string_view text)
{
  return !text.empty() && text.find("<local-command-caveat>") == std::string_view::npos &&
         !text.starts_with("<command-name>");
}

bool has_timestamp(const json::Value& record)
{
  const json::Value* ts = record.find("timestamp");
  return ts != nullptr && json_timestamp_to_millis(*ts).has_value();
}

// The title of a "custom-title" record with a string title, trimmed; none when blank.
std::optional<TitleRecord> title_record(const json::Value& record)
{
  const std::string* title = record.string_at("customTitle");
  if (!type_is(record, "custom-title") || title == nullptr) {
    return std::nullopt;
  }
  // The two levels of optional differ: an empty outer one means "not a title record", an empty
  // inner one means "a title record that is blank". The blank one still counts as found, so it
  // stops the search for older titles.
  return is_blank(*title) ? TitleRecord() : TitleRecord(std::string(trim_unicode(*title)));
}

// The marker can also stand in a record of another type, as a key or as another member's value, so
// only a full parse tells whether the line is a title record.
std::optional<TitleRecord> title_record_in_line(std::string_view line)
{
  const Result<json::Value> record = json::parse(line);
  return record ? title_record(*record) : std::nullopt;
}

// Lines that do not parse are passed over, as reading passes them over: a torn last
// line must not hide a session that can be exported.
void scan_head(const std::vector<std::string>& lines, HeadFindings& found,
               std::optional<TitleRecord>& title)
{
  // Goes false once all four findings are there. Later lines are then parsed only if they hold the
  // marker, because a newer title in the head must still replace an older one.
  bool scanning = true;
  for (const std::string& line : lines) {
    if (!scanning && !holds_marker(line, k_title_marker)) {
      continue;
    }
    const Result<json::Value> parsed = json::parse(line);
    if (!parsed) {
      continue;
    }
    const json::Value& record = *parsed;
    if (std::optional<TitleRecord> t = title_record(record)) {
      // Head lines come in file order, so overwriting leaves the newest record: "A" followed by a
      // blank title ends as no title.
      title = std::move(t);
    }
    if (!scanning) {
      continue;
    }
    if (!found.session_id) {
      if (const std::string* id = record.string_at("sessionId")) {
        found.session_id = *id;
      }
    }
    if (!found.cwd) {
      if (const std::string* cwd = record.string_at("cwd")) {
        found.cwd = *cwd;
      }
    }
    if (!found.timestamp_seen) {
      found.timestamp_seen = has_timestamp(record);
    }
    if (!found.first_prompt && type_is(record, "user")) {
      if (const json::Value* content = record.find_path({"message", "content"})) {
        const std::string text = claude_content_text(*content);
        const std::string_view trimmed = trim_unicode(text);
        if (is_prompt_text(trimmed)) {
          // Copied, because `trimmed` only views `text`, which ends with this block. A refused
          // text leaves first_prompt empty, so the next user record is tried.
          found.first_prompt = std::string(trimmed);
        }
      }
    }
    scanning = !found.complete();
  }
}

struct TailFindings {
  std::optional<std::int64_t> last_active_ms;
  std::optional<TitleRecord> title;
};

// The lines come newest first, so the first timestamp that converts and the first title record
// win, the reverse of scan_head. A timestamp that does not convert leaves the time unset and the
// next older line is tried.
void scan_tail(const std::vector<std::string>& lines, TailFindings& found)
{
  for (const std::string& line : lines) {
    // Once the time is known only a title record is looked for: the marker finds its
    // line without a parse of every other one.
    if (found.last_active_ms && !holds_marker(line, k_title_marker)) {
      continue;
    }
    const Result<json::Value> parsed = json::parse(line);
    if (!parsed) {
      continue;
    }
    if (!found.last_active_ms) {
      if (const json::Value* ts = parsed->find("timestamp")) {
        found.last_active_ms = json_timestamp_to_millis(*ts);
      }
    }
    if (!found.title) {
      found.title = title_record(*parsed);
    }
    if (found.last_active_ms && found.title) {
      break;
    }
  }
}

bool is_agent_transcript(const fs::path& p)
{
  const std::string name = p.filename().string();
  return is_valid_utf8(name) && name.starts_with(k_claude_agent_prefix);
}

} // namespace

std::optional<SessionSummary> claude_summary_from_windows(const LineWindows& windows,
                                                          const fs::path& path)
{
  HeadFindings head;
  std::optional<TitleRecord> head_title;
  TailFindings tail;
  scan_head(windows.head, head, head_title);
  scan_tail(windows.tail, tail);
  SessionSummary summary;
  if (head.session_id) {
    summary.id = *head.session_id;
  } else if (std::optional<std::string> stem = path_stem_text(path)) {
    // Without a sessionId in the head, the file name's stem serves as the id.
    summary.id = std::move(*stem);
  } else {
    return std::nullopt;
  }
  // The newest title record wherever it stands: the tail's, else the middle's, else
  // the head's (where a transcript quinvel wrote keeps it).
  std::optional<TitleRecord> title = std::move(tail.title);
  // A blank title record in the tail also sets `title`, so neither the middle nor the head is
  // consulted after it. With a head ending at offset 9000 and a tail starting at 50000, bytes 9000
  // to 49999 are searched.
  if (!title && windows.middle_begin < windows.middle_end) {
    std::optional<std::string> line =
      last_marked_line(path, windows.middle_begin, windows.middle_end, k_title_marker,
                       [](std::string_view l) { return title_record_in_line(l).has_value(); });
    // No line also covers a failed read; the head's title is then used.
    if (line) {
      title = title_record_in_line(*line);
    }
  }
  if (!title) {
    title = std::move(head_title);
  }
  // The second test looks into the inner optional. A blank title record fails it, and the first
  // prompt or the last part of the working directory stands in.
  if (title && *title) {
    summary.title = truncate_with_ellipsis(**title, k_claude_title_chars);
  } else if (head.first_prompt) {
    summary.title = truncate_with_ellipsis(*head.first_prompt, k_claude_title_chars);
  } else if (head.cwd) {
    summary.title = last_path_component(*head.cwd);
  }
  summary.project_dir = head.cwd;
  summary.source_path = path_to_bytes(path);
  summary.last_active_ms = tail.last_active_ms;
  return summary;
}

std::vector<SessionSummary> list_claude_sessions(const ProviderEnv& env)
{
  std::vector<SessionSummary> summaries;
  const fs::path projects = claude_projects_dir(env);
  if (!path_exists(projects)) {
    return summaries;
  }
  walk_dir(projects, k_claude_walk_depth, [&](const WalkEntry& entry) {
    if (entry.depth == 0 || !is_transcript_candidate(entry.path) ||
        is_agent_transcript(entry.path)) {
      return WalkControl::next;
    }
    const std::optional<LineWindows> windows =
      read_line_windows(entry.path, k_claude_head_lines, k_claude_tail_lines);
    if (!windows) {
      return WalkControl::next;
    }
    if (std::optional<SessionSummary> s = claude_summary_from_windows(*windows, entry.path)) {
      summaries.push_back(std::move(*s));
    }
    return WalkControl::next;
  });
  return summaries;
}

} // namespace quinvel
