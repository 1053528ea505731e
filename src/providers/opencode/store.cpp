/*
 * Holds the shared ground rules of the store: where its data lies, how ids and slugs are made, how
 * session files are found by name, and how paths and JSON objects become text. The functions keep
 * no state between calls, except OpenCodeIdSequence, whose counter advances with each id. The
 * database and storage paths are both built from the data directory, so that is worked out first.
 */
#include "providers/opencode/store.hpp"

#include <array>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/fs_walk.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace quinvel {

namespace {

constexpr std::string_view k_data_dir = ".local/share/opencode";

constexpr std::array<std::string_view, 10> k_adjectives{
  "bright", "calm", "swift", "keen", "bold", "warm", "cool", "sharp", "clear", "steady"};
constexpr std::array<std::string_view, 10> k_nouns{
  "river", "forest", "mountain", "ocean", "sky", "star", "path", "garden", "valley", "horizon"};

// The UUID read as a big-endian 128-bit integer, modulo 10.
std::size_t uuid_mod_10(const UuidBytes& b)
{
  // Taking the remainder at each byte gives the same result as dividing the whole number and keeps
  // the value small. Bytes 1 and 2 stand for 258: the remainder goes from 1 to (256 + 2) % 10 = 8.
  unsigned rem = 0;
  for (std::uint8_t byte : b) {
    rem = (rem * 256 + byte) % 10;
  }
  return rem;
}

std::string random_hex(std::size_t bytes)
{
  // The buffer limits a request to 16 bytes; each byte gives two digits.
  std::array<std::uint8_t, 16> buf{};
  fill_random(buf.data(), bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    out += fmt::format("{:02x}", buf[i]);
  }
  return out;
}

} // namespace

std::filesystem::path opencode_data_dir(const ProviderEnv& env)
{
  // OpenCode keeps its data where the XDG base directories say.
  if (auto data_home = env.variable("XDG_DATA_HOME")) {
    return path_from_bytes(*data_home) / "opencode";
  }
  if (env.home) {
    return *env.home / k_data_dir;
  }
  // With neither variable nor home, the path is relative to the current directory.
  return std::filesystem::path(k_data_dir);
}

std::filesystem::path opencode_db_path(const std::filesystem::path& data_dir)
{
  return data_dir / "opencode.db";
}

std::filesystem::path opencode_storage_dir(const std::filesystem::path& data_dir)
{
  return data_dir / "storage";
}

std::string opencode_new_id(std::string_view prefix)
{
  std::string hex;
  for (char c : new_uuid_v4()) {
    if (c != '-') {
      hex.push_back(c);
    }
  }
  // A UUID has 32 digits without its hyphens; the first 24 are kept.
  return fmt::format("{}_{}", prefix, hex.substr(0, 24));
}

std::string opencode_new_slug()
{
  // Two separate UUIDs, so the noun does not depend on the adjective.
  const std::size_t adjective = uuid_mod_10(new_uuid_v4_bytes());
  const std::size_t noun = uuid_mod_10(new_uuid_v4_bytes());
  return fmt::format("{}-{}", k_adjectives[adjective], k_nouns[noun]);
}

std::string OpenCodeIdSequence::next(std::string_view prefix)
{
  constexpr std::uint64_t k_mask = (std::uint64_t{1} << 48) - 1;
  // Unsigned arithmetic wraps, which is the modulo the format asks for.
  const std::uint64_t value = (static_cast<std::uint64_t>(m_start_ms) * 4096 + m_counter) & k_mask;
  ++m_counter;
  return fmt::format("{}_{:012x}{}", prefix, value, random_hex(6));
}

std::string opencode_file_stem(const std::filesystem::path& p)
{
  return path_to_text(p.filename().stem());
}

bool opencode_has_json_extension(const std::filesystem::path& p)
{
  // The comparison is case-sensitive, and a file named just ".json" has no extension by the
  // library's rules.
  return p.filename().extension() == ".json";
}

std::optional<std::filesystem::path> opencode_find_session_file(const std::filesystem::path& data_dir,
                                                               std::string_view id)
{
  std::optional<std::filesystem::path> found;
  walk_dir(opencode_storage_dir(data_dir) / "session", k_opencode_session_walk_depth,
           [&](const WalkEntry& entry) {
             // The first match in walk order wins and ends the walk.
             if (!entry.is_dir && opencode_file_stem(entry.path) == id) {
               found = entry.path;
               return WalkControl::stop;
             }
             return WalkControl::next;
           });
  return found;
}

std::string opencode_file_url(std::string_view path)
{
  std::string out = "file://";
  for (char c : path) {
    // std::isalnum is undefined for negative values, which a plain char can hold for bytes above
    // 127.
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || std::string_view("/-._~").find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // Escaping goes byte by byte, so a space becomes "%20" and a two-byte character becomes two
      // escapes.
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

std::optional<std::string> opencode_path_from_file_url(std::string_view url)
{
  constexpr std::string_view k_scheme = "file://";
  if (!url.starts_with(k_scheme)) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = k_scheme.size(); i < url.size(); ++i) {
    // "%" and two hexadecimal digits; anything else stands for itself.
    unsigned byte = 0;
    const char* digits = url.data() + i + 1;
    // Both digits must lie within the text and be consumed: "%41" becomes "A", while "%4G" or a
    // final "%4" is copied as it stands.
    if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(digits[0])) != 0 &&
        std::from_chars(digits, digits + 2, byte, 16).ptr == digits + 2) {
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else {
      out.push_back(url[i]);
    }
  }
  // A path of bytes that are no text still names something to show.
  return is_valid_utf8(out) ? out : utf8_lossy(out);
}

std::string opencode_storage_text(const json::Value& object)
{
  return json::to_pretty(object);
}

std::string opencode_data_text(json::Value object, std::initializer_list<std::string_view> ids)
{
  // The object was taken by value, so erasing keys does not touch a copy the caller kept.
  for (std::string_view key : ids) {
    object.erase(key);
  }
  return json::to_compact(object);
}

} // namespace quinvel
