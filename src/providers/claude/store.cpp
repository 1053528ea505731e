/*
 * Locates transcripts under the Claude projects folder and turns paths, timestamps and message
 * content into the forms the other operations use. The lookups build on each other: the home
 * folder, then its projects folder, then either a folder name computed from a working directory or
 * a walk that matches file stems against a session id. Nothing is kept between calls; results come
 * from the arguments, the environment, the file system, the clock or a git process. Only the
 * transcript lookup reports an error, while the other functions answer with a fallback or an empty
 * optional.
 */
#include "providers/claude/store.hpp"

#include <cmath>
#include <limits>

#include "platform/files.hpp"
#include "platform/fs_walk.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace quinvel {

namespace fs = std::filesystem;

namespace {

// Limits the readable part only: "-" and up to six base-36 digits of the hash follow it, so a
// shortened name can reach 207 characters.
constexpr std::size_t k_folder_name_limit = 200;
// As milliseconds this falls in 2001, as seconds more than 31,000 years ahead, so present-day
// values of either unit land on the right side.
constexpr std::int64_t k_millis_threshold = 1'000'000'000'000;
constexpr std::size_t k_thinking_preview_chars = 100;

// Compares ranges because std::isalnum depends on the locale and is undefined for most values
// above 255.
bool is_ascii_alnum(char32_t c)
{
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Java's String.hashCode over UTF-16 code units, as Claude Code computes it.
std::int32_t utf16_string_hash(std::string_view text)
{
  // Unsigned, so that overflow wraps modulo 2^32 as Java's int does; signed overflow would be
  // undefined here.
  std::uint32_t h = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_code_point(text, pos);
    if (c >= 0x10000) {
      // Splits the character into its surrogate pair, since the hash runs over UTF-16 units:
      // U+1F600 gives v = 0xF600, hashed as 0xD83D and then 0xDE00.
      const char32_t v = c - 0x10000;
      h = h * 31U + static_cast<std::uint32_t>(0xD800 + (v >> 10));
      h = h * 31U + static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF));
    } else {
      h = h * 31U + static_cast<std::uint32_t>(c);
    }
  }
  return static_cast<std::int32_t>(h);
}

std::string base36(std::uint64_t v)
{
  constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // Tests after the first digit so that 0 yields "0" and not an empty text; 71 yields "z" first,
  // then "1" in front of it: "1z".
  do {
    out.insert(out.begin(), digits[v % 36]);
    v /= 36;
  } while (v != 0);
  return out;
}

std::int64_t saturating_times_1000(std::int64_t v)
{
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Compares against the divided limit because the product itself could already overflow.
  if (v > max / 1000) {
    return max;
  }
  if (v < min / 1000) {
    return min;
  }
  return v * 1000;
}

std::int64_t number_to_int64(const json::Value& v)
{
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (v.kind() == json::Kind::uint) {
    const std::uint64_t u = v.uint_value();
    return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
  }
  if (v.kind() == json::Kind::sint) {
    return v.sint_value();
  }
  // Clamp before converting: a cast of an out-of-range double is undefined.
  const double d = std::trunc(v.real_value());
  // Negated so that NaN, which fails every comparison, also ends here and never reaches the cast.
  // The bound is 2^63, which a double holds exactly, unlike the int64 maximum.
  if (!(d < 9223372036854775808.0)) {
    return max;
  }
  if (d < -9223372036854775808.0) {
    return min;
  }
  return static_cast<std::int64_t>(d);
}

} // namespace

fs::path claude_home_dir(const ProviderEnv& env)
{
  // Claude Code's own override of its home, taken as it stands.
  if (const std::optional<std::string> dir = env.variable("CLAUDE_CONFIG_DIR")) {
    return fs::path(*dir);
  }
  return env.home ? *env.home / ".claude" : fs::path(".claude");
}

fs::path claude_projects_dir(const ProviderEnv& env) { return claude_home_dir(env) / "projects"; }

std::string claude_project_folder_name(std::string_view dir_text)
{
  // The decoding below needs valid UTF-8; path texts are lossy-converted already.
  const std::string lossy = is_valid_utf8(dir_text) ? std::string() : utf8_lossy(dir_text);
  // An empty `lossy` means the input was already valid. The view points into `dir_text` or
  // `lossy`, so `lossy` has to outlive it.
  const std::string_view trimmed = trim_unicode(lossy.empty() ? dir_text : lossy);
  std::string name;
  name.reserve(trimmed.size());
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const char32_t c = decode_code_point(trimmed, pos);
    if (is_ascii_alnum(c)) {
      name.push_back(static_cast<char>(c));
    } else {
      // One "-" per UTF-16 code unit: characters beyond the BMP take two.
      name.append(c >= 0x10000 ? "--" : "-");
    }
  }
  // The name is pure ASCII by now, so its byte size equals the number of UTF-16 units; "/home/a.b"
  // has become "-home-a-b".
  if (name.size() <= k_folder_name_limit) {
    return name;
  }
  // Hashes the text before replacement, so long paths that differ only past the cut or in replaced
  // characters can still get different names. Widening to 64 bits keeps the negation below from
  // overflowing for the smallest 32-bit hash.
  const std::int64_t hash = utf16_string_hash(trimmed);
  name.resize(k_folder_name_limit);
  name.push_back('-');
  name.append(base36(static_cast<std::uint64_t>(hash < 0 ? -hash : hash)));
  return name;
}

