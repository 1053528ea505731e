/*
 * Generates stores of made-up sessions by joining ready-made pieces of JSON and SQL text, without
 * a JSON library. One long transcript and many short sessions come from the same record helpers,
 * which chain records by parent id and tie a tool call to the result after it. The random
 * generator is passed along by reference, so adding, removing or moving a draw changes all the
 * data after it. Ids and directories are pasted in as they stand and must contain nothing that
 * JSON or SQL would need escaped. Database tables have to be created before rows go in.
 */
#include "transfer_corpus.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <sqlite3.h>

namespace quinvel::bench {

namespace {

// Words as they stand inside a JSON string literal: some already escaped, the way
// Claude Code writes non-ASCII text.
constexpr std::string_view k_words[] = {
  "the",        "session",     "reads",         "file",         "caf\\u00e9",   "error:",
  "\\\"quoted\\\"", "src\\\\main", "tab\\there",   "line\\nbreak", "\\u2713",      "function",
  "return",     "value",       "42",            "na\\u00efve",  "\\u65e5\\u672c", "build",
  "\\ud83d\\ude80", "compile",  "test",          "passes",       "because",      "pointer",
  "buffer",     "allocation",  "std::string",   "vector",       "r\\u00e9sum\\u00e9", "index",
  "\\u00fcber",  "configure",   "linker",        "template",     "x\\u00b2",     "TODO"};

// Adds text that can stand directly inside a JSON string, because the words are escaped already.
// Running it through an escaper would double the backslashes.
void append_prose(std::string& out, std::mt19937_64& rng, std::size_t words)
{
  for (std::size_t i = 0; i < words; ++i) {
    if (i != 0) {
      // About one gap in 13 ends a sentence with a backslash and an n, which a JSON reader turns
      // into a line break; a real one here would split the record.
      out += (rng() % 13 == 0) ? ".\\n" : " ";
    }
    out += k_words[rng() % std::size(k_words)];
  }
}

// Draws 16 digits at a time and cuts the surplus: n = 22 takes two draws and drops 10 of the 32
// digits.
std::string hex_digits(std::mt19937_64& rng, std::size_t n)
{
  std::string out;
  while (out.size() < n) {
    out += fmt::format("{:016x}", rng());
  }
  out.resize(n);
  return out;
}

// Uses the base64 alphabet but encodes nothing: there is no padding, and `n` may be a length real
// base64 can't have.
std::string base64ish(std::mt19937_64& rng, std::size_t n)
{
  constexpr std::string_view k_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(n, 'A');
  for (char& c : out) {
    c = k_chars[rng() % k_chars.size()];
  }
  return out;
}

// Second 90061 is one day, one hour, one minute and one second in, and gives
// 2025-10-02T01:01:01.427Z (90061 * 7 = 630427). The day isn't carried into the next month, so
// values must stay below 31 * 86400 = 2,678,400.
std::string timestamp(std::size_t second)
{
  const std::size_t day = 1 + second / 86400;
  const std::size_t in_day = second % 86400;
  return fmt::format("2025-10-{:02}T{:02}:{:02}:{:02}.{:03}Z", day, in_day / 3600,
                     in_day / 60 % 60, in_day % 60, second * 7 % 1000);
}

// Holds views only; the strings behind them must outlive the records being written.
struct Common {
  std::string_view session_id;
  std::string_view cwd;
};

// Leaves the object open after a comma, so the caller has to add at least one more member and the
// closing brace. An empty parent marks the first record and is written as null.
void append_header(std::string& out, const Common& c, const std::string& parent)
{
  out += "{\"parentUuid\":";
  out += parent.empty() ? std::string("null") : "\"" + parent + "\"";
  out += ",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"";
  out += c.cwd;
  out += "\",\"sessionId\":\"";
  out += c.session_id;
  out += "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",";
}

// Writes one whole line with three content blocks: thinking, text and a tool call. The user record
// that follows must be given the same `tool_id` for its result to match.
void append_assistant(std::string& out, std::mt19937_64& rng, const Common& c,
                      const std::string& parent, const std::string& uuid,
                      const std::string& tool_id, std::size_t n)
{
  append_header(out, c, parent);
  out += "\"message\":{\"id\":\"msg_01" + hex_digits(rng, 22) +
         "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5-20250929\","
         "\"content\":[{\"type\":\"thinking\",\"thinking\":\"";
  // Between 55 and 99 words; the text block below gets 25 to 49.
  append_prose(out, rng, 55 + rng() % 45);
  out += "\",\"signature\":\"" + base64ish(rng, 200) + "\"},{\"type\":\"text\",\"text\":\"";
  append_prose(out, rng, 25 + rng() % 25);
  out += "\"},{\"type\":\"tool_use\",\"id\":\"" + tool_id +
         "\",\"name\":\"Bash\",\"input\":{\"command\":\"cmake --build build -j 8 && ctest --test-dir "
         "build -R ";
  append_prose(out, rng, 3);
  out += "\",\"description\":\"";
  append_prose(out, rng, 8);
  // Doubled braces print as single ones: the first four close the tool input and its block, the
  // last four close the usage and the message.
  out += fmt::format("\",\"timeout\":120000}}}}],\"stop_reason\":\"tool_use\",\"stop_sequence\":null,"
                     "\"usage\":{{\"input_tokens\":{},\"cache_creation_input_tokens\":{},"
                     "\"cache_read_input_tokens\":{},\"output_tokens\":{},\"service_tier\":"
                     "\"standard\"}}}},\"requestId\":\"req_011{}\",\"type\":\"assistant\",",
                     rng() % 5000, rng() % 2000, rng() % 90000, rng() % 3000, hex_digits(rng, 21));
  // The record number serves as the second, so records lie one second apart.
  out += "\"uuid\":\"" + uuid + "\",\"timestamp\":\"" + timestamp(n) + "\"}\n";
}

void append_user(std::string& out, std::mt19937_64& rng, const Common& c,
                 const std::string& parent, const std::string& uuid, const std::string& tool_id,
                 std::size_t n)
{
  append_header(out, c, parent);
  // Callers pass odd numbers here, so 1, 51, 101 and so on become typed prompts, one user record
  // in 25; the others carry a tool result.
  if (n % 50 == 1) {
    out += "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"text\","
           "\"text\":\"";
    append_prose(out, rng, 25 + rng() % 25);
    out += "\"}]},";
  } else {
    // Built once because it appears twice in the record, as the result's content and as stdout.
    // This makes a tool result the place where the same long text is repeated.
    std::string output;
    append_prose(output, rng, 35 + rng() % 25);
    const bool failed = rng() % 10 == 0;
    out += "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" +
           tool_id + "\",\"type\":\"tool_result\",\"content\":\"" + output +
           "\",\"is_error\":" + (failed ? "true" : "false") +
           "}]},\"toolUseResult\":{\"stdout\":\"" + output +
           "\",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false},";
  }
  out += "\"uuid\":\"" + uuid + "\",\"timestamp\":\"" + timestamp(n) + "\"}\n";
}

// Replaces the file's contents; the folder must exist already, since opening a stream doesn't
// create it.
void write_text(const fs::path& path, std::string_view text)
{
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// Owns the connection and closes it at the end of its scope. Copying is ruled out because two
// owners would close the same handle twice.
class Db {
public:
  explicit Db(const fs::path& path)
  {
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path.string());
    }
  }
  ~Db() { sqlite3_close(m_db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Takes several statements separated by semicolons and stops at the first that fails, leaving
  // the ones before it applied unless a transaction is open.
  void exec(const std::string& sql)
  {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // Copied before the free, as the message belongs to SQLite's allocator and is gone
      // afterwards.
      const std::string text = message != nullptr ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error("sqlite: " + text);
    }
  }

private:
  sqlite3* m_db = nullptr;
};

} // namespace

// Turns "/home/u/demo" into "-home-u-demo". It works on bytes, so a two-byte UTF-8 letter becomes
// two dashes, and "/a/b" and "/a-b" end up with the same name.
std::string claude_folder_for(std::string_view dir)
{
  std::string out(dir);
  for (char& c : out) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      c = '-';
    }
  }
  return out;
}

