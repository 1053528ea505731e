#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>

#include "format/session_document.hpp"
#include "model/session.hpp"
#include "platform/time.hpp"
#include "platform/utf8.hpp"
#include "support/claude_store.hpp"
#include "support/codex_store.hpp"
#include "support/opencode_store.hpp"
#include "support/run_binary.hpp"
#include "e2e/session_text.hpp"
#include "support/temp_home.hpp"

namespace quinvel::test {
namespace {

enum class Tool { claude, codex, opencode };

struct ToolInfo {
  const char* name;
  const char* display;
  const char* resume; // the resume command before the id
  const char* id_pattern;
};

constexpr const char* k_uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
constexpr ToolInfo k_tools[] = {
  {"claude", "Claude Code", "claude --resume ", k_uuid},
  {"codex", "Codex (OpenAI)", "codex resume ", k_uuid},
  {"opencode", "OpenCode", "opencode --session ", "ses_[0-9a-f]{24}"},
};

const ToolInfo& info(Tool t) { return k_tools[static_cast<int>(t)]; }

fs::path tool_folder(const fs::path& home, Tool t)
{
  return t == Tool::claude ? home / ".claude" : t == Tool::codex ? home / ".codex" : opencode_dir(home);
}

constexpr std::int64_t k_base = 1'740'823'200; // 2025-03-01T10:00:00Z

struct SourceMessage {
  std::string role; // "user" or "assistant"
  std::string text;
};

// One session seeded straight into a tool's own store, so the source never passes
// through quinvel's writers. Its messages lie one second apart and end at `last_active`.
struct SourceSession {
  std::string id;
  fs::path dir;
  std::string title;
  std::int64_t last_active = k_base;
  std::vector<SourceMessage> messages;

  UtcTime time_of(std::size_t i) const
  {
    return UtcTime{last_active - static_cast<std::int64_t>(messages.size() - 1 - i), 0};
  }
};

std::string rfc3339(UtcTime t) { return format_rfc3339(t, UtcSuffix::z); }

std::string record_uuid(const std::string& session_id, std::size_t i)
{
  return session_id.substr(0, 24) + fmt::format("{:012}", i);
}

void seed_claude(const fs::path& home, const SourceSession& s)
{
  std::vector<std::string> lines;
  ClaudeRecord title;
  title.type = "custom-title";
  title.session_id = s.id;
  title.custom_title = s.title;
  lines.push_back(title.line());
  for (std::size_t i = 0; i < s.messages.size(); ++i) {
    const SourceMessage& m = s.messages[i];
    ClaudeRecord r;
    r.type = m.role;
    r.session_id = s.id;
    r.cwd = path_to_text(s.dir);
    r.timestamp = json_quote(rfc3339(s.time_of(i)));
    r.uuid = record_uuid(s.id, i);
    r.message = m.role == "user" ? message_with_text("user", m.text)
                                 : message_with_items("assistant", {text_item(m.text)});
    lines.push_back(r.line());
  }
  ClaudeStoreBuilder(home).add_transcript("-seeded-" + s.id, s.id + ".jsonl", lines);
}

void seed_codex(const fs::path& home, const SourceSession& s)
{
  CodexStore store(home);
  std::vector<std::string> lines{codex_meta_line(R"({"cwd":)" + json_quote(path_to_text(s.dir)) +
                                                 R"(,"id":")" + s.id + R"(","timestamp":")" +
                                                 rfc3339(s.time_of(0)) + "\"}")};
  for (std::size_t i = 0; i < s.messages.size(); ++i) {
    const SourceMessage& m = s.messages[i];
    const std::string type = m.role == "user" ? "input_text" : "output_text";
    lines.push_back(codex_message_line(m.role,
                                       R"([{"text":)" + json_quote(m.text) + R"(,"type":")" + type + "\"}]",
                                       rfc3339(s.time_of(i)),
                                       m.role == "user" ? std::nullopt
                                                        : std::optional<std::string_view>("final_answer")));
  }
  store.add_rollout(s.id, lines);
  store.write_index(store.index_text() + R"({"id":")" + s.id + R"(","thread_name":)" + json_quote(s.title) +
                    R"(,"updated_at":")" + format_rfc3339(UtcTime{s.last_active, 0}, UtcSuffix::plus_zero) +
                    "\"}\n");
  store.insert_thread(s.id, path_to_text(s.dir));
}