std::optional<std::int64_t> json_timestamp_to_millis(const json::Value& v)
{
  if (const std::string* s = v.if_string()) {
    const Result<UtcTime> t = parse_rfc3339_lenient(*s);
    if (!t) {
      return std::nullopt;
    }
    return unix_millis(*t);
  }
  if (!v.is_number()) {
    return std::nullopt;
  }
  // Fractions are dropped before the unit is chosen: 1700000000.9 is taken as seconds and becomes
  // 1700000000000.
  const std::int64_t n = number_to_int64(v);
  if (n > k_millis_threshold) {
    return n;
  }
  return saturating_times_1000(n);
}

UtcTime datetime_from_millis_or_now(std::int64_t ms)
{
  if (const std::optional<UtcTime> t = utc_from_unix_millis(ms)) {
    return *t;
  }
  return utc_now();
}

std::optional<std::string> next_claude_preview_part(const json::Value& item)
{
  std::string part;
  // The first of these members that holds a string decides, whatever the item's "type" says; a
  // blank "text" gives none even if "thinking" is present.
  if (const std::string* text = item.string_at("text")) {
    part = *text;
  } else if (const std::string* thinking = item.string_at("thinking")) {
    part = fmt::format("[Thinking: {}]", first_code_points(*thinking, k_thinking_preview_chars));
  } else if (const std::string* name = item.string_at("name")) {
    part = fmt::format("[Tool: {}]", *name);
  } else {
    return std::nullopt;
  }
  if (is_blank(part)) {
    return std::nullopt;
  }
  return part;
}

std::string claude_content_text(const json::Value& content)
{
  if (const std::string* s = content.if_string()) {
    return *s;
  }
  if (const json::Array* items = content.if_array()) {
    std::string out;
    bool first = true;
    for (const json::Value& item : *items) {
      if (std::optional<std::string> part = next_claude_preview_part(item)) {
        // Depends on parts already added, not on the item's position, so skipped items leave no
        // empty lines.
        if (!first) {
          out.push_back('\n');
        }
        out.append(*part);
        first = false;
      }
    }
    return out;
  }
  if (const std::string* text = content.string_at("text")) {
    return *text;
  }
  return {};
}

std::optional<std::string> last_path_component(std::string_view path)
{
  std::string_view s = trim_unicode(path);
  // Both separators count on every platform: "/home/a/" and "C:\a" give "a", while "/" is stripped
  // to nothing and gives none.
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) {
    s.remove_suffix(1);
  }
  const std::size_t sep = s.find_last_of("/\\");
  if (sep != std::string_view::npos) {
    s.remove_prefix(sep + 1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  return std::string(s);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars)
{
  const std::string_view trimmed = trim_unicode(text);
  // Counts code points, so no UTF-8 sequence is split. The dots come on top of the limit:
  // "abcdefg" with 5 becomes "abcde...".
  if (code_point_count(trimmed) > max_chars) {
    return fmt::format("{}...", first_code_points(trimmed, max_chars));
  }
  return std::string(trimmed);
}

std::optional<std::string> git_current_branch(const fs::path& dir)
{
  // On a detached head git prints "HEAD" here, which is returned like a branch name.
  const std::optional<ProcessOutput> out =
    run_git({"-C", path_to_text(dir), "rev-parse", "--abbrev-ref", "HEAD"});
  if (!out || !out->success()) {
    return std::nullopt;
  }
  const std::string text = utf8_lossy(out->stdout_bytes);
  return std::string(trim_unicode(text));
}

std::string strip_dashes(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '-') {
      out.push_back(c);
    }
  }
  return out;
}

bool is_transcript_candidate(const fs::path& p)
{
  const std::string ext = p.extension().string();
  // The extension includes its dot, hence the extra 1. Checking the size first also keeps
  // substr(1) from throwing on an empty extension.
  return ext.size() == k_claude_transcript_extension.size() + 1 &&
         std::string_view(ext).substr(1) == k_claude_transcript_extension;
}

std::optional<std::string> path_stem_text(const fs::path& p)
{
  std::string stem = p.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) {
    return std::nullopt;
  }
  return stem;
}

Result<fs::path> find_claude_transcript(const ProviderEnv& env, std::string_view id)
{
  const fs::path projects = claude_projects_dir(env);
  if (!path_exists(projects)) {
    return fail("Claude projects directory not found");
  }
  std::optional<fs::path> found;
  walk_dir(projects, k_claude_walk_depth, [&](const WalkEntry& entry) {
    // Depth 0 is the projects folder itself, which must not match even if its name ends like a
    // transcript.
    if (entry.depth == 0 || !is_transcript_candidate(entry.path)) {
      return WalkControl::next;
    }
    if (entry.path.stem().string() == id) {
      // Stops at the first match, so if several folders hold the same id, the walk order decides.
      found = entry.path;
      return WalkControl::stop;
    }
    return WalkControl::next;
  });
  if (!found) {
    return fail("Claude session not found: {}", id);
  }
  return *found;
}

} // namespace quinvel