// Digits 12 and 16 of the 32 are replaced by the fixed 4 and 8, which mark a random (version 4)
// UUID; the result has the usual 36 characters.
std::string uuid_text(std::mt19937_64& rng)
{
  const std::string h = hex_digits(rng, 32);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-8" + h.substr(17, 3) +
         "-" + h.substr(20, 12);
}

// Even numbers give assistant records and odd ones user records, each naming the one before as its
// parent. Returns the number of bytes written; zero records leave an empty file and return 0.
std::uint64_t write_long_transcript(const fs::path& path, std::string_view session_id,
                                    std::string_view cwd, std::size_t records)
{
  std::mt19937_64 rng(20251001);
  const Common common{session_id, cwd};
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    throw std::runtime_error("cannot create " + path.string());
  }
  std::uint64_t written = 0;
  std::string chunk;
  std::string parent;
  // Kept across turns of the loop: an even record sets it and the next odd one answers it. With an
  // odd record count the last call stays unanswered.
  std::string tool_id;
  for (std::size_t n = 0; n < records; ++n) {
    const std::string uuid = uuid_text(rng);
    if (n % 2 == 0) {
      tool_id = "toolu_01" + hex_digits(rng, 22);
      append_assistant(chunk, rng, common, parent, uuid, tool_id, n);
    } else {
      append_user(chunk, rng, common, parent, uuid, tool_id, n);
    }
    parent = uuid;
    // The second condition writes the remainder with the last record, so nothing is left in
    // `chunk` after the loop.
    if (chunk.size() > (1u << 20) || n + 1 == records) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
        std::fclose(f);
        throw std::runtime_error("cannot write " + path.string());
      }
      written += chunk.size();
      chunk.clear();
    }
  }
  std::fclose(f);
  return written;
}

