#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

class SqliteDb;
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
// What OpenCode tells the model of a tool call that never came back.
inline constexpr std::string_view k_opencode_interrupted_call = "[Tool execution was interrupted]";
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

// The first file of the session-file walk whose stem is the id (a folder of that name
// is no session); the walk stops there.
std::optional<std::filesystem::path> opencode_find_session_file(const std::filesystem::path& data_dir,
                                                               std::string_view id);

// The file:// url OpenCode gives an attached file, and the path back from such a url
// (nothing for any other url). Bytes outside the unreserved set are percent-encoded.
std::string opencode_file_url(std::string_view path);
std::optional<std::string> opencode_path_from_file_url(std::string_view url);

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

// What the database, or else the storage files, yield for one session.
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

// The model messages one OpenCode message gives, in order; none when it is dropped. A
// tool part is a call in the message and its result in a tool message right after it;
// what follows a result opens another message of the first one's role. The synthetic
// text parts of an attached file become the content of its File block.
std::vector<QuinvelMessage> opencode_messages_from_json(const OpenCodeMessageEntry& entry);
// A part that is no tool call, as a block; nothing for a tool part or an unknown type.
std::optional<ContentBlock> opencode_part_to_block(const json::Value& part);

// A "tool" part: the call and its result (the output, or the error text with is_error).
struct OpenCodeToolCall {
  ToolUseBlock use;
  ToolResultBlock result;
};
// Nothing for a part of another type.
std::optional<OpenCodeToolCall> opencode_tool_call_from_part(const json::Value& part);
std::vector<std::string> collect_json_strings(const json::Array& array);
std::pair<SessionInfo, QuinvelMeta> opencode_session_info_from_json(const json::Value& session,
                                                                    std::string_view requested_id);

// --- Attached files ---

// What OpenCode attaches a text file with, found in one message's parts: per file part
// the file's content, and which synthetic text parts (its read call, its content) are
// the file's rather than text of the message.
struct OpenCodeAttachments {
  std::vector<std::optional<std::string>> contents; // by part index
  std::vector<bool> taken;                          // by part index
};
OpenCodeAttachments opencode_find_attachments(const std::vector<json::Value>& parts);
// The parts OpenCode attaches the file with: with content, the two synthetic texts before
// the file part. A relative path is taken from `directory`.
void opencode_add_file_parts(const FileBlock& file, std::string_view directory,
                             std::vector<json::Value>& out);

// --- Projects ---

// A project OpenCode knows: its id and the directory it is rooted at.
struct OpenCodeProject {
  std::string id;
  std::string worktree;
};

// The project OpenCode files a session of `directory` under: the one rooted at the
// directory itself; else, for a directory inside a git repository (`git_toplevel` is
// asked only then), the one rooted at the repository's top level, or the nearest one
// rooted above the directory. Nothing means the global project.
std::optional<std::string> opencode_match_project(
  const std::vector<OpenCodeProject>& projects, std::string_view directory,
  const std::function<std::optional<std::string>()>& git_toplevel);
// `git rev-parse --show-toplevel` in the directory; nothing outside a repository.
std::optional<std::string> opencode_git_toplevel(std::string_view directory);
// The rows of the `project` table; rows without text id and worktree are passed over.
Result<std::vector<OpenCodeProject>> opencode_db_projects(SqliteDb& db);
// The project files under storage/project whose id can name a folder.
std::vector<OpenCodeProject> opencode_storage_projects(const std::filesystem::path& storage);

// --- Writing ---

// A model as OpenCode names one.
struct OpenCodeModel {
  std::string provider_id;
  std::string model_id;
  friend bool operator==(const OpenCodeModel&, const OpenCodeModel&) = default;
};

// What every record of one write shares.
struct OpenCodeWriteTarget {
  std::string session_id;
  std::string directory; // the target directory's text
  std::int64_t now_ms = 0;
  // A model this OpenCode runs, for the "model" of user messages: OpenCode goes on with
  // the model of a session's latest user message, and one it does not know stops it.
  std::optional<OpenCodeModel> runnable_model;
};

// The model of the latest user message OpenCode itself wrote in the most recently
// updated sessions; nothing when there is none (a new store).
std::optional<OpenCodeModel> opencode_last_used_model(SqliteDb& db);

// One stored object: its id, the whole object (id keys included) and its time.
struct OpenCodeRecord {
  std::string id;
  json::Value object;
  std::int64_t time_ms = 0;
};

// A message as OpenCode stores it: the message and its parts, in order.
struct OpenCodeMessageRecords {
  OpenCodeRecord message;
  std::vector<OpenCodeRecord> parts;
};

// The running state of the message loop: the anchor (the latest user or developer
// message) and the message written just before.
struct OpenCodeMessageChain {
  std::optional<std::string> anchor;
  std::optional<std::string> previous;
};

// The message object, its id drawn from `ids`; advances the chain.
OpenCodeRecord opencode_message_record(const QuinvelMessage& message,
                                       const OpenCodeWriteTarget& target, OpenCodeIdSequence& ids,
                                       OpenCodeMessageChain& chain);
// A call and the result answering it (none when it has none) as one "tool" part: a
// completed call, or a failed one with the result's text as its error.
json::Value opencode_tool_part(const ToolUseBlock& use, const ToolResultBlock* result,
                               std::int64_t start_ms, std::int64_t end_ms);
// The parts of a block that is no call answered in the session, without their id keys. A
// File with content gives the two synthetic texts OpenCode attaches a file with and the
// file part; a relative path is taken from `directory`.
std::vector<json::Value> opencode_block_to_parts(const ContentBlock& block, std::int64_t part_time_ms,
                                                 std::string_view directory);
// Hands `sink` the records of each message OpenCode is to store, one message at a time,
// so a long session is never held a second time. An assistant message's calls are tool
// parts holding the results of the messages up to the next assistant message; a message
// left with nothing else, and a system message, is not stored. Stops at the first
// failure of `sink`.
Result<void> opencode_for_each_message(
  const QuinvelSession& session, const OpenCodeWriteTarget& target,
  const std::function<Result<void>(const OpenCodeMessageRecords&)>& sink);

// All rows in one transaction: the project row when one is needed, the session, then
// message by message its rows; any failure rolls everything back and is returned. User
// messages name the model OpenCode last ran in the store.
Result<void> opencode_insert_session(const std::filesystem::path& db_path,
                                     const QuinvelSession& session, OpenCodeWriteTarget target,
                                     std::string_view title);
// The storage files (and the project file they need) of a store without a database;
// on failure nothing of this write stays.
Result<void> opencode_write_storage_session(const std::filesystem::path& data_dir,
                                            const QuinvelSession& session,
                                            const OpenCodeWriteTarget& target,
                                            std::string_view title);
// Rows when the store has a database, else storage files and one warning.
Result<std::string> opencode_write_session(const ProviderEnv& env, const QuinvelSession& session,
                                           const std::filesystem::path& target_dir);

// --- Remove and rename ---

Result<void> opencode_remove_session(const ProviderEnv& env, std::string_view id);
Result<void> opencode_rename_session(const ProviderEnv& env, std::string_view id,
                                     std::string_view new_title);

} // namespace quinvel
