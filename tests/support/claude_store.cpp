/*
 * Builds the JSON text and the directory tree of a Claude Code store for tests. Strings pass
 * through json_quote, the message helpers join those pieces into raw JSON, and ClaudeRecord::line
 * puts that JSON unquoted into a record. The resulting lines go through add_transcript and add_raw
 * to disk. Separate helpers copy a recorded store into a home directory and create a git
 * repository through the shell.
 */
#include "support/claude_store.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/temp_home.hpp"

namespace quinvel::test {

std::string json_quote(std::string_view text)
{
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out += buf;
      } else {
        out.push_back(c);
      }
    }
  }
  out.push_back('"');
  return out;
}

std::string ClaudeRecord::line() const
{
  std::string out = "{";
  auto member = [&](std::string_view key, const std::string& raw) {
    // Size 1 means that just the opening brace is there, so the first member present gets no
    // comma, whichever one it is.
    if (out.size() > 1) {
      out.push_back(',');
    }
    out += json_quote(key);
    out.push_back(':');
    out += raw;
  };
  if (type) {
    member("type", json_quote(*type));
  }
  if (session_id) {
    member("sessionId", json_quote(*session_id));
  }
  if (cwd) {
    member("cwd", json_quote(*cwd));
  }
  if (timestamp) {
    member("timestamp", *timestamp);
  }
  if (uuid) {
    member("uuid", json_quote(*uuid));
  }
  if (parent_uuid) {
    member("parentUuid", json_quote(*parent_uuid));
  }
  if (custom_title) {
    member("customTitle", json_quote(*custom_title));
  }
  // A false flag leaves the key out instead of writing false.
  if (is_meta) {
    member("isMeta", "true");
  }
  if (message) {
    member("message", *message);
  }
  out.push_back('}');
  return out;
}

std::string message_with_text(std::string_view role, std::string_view text)
{
  return "{\"role\":" + json_quote(role) + ",\"content\":" + json_quote(text) + "}";
}

std::string message_with_items(std::string_view role, const std::vector<std::string>& items)
{
  std::string out = "{\"role\":" + json_quote(role) + ",\"content\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : ",") + items[i];
  }
  return out + "]}";
}

std::string text_item(std::string_view text)
{
  return "{\"type\":\"text\",\"text\":" + json_quote(text) + "}";
}

fs::path ClaudeStoreBuilder::add_transcript(std::string_view folder, std::string_view file_name,
                                            const std::vector<std::string>& lines) const
{
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes.push_back('\n');
  }
  // No lines at all gives an empty file, not one with a blank line.
  return add_raw(folder, file_name, bytes);
}

fs::path ClaudeStoreBuilder::add_raw(std::string_view folder, std::string_view file_name,
                                     std::string_view bytes) const
{
  const fs::path p = projects() / folder / file_name;
  write_text(p, bytes);
  return p;
}

fs::path ClaudeStoreBuilder::add_sidecar(std::string_view folder, std::string_view id) const
{
  const fs::path p = projects() / folder / id;
  fs::create_directories(p / "tool-results");
  fs::create_directories(p / "subagents");
  return p;
}

fs::path claude_fixture_projects(std::string_view version)
{
  return fs::path(QUINVEL_FIXTURES) / "claude" / version / "home" / ".claude" / "projects";
}

void copy_claude_fixtures(std::string_view version, const fs::path& home)
{
  const fs::path target = home / ".claude" / "projects";
  fs::create_directories(target);
  // Without an overwrite option, a file that already exists in the target makes this throw.
  fs::copy(claude_fixture_projects(version), target, fs::copy_options::recursive);
  // The copy takes over the permission bits of the fixtures, so read-only ones would stay
  // read-only. Adding owner_write keeps the other bits.
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  }
}

void make_git_repo(const fs::path& dir, std::string_view branch)
{
  fs::create_directories(dir);
  const std::string q = "'" + dir.string() + "'";
  const std::string b(branch);
  // HEAD is pointed at the branch before the first commit, so that commit creates the branch
  // whatever default name git is configured with. The identity is passed with -c so the commit
  // needs no user settings. The && chain stops at the first failing command, and its status
  // reaches the check below.
  const std::string script = "git -C " + q + " init -q && git -C " + q +
                             " symbolic-ref HEAD refs/heads/" + b + " && git -C " + q +
                             " -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m init";
  if (std::system(script.c_str()) != 0) {
    throw std::runtime_error("git repository set-up failed");
  }
}

} // namespace quinvel::test
