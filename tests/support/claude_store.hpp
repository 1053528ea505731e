#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quinvel::test {

namespace fs = std::filesystem;

// A JSON string literal with its quotes, escaped as the tools write it.
std::string json_quote(std::string_view text);

// One transcript record line. Absent members are left out; `timestamp` and
// `message` are raw JSON text so a test can give numbers or broken values.
struct ClaudeRecord {
  std::optional<std::string> type = "user";
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> timestamp; // raw JSON, e.g. "\"2025-01-02T03:04:05Z\"" or "1700000000"
  std::optional<std::string> uuid;
  std::optional<std::string> parent_uuid;
  std::optional<std::string> custom_title;
  std::optional<std::string> message; // raw JSON
  bool is_meta = false;

  std::string line() const;
};

// {"role":...,"content":"text"} and {"role":...,"content":[raw items]}.
std::string message_with_text(std::string_view role, std::string_view text);
std::string message_with_items(std::string_view role, const std::vector<std::string>& items);
std::string text_item(std::string_view text);

// Builds a Claude Code store below `home`/.claude/projects.
class ClaudeStoreBuilder {
public:
  explicit ClaudeStoreBuilder(fs::path home) : m_home(std::move(home)) {}

  fs::path projects() const { return m_home / ".claude" / "projects"; }
  // Writes `folder`/`file_name` with each line followed by "\n".
  fs::path add_transcript(std::string_view folder, std::string_view file_name,
                          const std::vector<std::string>& lines) const;
  fs::path add_raw(std::string_view folder, std::string_view file_name,
                   std::string_view bytes) const;
  // The sidecar folder with its "tool-results" and "subagents" folders.
  fs::path add_sidecar(std::string_view folder, std::string_view id) const;

private:
  fs::path m_home;
};

// The projects folder of the real Claude Code store a version wrote ("2.1.116",
// "2.1.353"), under tests/fixtures/claude; tests read it or copy it, never change it.
fs::path claude_fixture_projects(std::string_view version);
// Copies that store into `home`/.claude/projects, every file writable.
void copy_claude_fixtures(std::string_view version, const fs::path& home);

// A git repository in `dir` with one empty commit on `branch`.
void make_git_repo(const fs::path& dir, std::string_view branch);

} // namespace quinvel::test
