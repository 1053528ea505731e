#include "providers/codex/session_index.hpp"

#include <vector>

#include "providers/codex/store.hpp"
#include "providers/codex/turns.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

// The index as lines: "\n" breaks, a "\r" before it dropped, a non-empty tail kept.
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

// The index text without the thread's lines; none when it holds none. A line that is
// not valid UTF-8 is nobody's line and stays as it is.
std::optional<std::string> without_thread(std::string_view text, std::string_view thread_id)
{
  std::string out;
  bool dropped = false;
  for (std::string_view line : index_lines(text)) {
    if (is_valid_utf8(line)) {
      if (is_blank(line)) {
        continue;
      }
      Result<json::Value> v = json::parse(line);
      const std::string* id = v ? v->string_at("id") : nullptr;
      if (id != nullptr && *id == thread_id) {
        dropped = true;
        continue;
      }
    }
    out += line;
    out += '\n';
  }
  if (!dropped) {
    return std::nullopt;
  }
  return out.empty() ? std::string("\n") : out;
}

Result<AtomicFile> write_unfinished(const std::filesystem::path& path, std::string_view text)
{
  QV_TRY_ASSIGN(AtomicFile file, AtomicFile::create(path));
  QV_TRY(file.write(text));
  QV_TRY(file.flush());
  return file;
}

// Whether the index ends inside a line; a missing or empty index does not.
Result<bool> ends_unterminated(const std::filesystem::path& path)
{
  if (!path_exists(path)) {
    return false;
  }
  QV_TRY_ASSIGN(InputFile file, InputFile::open_regular(path));
  QV_TRY_ASSIGN(const std::uint64_t size, file.size());
  if (size == 0) {
    return false;
  }
  char last = '\n';
  QV_TRY(file.read_exact_at(size - 1, &last, 1));
  return last != '\n';
}

} // namespace

Result<void> codex_append_line(const std::filesystem::path& file, const json::Value& record)
{
  std::string line;
  // A last line without its "\n" would swallow the new line and hide both.
  QV_TRY_ASSIGN(const bool unterminated, ends_unterminated(file));
  if (unterminated) {
    line += '\n';
  }
  line += json::to_compact(record);
  line += '\n';
  QV_TRY_ASSIGN(OutputFile out, OutputFile::open(file, OutputFile::Mode::append));
  return out.write(line);
}

Result<void> codex_append_index_line(const std::filesystem::path& home, std::string_view thread_id,
                                     std::string_view thread_name, UtcTime at)
{
  json::Value entry = json::Value::object();
  entry.set("id", thread_id);
  entry.set("thread_name", thread_name);
  entry.set("updated_at", codex_time_text(at));
  return codex_append_line(home / k_codex_index_file, entry);
}

Result<std::optional<CodexIndexRewrite>> CodexIndexRewrite::prepare(const std::filesystem::path& home,
                                                                    std::string_view thread_id)
{
  const std::filesystem::path path = home / k_codex_index_file;
  if (!path_exists(path)) {
    return std::nullopt;
  }
  QV_TRY_ASSIGN(std::string read, read_file_bytes(path));
  const std::optional<std::string> text = without_thread(read, thread_id);
  if (!text) {
    return std::nullopt;
  }
  QV_TRY_ASSIGN(AtomicFile file, write_unfinished(path, *text));
  return CodexIndexRewrite(path, std::string(thread_id), std::move(read), std::move(file));
}

Result<void> CodexIndexRewrite::commit()
{
  QV_TRY_ASSIGN(std::string now, read_file_bytes(m_path));
  if (now != m_read) {
    const std::optional<std::string> text = without_thread(now, m_thread_id);
    if (!text) {
      return {}; // someone took the lines out already; the temporary file goes
    }
    QV_TRY_ASSIGN(m_file, write_unfinished(m_path, *text));
  }
  return m_file.commit();
}

} // namespace quinvel
