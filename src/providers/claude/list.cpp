#include "providers/claude/operations.hpp"

#include "providers/claude/store.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace fs = std::filesystem;

namespace {

struct HeadFindings {
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  bool timestamp_seen = false;
  std::optional<std::string> first_prompt;
  bool complete() const { return session_id && cwd && timestamp_seen && first_prompt; }
};

struct TailFindings {
  std::optional<std::int64_t> last_active_ms;
  std::optional<std::string> custom_title;
  bool message_text_seen = false;
  bool complete() const { return last_active_ms && custom_title && message_text_seen; }
};

bool is_user_record(const json::Value& record)
{
  if (const std::string* type = record.string_at("type"); type != nullptr && *type == "user") {
    return true;
  }
  const std::string* role = record.string_at_path({"message", "role"});
  return role != nullptr && *role == "user";
}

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

// false when the file is to be left out.
bool scan_head(const std::vector<std::string>& lines, HeadFindings& found)
{
  for (const std::string& line : lines) {
    const Result<json::Value> parsed = json::parse(line);
    if (!parsed) {
      return false;
    }
    const json::Value& record = *parsed;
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
    if (!found.first_prompt && is_user_record(record)) {
      if (const json::Value* message = record.find("message")) {
        const json::Value* content = message->find("content");
        if (content == nullptr) {
          return false;
        }
        const std::string text = claude_content_text(*content);
        const std::string_view trimmed = trim_unicode(text);
        if (is_prompt_text(trimmed)) {
          found.first_prompt = std::string(trimmed);
        }
      }
    }
    if (found.complete()) {
      break;
    }
  }
  return true;
}

bool scan_tail(const std::vector<std::string>& lines, TailFindings& found)
{
  for (const std::string& line : lines) {
    const Result<json::Value> parsed = json::parse(line);
    if (!parsed) {
      return false;
    }
    const json::Value& record = *parsed;
    if (!found.last_active_ms) {
      if (const json::Value* ts = record.find("timestamp")) {
        found.last_active_ms = json_timestamp_to_millis(*ts);
      }
    }
    if (!found.custom_title) {
      const std::string* type = record.string_at("type");
      const std::string* title = record.string_at("customTitle");
      if (type != nullptr && *type == "custom-title" && title != nullptr && !is_blank(*title)) {
        found.custom_title = std::string(trim_unicode(*title));
      }
    }
    if (!found.message_text_seen) {
      const json::Value* is_meta = record.find("isMeta");
      const bool meta = is_meta != nullptr && is_meta->if_bool() != nullptr && *is_meta->if_bool();
      const json::Value* message = record.find("message");
      if (!meta && message != nullptr) {
        const json::Value* content = message->find("content");
        if (content == nullptr) {
          return false;
        }
        found.message_text_seen = !is_blank(claude_content_text(*content));
      }
    }
    if (found.complete()) {
      break;
    }
  }
  return true;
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
  TailFindings tail;
  if (!scan_head(windows.head, head) || !scan_tail(windows.tail, tail)) {
    return std::nullopt;
  }
  SessionSummary summary;
  if (head.session_id) {
    summary.id = *head.session_id;
  } else if (std::optional<std::string> stem = path_stem_text(path)) {
    summary.id = std::move(*stem);
  } else {
    return std::nullopt;
  }
  if (tail.custom_title) {
    summary.title = truncate_with_ellipsis(*tail.custom_title, k_claude_title_chars);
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
