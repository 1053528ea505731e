/*
 * Gathers a few facts about a rollout file by reading only its two ends. The front is read line by
 * line for the header and, if the caller's callback wants it, the first prompt; the back is read
 * as one block and searched from its last line upwards for a record time. The two passes open the
 * file separately, and a failure in either leaves its facts unset without stopping the other.
 */
#include "providers/codex/rollout_scan.hpp"

#include <algorithm>
#include <string_view>

#include "providers/codex/operations.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/line_reader.hpp"
#include "platform/time.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace {

constexpr int k_header_lines = 5;
// Codex puts its own instructions and context before the first prompt; 0.177 needs
// about a dozen lines for them.
constexpr int k_prompt_lines = 64;
// The last record of a rollout is a short event; a window this size holds it and more.
constexpr std::size_t k_tail_window = 64 * 1024;

std::optional<std::int64_t> time_millis(const std::string* text)
{
  if (text == nullptr) {
    return std::nullopt;
  }
  Result<UtcTime> t = parse_rfc3339_lenient(*text);
  return t ? std::optional<std::int64_t>(unix_millis(*t)) : std::nullopt;
}

std::optional<std::int64_t> record_millis(std::string_view line)
{
  // The empty piece after a final line break lands here and is skipped without a parse.
  if (is_blank(line)) {
    return std::nullopt;
  }
  Result<json::Value> record = json::parse(is_valid_utf8(line) ? std::string(line) : utf8_lossy(line));
  return record ? time_millis(record->string_at("timestamp")) : std::nullopt;
}

// The time of the last record that has one within the window at the end of the file.
std::optional<std::int64_t> last_record_millis(const std::filesystem::path& rollout)
{
  Result<InputFile> file = InputFile::open_regular(rollout);
  // A file that did not open is turned into a failed size, so the next test covers unopened,
  // unmeasured and empty files together, and the read below has an open file.
  Result<std::uint64_t> size = file ? file->size() : fail(Error("unreadable"));
  if (!size || *size == 0) {
    return std::nullopt;
  }
  const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(*size, k_tail_window));
  std::string bytes(window, '\0');
  if (!file->read_exact_at(*size - window, bytes.data(), window)) {
    return std::nullopt;
  }
  std::string_view rest(bytes);
  while (!rest.empty()) {
    // Takes the last line off `rest` on each pass. With "a\nb\n" the pieces are "", "b" and "a";
    // the empty one has no time, so "b" is tried next. The loop condition keeps `rest.size() - 1`
    // from wrapping.
    const std::size_t start = rest.rfind('\n', rest.size() - 1);
    // When the window covers the whole file, a piece without a break before it is the complete
    // first line and is still tried.
    if (start == std::string_view::npos && window < *size) {
      return std::nullopt; // the window begins inside this line
    }
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = rest.substr(from);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (std::optional<std::int64_t> ms = record_millis(line)) {
      return ms;
    }
    rest = rest.substr(0, start == std::string_view::npos ? 0 : start);
  }
  return std::nullopt;
}

} // namespace

CodexRolloutFacts codex_scan_rollout(const std::filesystem::path& rollout,
                                     const std::function<bool(const CodexRolloutFacts&)>& wants_prompt)
{
  CodexRolloutFacts facts;
  if (Result<LineReader> reader = LineReader::open(rollout)) {
    bool header_open = true;
    // Unset until the callback has been asked, so it is asked at most once, after the header
    // search has closed. A file that ends earlier, say after three JSON records without
    // "session_meta", never reaches the callback.
    std::optional<bool> want;
    for (int n = 0; n < k_prompt_lines; ++n) {
      Result<std::optional<std::string>> line = reader->next_lossy();
      if (!line || !*line) {
        break;
      }
      Result<json::Value> record = json::parse(**line);
      if (header_open) {
        const std::string* type = record ? record->string_at("type") : nullptr;
        if (type != nullptr && *type == "session_meta") {
          if (const json::Value* payload = record->find("payload")) {
            if (const std::string* id = payload->string_at("id")) {
              facts.id = *id;
            }
            if (const std::string* cwd = payload->string_at("cwd")) {
              facts.cwd = *cwd;
            }
            facts.started_ms = time_millis(payload->string_at("timestamp"));
          }
          if (!facts.started_ms) {
            facts.started_ms = time_millis(record->string_at("timestamp"));
          }
          // The first "session_meta" closes the search even if its fields are missing, so a later
          // one cannot overwrite these facts.
          header_open = false;
        } else if (!record || n + 1 == k_header_lines) {
          header_open = false;
        }
      }
      // Prompts are looked for while the header is still open too, so the callback may already
      // find first_prompt filled in.
      if (record && !facts.first_prompt) {
        facts.first_prompt = codex_user_prompt(*record);
      }
      if (!header_open && !want) {
        want = wants_prompt(facts);
      }
      if (want && (!*want || facts.first_prompt)) {
        break;
      }
    }
  }
  facts.last_record_ms = last_record_millis(rollout);
  return facts;
}

} // namespace quinvel