void seed_opencode(const fs::path& home, const SourceSession& s)
{
  OpenCodeSessionRow row;
  row.id = s.id;
  row.directory = path_to_text(s.dir);
  row.title = s.title;
  row.time_created = s.time_of(0).seconds * 1000;
  row.time_updated = s.last_active * 1000;
  insert_session_row(home, row);
  for (std::size_t i = 0; i < s.messages.size(); ++i) {
    const std::string msg = "msg_" + s.id + "_" + std::to_string(i);
    const std::int64_t ms = s.time_of(i).seconds * 1000;
    insert_message_row(home, msg, s.id, ms,
                       R"({"role":")" + s.messages[i].role + R"(","time":{"created":)" + std::to_string(ms) + "}}");
    insert_part_row(home, "prt_" + msg, msg, s.id, ms + 1,
                    R"({"type":"text","text":)" + json_quote(s.messages[i].text) + "}");
  }
}

void seed(Tool t, const fs::path& home, const SourceSession& s)
{
  switch (t) {
  case Tool::claude:
    return seed_claude(home, s);
  case Tool::codex:
    return seed_codex(home, s);
  case Tool::opencode:
    return seed_opencode(home, s);
  }
}

// Every row of every table as text, read through a read-only connection.
std::vector<std::string> database_rows(const fs::path& db)
{
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    ADD_FAILURE() << "cannot open " << db;
    return out;
  }
  std::vector<std::string> tables;
  auto each_row = [&](const std::string& sql, auto&& on_row) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      on_row(st);
    }
    sqlite3_finalize(st);
  };
  each_row("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
           [&](sqlite3_stmt* st) { tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))); });
  for (const std::string& table : tables) {
    each_row("SELECT * FROM \"" + table + "\"", [&](sqlite3_stmt* st) {
      std::string row = table;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* v = sqlite3_column_text(st, c);
        row += v == nullptr ? std::string("|NULL") : "|" + std::string(reinterpret_cast<const char*>(v));
      }
      out.push_back(row);
    });
  }
  sqlite3_close(h);
  return out;
}

// What a switch must leave untouched: the source tool's files and its database rows.
struct StoreState {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> rows;

  friend bool operator==(const StoreState&, const StoreState&) = default;
};

StoreState store_state(const fs::path& home, Tool t)
{
  StoreState s{snapshot_tree(tool_folder(home, t)), {}};
  if (t == Tool::codex) {
    s.rows = database_rows(CodexStore(home).db_path());
  } else if (t == Tool::opencode) {
    s.rows = database_rows(opencode_db(home));
  }
  return s;
}

// The target store after a write: every earlier file as it was (the index only grown at
// its end, the databases judged by their rows) and every earlier row still there.
void expect_only_added(const StoreState& before, const StoreState& after)
{
  const std::map<std::string, std::string> now(after.files.begin(), after.files.end());
  for (const auto& [path, bytes] : before.files) {
    const auto it = now.find(path);
    if (it == now.end()) {
      ADD_FAILURE() << "gone: " << path;
    } else if (path.ends_with("session_index.jsonl")) {
      EXPECT_TRUE(it->second.starts_with(bytes)) << path;
    } else if (!path.ends_with(".sqlite") && !path.ends_with(".db")) {
      EXPECT_EQ(it->second, bytes) << path;
    }
  }
  for (const std::string& row : before.rows) {
    EXPECT_NE(std::ranges::find(after.rows, row), after.rows.end()) << "row gone: " << row;
  }
}