// The tables must not exist yet, as a plain CREATE TABLE fails on a second call for the same file.
// The connection is closed on return, and callers open their own.
void create_opencode_db(const fs::path& db_path)
{
  fs::create_directories(db_path.parent_path());
  Db db(db_path);
  db.exec("CREATE TABLE project (id text PRIMARY KEY, worktree text NOT NULL, vcs text, name text, "
          "icon_url text, icon_color text, time_created integer NOT NULL, time_updated integer NOT "
          "NULL, time_initialized integer, sandboxes text NOT NULL, commands text);"
          "CREATE TABLE session (id text PRIMARY KEY, project_id text NOT NULL REFERENCES "
          "project(id) ON DELETE CASCADE, workspace_id text, parent_id text, slug text NOT NULL, "
          "directory text NOT NULL, title text NOT NULL, version text NOT NULL, share_url text, "
          "summary_additions integer, summary_deletions integer, summary_files integer, "
          "summary_diffs text, revert text, permission text, time_created integer NOT NULL, "
          "time_updated integer NOT NULL, time_compacting integer, time_archived integer);"
          "CREATE TABLE message (id text PRIMARY KEY, session_id text NOT NULL REFERENCES "
          "session(id) ON DELETE CASCADE, time_created integer NOT NULL, time_updated integer NOT "
          "NULL, data text NOT NULL);"
          "CREATE TABLE part (id text PRIMARY KEY, message_id text NOT NULL REFERENCES message(id) "
          "ON DELETE CASCADE, session_id text NOT NULL, time_created integer NOT NULL, "
          "time_updated integer NOT NULL, data text NOT NULL);");
}

