#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/provider.hpp"
#include "model/session.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"

namespace quinvel {

class SqliteStatement;

// --- Store layout and identifiers ---

// $XDG_DATA_HOME/opencode when that is set, else $HOME/.local/share/opencode, or that
// relative path when no home is known.
std::filesystem::path opencode_data_dir(const ProviderEnv& env);
std::filesystem::path opencode_db_path(const std::filesystem::path& data_dir);
std::filesystem::path opencode_storage_dir(const std::filesystem::path& data_dir);

// The tool version a written session claims.
inline constexpr std::string_view k_opencode_version = "1.3.17";
// The project OpenCode files sessions of directories it has not opened under.
inline constexpr std::string_view k_opencode_global_project = "global";
// How deep the session-file walk goes below storage/session.
inline constexpr int k_opencode_session_walk_depth = 3;

// "<prefix>_" and 24 hex digits of a random UUID; used for session ids.
std::string opencode_new_id(std::string_view prefix);
// "<adjective>-<noun>", each word chosen by a random UUID.
std::string opencode_new_slug();

// Message and part ids of one write. OpenCode orders parts by id, and messages of
// equal time by id, so ids drawn later in a write must sort after earlier ones: 12
// hex digits of (start_ms * 4096 + counter) mod 2^48, then 12 random hex digits.
class OpenCodeIdSequence {
public:
  explicit OpenCodeIdSequence(std::int64_t start_ms) : m_start_ms(start_ms) {}
  std::string next(std::string_view prefix);

private:
  std::int64_t m_start_ms;
  std::uint64_t m_counter = 0;
};

// The entry's file name without its last extension, as text.
std::string opencode_file_stem(const std::filesystem::path& p);
// True when the entry's extension is exactly "json".
bool opencode_has_json_extension(const std::filesystem::path& p);

// Storage file text: pretty, keys sorted, no final line break.
std::string opencode_storage_text(const json::Value& object);
// `data` column text: compact, keys sorted, without the given id keys.
std::string opencode_data_text(json::Value object, std::initializer_list<std::string_view> ids);

// --- Listing ---

// The session rows OpenCode lists (not the child sessions), newest update first. A
// database that cannot be read (not a database, another schema) gives one warning and
// no rows; a damaged page ends the list with a warning.
std::vector<SessionSummary> opencode_list_db_sessions(const ProviderEnv& env,
                                                      const std::filesystem::path& db_path);
// Storage session files in walk order, child sessions left out.
std::vector<SessionSummary> opencode_list_storage_sessions(const std::filesystem::path& data_dir);
// The database alone when there is one, else the storage files.
std::vector<SessionSummary> opencode_list_sessions(const ProviderEnv& env);

// --- Loading ---

struct OpenCodeMessageEntry {
  json::Value message;
  std::int64_t time_created = 0;
  std::vector<json::Value> parts;
};

// What either copy of the store yields for one session.
struct OpenCodeRawSession {
  json::Value session;
  std::vector<std::pair<json::Value, std::int64_t>> messages; // (message, time_created)
  std::map<std::string, std::vector<json::Value>, std::less<>> parts_by_message;
};

// The session object of a row of the session query; fails on a missing or mistyped
// required column, leaves unreadable optional ones out.
Result<json::Value> opencode_session_row_to_json(const SqliteStatement& row);
// Nothing when the database has no such session; an error when it cannot be read. Each
// message's parts come in part id order.
Result<std::optional<OpenCodeRawSession>> opencode_load_from_db(
  const std::filesystem::path& db_path, std::string_view id);
// The session file, its message folder and the part folders of its messages, each
// folder in file name order.
Result<OpenCodeRawSession> opencode_load_from_storage(const std::filesystem::path& data_dir,
                                                      std::string_view id);
// Pairs each message with a copy of its parts, then sorts stably by time_created.
std::vector<OpenCodeMessageEntry> opencode_attach_parts_to_messages(
  std::vector<std::pair<json::Value, std::int64_t>> messages,
  const std::map<std::string, std::vector<json::Value>, std::less<>>& parts_by_message);
// From the database alone when there is one, else from the storage files.
Result<QuinvelSession> opencode_read_session(const ProviderEnv& env, std::string_view id);

// --- Conversion (reading) ---

std::optional<QuinvelMessage> opencode_message_from_json(const OpenCodeMessageEntry& entry);
std::optional<ContentBlock> opencode_part_to_block(const json::Value& part);
std::vector<std::string> collect_json_strings(const json::Array& array);
std::pair<SessionInfo, QuinvelMeta> opencode_session_info_from_json(const json::Value& session,
                                                                    std::string_view requested_id);

// --- Writing ---

// A message of the write, with the message's time in Unix milliseconds.
struct OpenCodeMessageOut {
  std::string id;
  json::Value object;
  std::int64_t time_ms = 0;
};

struct OpenCodePartOut {
  std::string id;
  std::string message_id;
  json::Value object;
  std::int64_t time_ms = 0;
};

// Everything one write puts into the store.
struct OpenCodeWritePlan {
  std::string session_id;
  std::string project_id;
  std::string slug;
  std::string directory;
  std::string title;
  std::int64_t now_ms = 0;
  json::Value session;
  std::vector<OpenCodeMessageOut> messages;
  std::vector<OpenCodePartOut> parts;
};

// The id of the project row whose worktree is the directory text; else "global",
// inserting that row when it is missing. Without a database, "global" and no row. A
// project id that is no plain path component fails, since it names a storage folder.
Result<std::string> opencode_find_or_create_project(const std::filesystem::path& data_dir,
                                                    std::string_view directory);

// The running state of the message loop: the anchor (the latest user, system or
// developer message) and the message written just before.
struct OpenCodeMessageChain {
  std::optional<std::string> anchor;
  std::optional<std::string> previous;
};

// The message object, its id drawn from `ids`; advances the chain.
OpenCodeMessageOut opencode_message_to_json(const QuinvelMessage& message,
                                            const OpenCodeWritePlan& plan, OpenCodeIdSequence& ids,
                                            OpenCodeMessageChain& chain);
// A part's "type" and members; the caller adds the id keys.
json::Value opencode_block_to_part(const ContentBlock& block, std::int64_t part_time_ms);

// One deferred transaction over all rows; true without a database. On failure the
// transaction is rolled back, the warning line goes to env.err and false is returned.
bool opencode_insert_rows(const ProviderEnv& env, const std::filesystem::path& data_dir,
                          const OpenCodeWritePlan& plan);
// Fails on the first folder or file that cannot be written, keeping those before it.
Result<void> opencode_write_storage_files(const std::filesystem::path& data_dir,
                                          const OpenCodeWritePlan& plan);
Result<std::string> opencode_write_session(const ProviderEnv& env, const QuinvelSession& session,
                                           const std::filesystem::path& target_dir);

// --- Remove and rename ---

Result<void> opencode_remove_session(const ProviderEnv& env, std::string_view id);
Result<void> opencode_rename_session(const ProviderEnv& env, std::string_view id,
                                     std::string_view new_title);

} // namespace quinvel