// A home in which every tool keeps a store with its database, so each target writes
// its rows and each source's rows can be compared.
struct SwitchHome {
  TempHome temp;

  SwitchHome()
  {
    // Both tools keep their databases in WAL mode; reading one must still leave no trace.
    CodexStore codex(temp.home);
    codex.create_threads_db();
    codex.exec_sql("PRAGMA journal_mode=WAL");
    create_opencode_db(temp.home);
    opencode_exec(temp.home, "PRAGMA journal_mode=WAL");
  }

  RunResult run(const std::vector<std::string>& args, const fs::path& cwd) const
  {
    return run_quinvel(args, RunOptions{cwd, temp.home});
  }

  // The new id from the four report lines, checked whole; empty on a mismatch.
  // `resume_prefix` is the "cd DIR && " the hint needs when the copy is written elsewhere.
  std::string switched(const RunResult& r, Tool from, Tool to, const std::string& source_id,
                       const std::string& resume_prefix = "") const
  {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex("\n  Target: (\\S+)\n"))) {
      ADD_FAILURE() << r.out;
      return "";
    }
    const std::string id = m[1].str();
    EXPECT_TRUE(std::regex_match(id, std::regex(info(to).id_pattern))) << id;
    EXPECT_EQ(r.out, std::string("Switched from ") + info(from).display + " to " + info(to).display +
                       "\n  Source: " + source_id + "\n  Target: " + id + "\n  Resume: " + resume_prefix +
                       info(to).resume + id +
                       "\n");
    return id;
  }

  // The session as the target tool gives it back through export.
  std::optional<QuinvelSession> exported(Tool t, const std::string& id) const
  {
    const RunResult r = run({"export", info(t).name, id, "-f", "json", "-o", "back"}, temp.root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Exported to back.json\n");
    auto doc = read_session_document_file(path_to_text(temp.root / "back.json"));
    fs::remove(temp.root / "back.json");
    if (!doc) {
      ADD_FAILURE() << doc.error().display();
      return std::nullopt;
    }
    return *doc;
  }
};

// What the seeded session says, in the form role_and_texts gives a read one.
std::vector<std::string> transcript(const SourceSession& s)
{
  std::vector<std::string> out;
  for (const SourceMessage& m : s.messages) {
    out.push_back(m.role + " text:" + m.text);
  }
  return out;
}

struct Direction {
  const char* flag;
  Tool from;
  Tool to;
};

constexpr Direction k_directions[] = {
  {"--claude2codex", Tool::claude, Tool::codex},     {"--codex2claude", Tool::codex, Tool::claude},
  {"--claude2opencode", Tool::claude, Tool::opencode}, {"--codex2opencode", Tool::codex, Tool::opencode},
  {"--opencode2claude", Tool::opencode, Tool::claude}, {"--opencode2codex", Tool::opencode, Tool::codex},
};

std::string source_id(Tool t, int n)
{
  if (t == Tool::opencode) {
    return "ses_0000000000000000000000" + std::to_string(10 + n);
  }
  return "0195f000-0000-4000-8000-0000000000" + std::to_string(10 + n);
}

SourceSession session_in(Tool t, int n, const fs::path& dir, std::int64_t last_active)
{
  const std::string tag = "session " + std::to_string(n);
  return SourceSession{.id = source_id(t, n),
                       .dir = dir,
                       .title = "Title " + std::to_string(n),
                       .last_active = last_active,
                       .messages = {{"user", "question of " + tag}, {"assistant", "answer of " + tag}}};
}