void write_listing_stores(const fs::path& home, std::string_view cwd, std::size_t sessions)
{
  // Seeded with the count, so a store of a given size has the same contents on each run.
  std::mt19937_64 rng(sessions);
  const fs::path claude = home / ".claude" / "projects" / claude_folder_for(cwd);
  const fs::path rollouts = home / ".codex" / "sessions" / "2025" / "10" / "01";
  fs::create_directories(claude);
  fs::create_directories(rollouts);
  const fs::path db_path = home / ".local" / "share" / "opencode" / "opencode.db";
  create_opencode_db(db_path);
  Db db(db_path);
  // The transaction opened here lasts until the COMMIT after the loop. Without it, each insert
  // would be committed to disk by itself, which is far slower.
  db.exec(fmt::format("BEGIN; INSERT INTO project VALUES ('proj', '{}', 'git', 'demo', NULL, NULL, "
                      "1000, 2000, NULL, '[]', NULL);",
                      cwd));
  std::string index;
  for (std::size_t i = 0; i < sessions; ++i) {
    const std::string id = uuid_text(rng);
    const Common common{id, cwd};
    std::string transcript;
    std::string parent;
    for (std::size_t n = 0; n < 6; ++n) {
      const std::string uuid = uuid_text(rng);
      if (n % 2 == 0) {
        append_assistant(transcript, rng, common, parent, uuid, "toolu_" + std::to_string(n), n);
      } else {
        // `n - 1` names the tool call of the record before: record 3 answers toolu_2. Record 1 is
        // a typed prompt, so toolu_0 gets no result.
        append_user(transcript, rng, common, parent, uuid, "toolu_" + std::to_string(n - 1), n);
      }
      parent = uuid;
    }
    write_text(claude / (id + ".jsonl"), transcript);

    const std::string codex_id = uuid_text(rng);
    std::string rollout = fmt::format(
      "{{\"payload\":{{\"id\":\"{}\",\"cwd\":\"{}\",\"timestamp\":\"2025-10-01T09:05:07Z\"}},"
      "\"timestamp\":\"2025-10-01T09:05:07Z\",\"type\":\"session_meta\"}}\n",
      codex_id, cwd);
    // The number is also the last digit of the seconds, 00 to 05, so more than ten messages would
    // give an invalid time.
    for (int n = 0; n < 6; ++n) {
      std::string text;
      append_prose(text, rng, 60);
      rollout += fmt::format(
        "{{\"payload\":{{\"content\":[{{\"type\":\"{}\",\"text\":\"{}\"}}],\"role\":\"{}\","
        "\"type\":\"message\"}},\"timestamp\":\"2025-10-01T09:06:0{}Z\",\"type\":\"response_item\"}}\n",
        n % 2 == 0 ? "input_text" : "output_text", text, n % 2 == 0 ? "user" : "assistant", n);
    }
    write_text(rollouts / ("rollout-2025-10-01T09-05-07-" + codex_id + ".jsonl"), rollout);
    index += fmt::format("{{\"id\":\"{}\",\"thread_name\":\"Session {}\",\"updated_at\":"
                         "\"2025-10-01T09:06:00Z\"}}\n",
                         codex_id, i);

    const std::string oc_id = "ses_" + hex_digits(rng, 26);
    // The numbered placeholders let one id serve all three rows, with msg_ and prt_ put before it.
    // Sessions are created one second apart: i = 2 gives 1759300002000, updated 500 ms later.
    db.exec(fmt::format("INSERT INTO session (id, project_id, slug, directory, title, version, "
                        "time_created, time_updated) VALUES ('{0}', 'proj', 'calm-river', '{1}', "
                        "'Session {2}', '1.3.17', {3}, {4});"
                        "INSERT INTO message VALUES ('msg_{0}', '{0}', {3}, {3}, "
                        "'{{\"role\":\"user\",\"time\":{{\"created\":{3}}}}}');"
                        "INSERT INTO part VALUES ('prt_{0}', 'msg_{0}', '{0}', {3}, {3}, "
                        "'{{\"type\":\"text\",\"text\":\"hello there\"}}');",
                        oc_id, cwd, i, 1759300000000 + i * 1000, 1759300000000 + i * 1000 + 500));
  }
  db.exec("COMMIT;");
  write_text(home / ".codex" / "session_index.jsonl", index);
}

} // namespace quinvel::bench