TEST(SwitchEndToEnd, EveryDirectionCarriesTheConversationAndKeepsBothStores)
{
  for (const Direction& d : k_directions) {
    SCOPED_TRACE(d.flag);
    SwitchHome h;
    // Spaces and characters beyond ASCII must match byte for byte in every store.
    const fs::path dir = h.temp.root / "pröject ☕ 😀";
    fs::create_directories(dir);
    const SourceSession s{.id = source_id(d.from, 1),
                          .dir = dir,
                          .title = "Port the parser",
                          .last_active = k_base,
                          .messages = {{"user", "Port the parser to C++"},
                                       {"assistant", "Which dialect?"},
                                       {"user", "C++23, with \"quotes\", \\, \ttabs, \x01 and ünïcode"},
                                       {"assistant", "Done: 3 files changed.\nAll tests pass."}}};
    seed(d.from, h.temp.home, s);
    const StoreState before = store_state(h.temp.home, d.from);
    ASSERT_FALSE(before.files.empty());
    // The target already holds a session of another project, its index without a final
    // line feed as a hand edit leaves it; the switch only adds to that store.
    const SourceSession kept = session_in(d.to, 9, h.temp.work, k_base - 1000);
    seed(d.to, h.temp.home, kept);
    if (d.to == Tool::codex) {
      const CodexStore codex(h.temp.home);
      std::string index = codex.index_text();
      index.pop_back();
      codex.write_index(index);
    }
    const StoreState target_before = store_state(h.temp.home, d.to);

    const std::string id = h.switched(h.run({"switch", d.flag}, dir), d.from, d.to, s.id);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(store_state(h.temp.home, d.from) == before) << "source store changed";

    const RunResult listed = h.run({"list", "--all", std::string("--") + info(d.to).name}, h.temp.root);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with(std::string("\n") + info(d.to).display + " (2 sessions):\n"))
      << listed.out;
    EXPECT_NE(listed.out.find("\n  " + id + " | Port the parser | "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\n  " + kept.id + " | Title 9 | "), std::string::npos) << listed.out;
    expect_only_added(target_before, store_state(h.temp.home, d.to));
    // The tools' own databases know the new session too, not only their files.
    if (d.to == Tool::codex) {
      EXPECT_EQ(CodexStore(h.temp.home).thread_rows(id).size(), 1U);
    } else if (d.to == Tool::opencode) {
      EXPECT_EQ(opencode_query(h.temp.home, "SELECT directory, title FROM session WHERE id = '" + id + "'"),
                (std::vector<OpenCodeRow>{{path_to_text(dir), "Port the parser"}}));
      EXPECT_EQ(opencode_query(h.temp.home, "SELECT count(*) FROM message WHERE session_id = '" + id + "'"),
                (std::vector<OpenCodeRow>{{"4"}}));
    }

    const auto back = h.exported(d.to, id);
    ASSERT_TRUE(back);
    EXPECT_EQ(role_and_texts(*back), transcript(s));
    EXPECT_EQ(back->session.project_dir, path_to_text(dir));
    EXPECT_EQ(back->meta.source_session_id, id);
    if (d.to == Tool::claude) {
      // Where Claude Code looks: one "-" per UTF-16 unit of every character but ASCII letters and digits.
      std::string folder = path_to_text(h.temp.root);
      std::ranges::replace_if(folder, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '-');
      folder += "-pr-ject-----";
      EXPECT_TRUE(fs::is_regular_file(h.temp.home / ".claude" / "projects" / folder / (id + ".jsonl"))) << folder;
    }
  }
}

// Which session a switch takes and where it writes it, for every source tool.
TEST(SwitchEndToEnd, PicksTheNewestWorkspaceSessionAndWritesWhereAsked)
{
  const Direction picks[] = {k_directions[0], k_directions[3], k_directions[4]};
  for (const Direction& d : picks) {
    SCOPED_TRACE(d.flag);
    SwitchHome h;
    const fs::path work = h.temp.work;
    const fs::path other = h.temp.root / "other";
    const fs::path real = h.temp.root / "real";
    fs::create_directories(work / "sub");
    fs::create_directories(other);
    fs::create_directories(real);
    fs::create_directory_symlink(real, h.temp.root / "alias");
    // Listed in this order: an older one first, so "first listed" is not "newest".
    const SourceSession older = session_in(d.from, 1, work, k_base + 100);
    const SourceSession newest = session_in(d.from, 2, work, k_base + 300);
    const SourceSession elsewhere = session_in(d.from, 3, other, k_base + 900);
    const SourceSession below = session_in(d.from, 4, work / "sub", k_base + 800);
    for (const SourceSession* s : {&older, &newest, &elsewhere, &below}) {
      seed(d.from, h.temp.home, *s);
    }
    const StoreState before = store_state(h.temp.home, d.from);

    struct Case {
      std::vector<std::string> extra;
      const SourceSession* taken;
      fs::path written_to;
    };
    const Case cases[] = {
      {{}, &newest, work},
      // Another project's session is taken by id; it still lands in the current directory.
      {{"--session-id", elsewhere.id}, &elsewhere, work},
      // A relative --to-dir through a link is written as its canonical path.
      {{"--to-dir", "../alias/."}, &newest, real},
    };
    for (const Case& c : cases) {
      std::vector<std::string> args{"switch", d.flag};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      SCOPED_TRACE(args.size() > 2 ? args[2] : "no option");
      const std::string resume_prefix =
        c.written_to == work ? "" : "cd " + path_to_text(c.written_to) + " && ";
      const std::string id = h.switched(h.run(args, work), d.from, d.to, c.taken->id, resume_prefix);
      ASSERT_FALSE(id.empty());
      const auto back = h.exported(d.to, id);
      ASSERT_TRUE(back);
      EXPECT_EQ(role_and_texts(*back), transcript(*c.taken));
      EXPECT_EQ(back->session.project_dir, path_to_text(c.written_to));
    }
    EXPECT_TRUE(store_state(h.temp.home, d.from) == before) << "source store changed";
  }
}

// Every refused switch reports one error and leaves every store as it was.
TEST(SwitchEndToEnd, RefusedSwitchesChangeNothing)
{
  SwitchHome h;
  const fs::path work = h.temp.work;
  const fs::path sub = work / "sub";
  fs::create_directories(sub);
  seed(Tool::claude, h.temp.home, session_in(Tool::claude, 1, work, k_base));
  seed(Tool::opencode, h.temp.home, session_in(Tool::opencode, 1, work, k_base));
  const std::string workspace_error = "Error: No Claude Code session found in current workspace: " +
                                      path_to_text(sub) +
                                      "\nUse --session-id to specify one, or run from the project directory.\n";
  struct Case {
    std::vector<std::string> args;
    fs::path cwd;
    std::string err;
  };
  const Case cases[] = {
    // A parent's session is not the workspace's.
    {{"switch", "--claude2codex"}, sub, workspace_error},
    // --to-dir names the project, but the workspace is still the current directory.
    {{"switch", "--claude2codex", "--to-dir", work.string()}, sub, workspace_error},
    {{"switch", "--claude2opencode", "--session-id", "nope"}, work, "Error: Session not found: nope\n"},
    // An id of the target tool is not a session of the source tool.
    {{"switch", "--claude2codex", "--session-id", source_id(Tool::opencode, 1)},
     work,
     "Error: Session not found: " + source_id(Tool::opencode, 1) + "\n"},
    {{"switch", "--opencode2codex", "--to-dir", "missing"}, work, "Error: Target directory does not exist: missing\n"},
    {{"switch", "--to-dir", "missing"},
     work,
     "Error: Specify one direction: --claude2codex, --codex2claude, --claude2opencode, --codex2opencode, "
     "--opencode2claude, or --opencode2codex\n"},
  };
  const auto before = snapshot_tree(h.temp.root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = h.run(c.args, c.cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(snapshot_tree(h.temp.root) == before) << "a store changed";
  }
}

} // namespace
} // namespace quinvel::test
